"""Reading files the programs under test write."""


def read_text(path):
    """The file's text (undecodable bytes replaced), or the empty text when it cannot be read."""
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return ""
