"""The tally of the Python tests: a check that fails is said at once and
counted, and the run goes on so that one run shows every failure."""
import sys

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)


def exit_code():
    """1 after any failed check, else 0; says how many failed."""
    if failures:
        print(f"{len(failures)} checks failed", file=sys.stderr)
        return 1
    return 0
