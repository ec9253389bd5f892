"""Waiting for a state the program reports, within a bound."""

import time


def wait_for(predicate, timeout=20.0, step=0.1):
    """The first true value of predicate within timeout seconds, else its last value."""
    end = time.time() + timeout
    while time.time() < end:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()
