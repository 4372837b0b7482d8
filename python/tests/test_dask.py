"""The Dask example: a LocalCluster of two worker processes on the loopback
gives what a sequential run gives, over a few hundred archives."""

import json
import os
import subprocess
import sys

import pytest

pytest.importorskip("dask.bag", reason="dask is not installed (apt-get install python3-dask)")
pytest.importorskip("distributed",
                    reason="distributed is not installed (apt-get install python3-distributed)")

from conftest import build

EXAMPLE = os.path.join(os.environ.get("SORVEL_SOURCE_DIR",
                                      os.path.join(os.path.dirname(__file__), "..", "..")),
                       "examples", "dask_check.py")


def make_archives(directory, count):
    for i in range(count):
        entries = [(b"F%03d.TXT" % j, b"%d:%d\n" % (i, j) * (j + 1)) for j in range(i % 7)]
        if i % 50 == 3:
            entries.append((b"BAD", 1000, 1 << 20))  # data outside the file
        if i % 50 == 5:
            entries.append((b"F000.TXT", b"again"))  # a duplicate name
        image = build(entries)
        if i % 50 == 7:
            image = image[:20]  # a directory cut short
        sub = directory / ("part%d" % (i % 3))
        sub.mkdir(exist_ok=True)
        (sub / ("a%04d.pac" % i)).write_bytes(image)
    (directory / "not-an-archive.txt").write_bytes(b"ignored")


def run(*arguments):
    result = subprocess.run([sys.executable, EXAMPLE, *arguments], capture_output=True,
                            text=True, timeout=120)
    return result.returncode, [json.loads(line) for line in result.stdout.splitlines()], result


def test_a_local_cluster_agrees_with_a_sequential_run(tmp_path):
    make_archives(tmp_path, 300)
    status, sequential, _ = run("--sequential", str(tmp_path))
    assert len(sequential) == 300 and status == 1
    by_number = {int(r["url"][-8:-4]): r for r in sequential}
    assert all(by_number[i]["errors"] for i in range(3, 300, 50))
    assert all(by_number[i]["warnings"] == 1 for i in range(5, 300, 50) if i % 7)
    assert by_number[11]["entries"][3] == ["463030332e545854", 20, 16 + 4 * 32 + 5 + 10 + 15]
    status_dask, distributed, result = run("--workers", "2", str(tmp_path))
    assert status_dask == status, result.stderr
    assert distributed == sequential
