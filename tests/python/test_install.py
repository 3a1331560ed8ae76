"""cmake --install puts the package beside the library; the installed
launchers run from wherever the tree is moved, without PYTHONPATH."""

import os
import shutil
import subprocess
import sys

import pytest

from conftest import _env_path


def test_installed_tree_moved_elsewhere(sample, tmp_path):
    build, cmake = _env_path("LORVAN_BUILD_DIR"), _env_path("LORVAN_CMAKE")
    subprocess.run([cmake, "--install", build, "--prefix", str(tmp_path / "inst")], check=True,
                   stdout=subprocess.DEVNULL)
    tree = tmp_path / "moved"
    shutil.move(str(tmp_path / "inst"), str(tree))
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    packages = list(tree.glob("lib/python3*/*-packages/lorvan/_lorvan*.so"))
    assert len(packages) == 1, list(tree.rglob("_lorvan*"))

    own = subprocess.run([sys.executable, "-c", "import lorvan; print(lorvan.__file__)"], env=env,
                         capture_output=True, text=True, cwd=tmp_path)
    if own.returncode == 0 and not own.stdout.startswith(str(tree)):
        pytest.skip(f"another lorvan package is on the interpreter's path: {own.stdout.strip()}")

    with_path = subprocess.run([sys.executable, "-c", "import lorvan; print(lorvan.__file__)"], capture_output=True,
                               text=True, cwd=tmp_path, env=dict(env, PYTHONPATH=str(packages[0].parent.parent)))
    assert with_path.stdout.startswith(str(tree)), with_path.stderr

    r = subprocess.run([str(tree / "bin" / "lorvan-spectrogram"), sample, str(tmp_path / "s.png")], env=env,
                       capture_output=True, text=True, cwd=tmp_path)
    assert r.returncode == 0 and (tmp_path / "s.png").stat().st_size > 10000, r.stderr
    r = subprocess.run([str(tree / "bin" / "lorvan-batch"), sample, "--out", str(tmp_path / "out"), "--workers", "1"],
                       env=env, capture_output=True, text=True, cwd=tmp_path)
    assert r.returncode == 0 and (tmp_path / "out" / "synthetic_speech.wav").exists(), r.stderr
