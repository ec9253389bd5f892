"""A test authority, a server certificate for 127.0.0.1 it signs, and the
loopback HTTPS server that serves a folder with it."""

import os
import subprocess

from support.files import read_text
from support.waiting import wait_for


def _run(*args):
    subprocess.run(list(args), check=True, capture_output=True)


def make_authority(folder, name):
    """(authority's certificate, server's certificate, server's key), files in folder."""
    ca, key = os.path.join(folder, "ca.pem"), os.path.join(folder, "ca.key")
    _run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", ca, "-days", "2",
         "-subj", "/CN=%s test authority" % name, "-addext", "basicConstraints=critical,CA:TRUE",
         "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    skey, csr, cert = (os.path.join(folder, n) for n in ("server.key", "server.csr", "server.pem"))
    _run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", skey, "-out", csr, "-subj", "/CN=127.0.0.1")
    ext = os.path.join(folder, "ext")
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    _run("openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", key, "-CAcreateserial", "-out", cert,
         "-days", "2", "-extfile", ext)
    os.chmod(ca, 0o644)  # users other than the test's read it too
    return ca, cert, skey


def serve_https(root, cert, key, folder):
    """Starts the loopback HTTPS server of root (its port file in folder):
    (its process, its address), the address None when it did not start."""
    port_file = os.path.join(folder, "port")
    proc = subprocess.Popen(["python3", os.path.join(os.environ["ORBIN_SOURCE"], "tools", "publish", "serve_https.py"),
                             "--root", root, "--cert", cert, "--key", key, "--port-file", port_file])
    port = wait_for(lambda: read_text(port_file), 20)
    return proc, ("https://127.0.0.1:" + port if port else None)
