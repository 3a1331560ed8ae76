"""Runs one of the Python test files under pytest, or reports the run skipped
(exit status 77, which CTest counts as skipped) when a module it needs is
missing; LORVAN_REQUIRE_PYTHON_TESTS=1 makes that a failure.
Usage: run.py BASETEMP TEST_FILE [pytest arguments]"""

import importlib
import os
import sys

NEEDED = ["pytest", "numpy", "matplotlib", "dask", "distributed", "tqdm", "dpkt"]

missing = []
for name in NEEDED:
    try:
        importlib.import_module(name)
    except ImportError:
        missing.append(name)
if missing:
    print(f"skipped: {sys.executable} lacks the Python modules {', '.join(missing)} "
          "(scripts/install-deps.sh installs them)")
    sys.exit(1 if os.environ.get("LORVAN_REQUIRE_PYTHON_TESTS") == "1" else 77)

import pytest  # noqa: E402

basetemp, test_file, *rest = sys.argv[1:]
# Dask's Tornado event loop warns of its own use of a deprecated call.
sys.exit(pytest.main(["-p", "no:cacheprovider", "-q", "-rs", f"--basetemp={basetemp}",
                      "-W", "ignore:make_current is deprecated:DeprecationWarning", test_file, *rest]))
