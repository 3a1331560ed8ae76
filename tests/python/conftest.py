"""Paths the build hands the tests (see CMakeLists.txt), and running the programs."""

import os
import subprocess
import sys

import numpy as np
import pytest

sys.path.insert(0, os.path.dirname(__file__))


def _env_path(name):
    value = os.environ.get(name, "")
    if not value:
        pytest.skip(f"{name} is not set: run the tests through ctest")
    return value


@pytest.fixture(scope="session")
def decode_program():
    return _env_path("LORVAN_DECODE")


@pytest.fixture(scope="session")
def examples_dir():
    return _env_path("LORVAN_EXAMPLES")


@pytest.fixture(scope="session")
def python_bin():
    """Folder of the build tree's lorvan-spectrogram and lorvan-batch."""
    return _env_path("LORVAN_PYTHON_BIN")


@pytest.fixture(scope="session")
def sample(examples_dir):
    return os.path.join(examples_dir, "synthetic_speech.bit")


@pytest.fixture(scope="session")
def own_streams(tmp_path_factory):
    """The project's random call streams (frames of every kind, lost runs, resets), and their replay
    through the module's two exports."""
    make, replay = _env_path("LORVAN_MAKE_STREAMS"), _env_path("LORVAN_REPLAY")
    folder = tmp_path_factory.mktemp("own_streams")
    subprocess.run([make, str(folder), "6"], check=True)
    streams = sorted(str(p) for p in folder.glob("*.lvs"))
    for s in streams:
        subprocess.run([replay, s, s[:-4] + ".out"], check=True)
    return streams


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, **kwargs)


def cli_samples(decode_program, path, extra=(), tmp_path=None):
    """lorvan-decode's raw samples of a frame file."""
    out = os.path.join(str(tmp_path), "cli.raw")
    r = run([decode_program, "--raw", *extra, path, out])
    assert r.returncode == 0, r.stderr
    return np.fromfile(out, dtype="<i2")
