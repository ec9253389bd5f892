"""What the end-to-end drivers share: a fresh installation of the client
(installation), the loopback server of the test pages (page_driver), waiting
for a state (waiting), the X display (x11), processes and their sockets
(processes), an ordinary user's session bus (user_session), a test authority
and an HTTPS server signed by it (authority), and reading a file (files).

The drivers find this package through PYTHONPATH, which their CTest
registrations set to the tests folder."""
