"""The installed module: cmake --install's component "python" into a
scratch prefix, imported from there in a fresh interpreter, with its fsspec
protocol found through the installed entry point."""

import os
import shutil
import subprocess
import sys

import pytest

SCRIPT = """
import sys, fsspec
print(fsspec.filesystem("filpac", fo=sys.argv[1]).cat("NOTES.TXT").count(b"\\\\n"))
import filpac
assert filpac.__file__.startswith(sys.argv[2]), filpac.__file__
with filpac.open(sys.argv[1]) as archive:
    print(" ".join(archive.namelist()))
"""


def test_the_installed_package_imports_and_registers_its_protocol(tmp_path):
    build = os.environ.get("FILPAC_BUILD_DIR")
    source = os.environ.get("SORVEL_SOURCE_DIR")
    where = os.environ.get("FILPAC_PYTHON_INSTALL_DIR")
    if not build or not source or not where:
        pytest.skip("FILPAC_BUILD_DIR, SORVEL_SOURCE_DIR and FILPAC_PYTHON_INSTALL_DIR are not set "
                    "(run through CTest)")
    cmake = shutil.which("cmake")
    if cmake is None:
        pytest.skip("cmake is not on PATH")
    prefix = tmp_path / "prefix"
    subprocess.run([cmake, "--install", build, "--component", "python", "--prefix", str(prefix)],
                   check=True, capture_output=True)
    packages = prefix / where
    installed = sorted(str(p.relative_to(packages)) for p in packages.rglob("*") if p.is_file())
    assert [p for p in installed if not p.startswith("filpac/_filpac.cpython")] == [
        "filpac-0.2.0.dist-info/METADATA", "filpac-0.2.0.dist-info/entry_points.txt",
        "filpac/__init__.py", "filpac/__init__.pyi", "filpac/_errors.py", "filpac/_filpac.pyi",
        "filpac/fsspec.py", "filpac/py.typed"]
    # The installed extension has no path into the build tree: the library
    # is found where the system looks, here the build's.
    environment = dict(os.environ, PYTHONPATH=str(packages), LD_LIBRARY_PATH=build)
    result = subprocess.run(
        [sys.executable, "-c", SCRIPT, os.path.join(source, "examples", "sample.pac"),
         str(packages)], capture_output=True, text=True, env=environment, cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines()[1] == "README.TXT SQUARES.BIN NOTES.TXT EMPTY.DAT"
