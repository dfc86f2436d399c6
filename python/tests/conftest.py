"""What the module's tests share: the program built beside the module, run
as a user runs it, and its series text read back."""

import os
import pathlib
import subprocess

import pytest

SOURCE = pathlib.Path(os.environ.get("OMBRIX_SOURCE", pathlib.Path(__file__).resolve().parents[2]))


def program_path():
    given = os.environ.get("OMBRIX_PROGRAM")
    if given:
        return given
    for build in ("python", "default"):
        candidate = SOURCE / "build" / build / "ombrix"
        if candidate.exists():
            return str(candidate)
    pytest.skip("no ombrix program built (set OMBRIX_PROGRAM)")


def run_program(*arguments, cwd=None):
    """The program's exit status, standard output and standard error."""
    done = subprocess.run([program_path(), *map(str, arguments)], capture_output=True, text=True, cwd=cwd,
                          timeout=600)
    return done.returncode, done.stdout, done.stderr


def series_text_values(text):
    """The rain column of a series text (tsv or csv), as the program wrote it."""
    values = []
    for line in text.splitlines():
        fields = line.replace(",", "\t").split("\t")
        if len(fields) < 2 or not fields[-1] or fields[-1][0] not in "0123456789-.":
            continue
        if fields[0] in ("yr", "date"):
            continue
        values.append(fields[-1])
    return values


def rain_text(value):
    """A rain amount as the program writes it: "%.6g", both zeros "0"."""
    return "0" if value == 0 else "%.6g" % float(value)


@pytest.fixture
def program():
    return run_program
