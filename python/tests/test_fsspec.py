"""The fsspec file system for the protocol "filpac"."""

import http.server
import os
import subprocess
import sys
import threading

import pytest

fsspec = pytest.importorskip("fsspec", reason="fsspec is not installed (apt-get install python3-fsspec)")

import filpac
from conftest import build, word_swapped

ENTRIES = [(b"README.TXT", b"read me\n"), (b"DATA.BIN", bytes(range(256)) * 64), (b"", b"nameless"),
           (b"DUP", b"first"), (b"DUP", b"second")]


@pytest.fixture
def archive_path(tmp_path):
    path = tmp_path / "a.pac"
    path.write_bytes(build(ENTRIES))
    return path


def test_the_file_system_interface(archive_path):
    fs = fsspec.filesystem("filpac", fo=str(archive_path))
    assert fs.ls("", detail=False) == ["DATA.BIN", "DUP", "README.TXT"]
    assert fs.ls("/README.TXT", detail=False) == ["README.TXT"]
    assert fs.info("DATA.BIN")["size"] == 16384 and fs.info("DATA.BIN")["type"] == "file"
    assert fs.info("")["type"] == "directory"
    assert fs.cat("README.TXT") == b"read me\n"
    assert fs.cat("DUP") == b"second"  # the later of two, as extraction writes
    assert fs.cat_file("DATA.BIN", start=10, end=20) == ENTRIES[1][1][10:20]
    assert fs.cat_file("DATA.BIN", start=-4) == ENTRIES[1][1][-4:]
    assert sorted(fs.find("")) == ["DATA.BIN", "DUP", "README.TXT"]
    assert [(root, sorted(files)) for root, _, files in fs.walk("")] == [
        ("", ["DATA.BIN", "DUP", "README.TXT"])]
    assert fs.exists("README.TXT") and not fs.exists("NOPE")
    with pytest.raises(FileNotFoundError):
        fs.info("NOPE")
    with fs.open("DATA.BIN") as entry:
        entry.seek(256)
        assert entry.read(3) == b"\x00\x01\x02"
    with pytest.raises(ValueError):
        fs.open("README.TXT", "wb")


@pytest.mark.parametrize("make", [
    pytest.param(lambda p: "filpac://README.TXT::" + str(p), id="chained local path"),
    pytest.param(lambda p: "filpac://README.TXT::file://" + str(p), id="chained file URL"),
])
def test_chained_urls(make, archive_path):
    with fsspec.open(make(archive_path)) as entry:
        assert entry.read() == b"read me\n"


def test_a_file_object_as_fo(archive_path):
    with open(archive_path, "rb") as file:
        fs = fsspec.filesystem("filpac", fo=file)
        assert fs.cat("DATA.BIN") == ENTRIES[1][1]


def test_the_protocol_is_registered_by_the_entry_point(archive_path):
    # A fresh interpreter that never imports filpac itself.
    script = ("import fsspec, sys; fs = fsspec.filesystem('filpac', fo=sys.argv[1]); "
              "print(type(fs).__module__, fs.cat('README.TXT'))")
    result = subprocess.run([sys.executable, "-c", script, str(archive_path)],
                            capture_output=True, text=True, check=True)
    assert result.stdout == "filpac.fsspec b'read me\\n'\n"


class RangeServer(http.server.ThreadingHTTPServer):
    """Serves one file on the loopback, honouring Range requests and
    counting the body bytes it sends."""

    daemon_threads = True

    def __init__(self, path):
        self.path = path
        self.sent = 0
        self.lock = threading.Lock()
        super().__init__(("127.0.0.1", 0), RangeHandler)


class RangeHandler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def _range(self, size):
        header = self.headers.get("Range")
        if not header or not header.startswith("bytes="):
            return None
        first, _, last = header[6:].partition("-")
        start = int(first) if first else size - int(last)
        end = min(int(last) + 1 if first and last else size, size)
        return start, end

    def _answer(self, with_body):
        size = os.path.getsize(self.server.path)
        span = self._range(size)
        start, end = span if span else (0, size)
        self.send_response(206 if span else 200)
        self.send_header("Accept-Ranges", "bytes")
        self.send_header("Content-Length", str(end - start))
        if span:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, end - 1, size))
        self.end_headers()
        if not with_body:
            return
        with open(self.server.path, "rb") as file:
            file.seek(start)
            left = end - start
            try:
                while left:
                    chunk = file.read(min(left, 1 << 20))
                    self.wfile.write(chunk)
                    with self.server.lock:
                        self.server.sent += len(chunk)
                    left -= len(chunk)
            except (BrokenPipeError, ConnectionResetError):
                pass

    def do_HEAD(self):
        self._answer(False)

    def do_GET(self):
        self._answer(True)


def test_one_entry_over_http_transfers_the_directory_and_that_entry(tmp_path):
    pytest.importorskip("aiohttp", reason="fsspec's HTTP file system needs aiohttp "
                        "(apt-get install python3-aiohttp)")
    # A 512 MiB archive, sparse on disk: one big entry, then README.TXT.
    total = 512 << 20
    readme = b"the entry asked for\n" * 50
    big_offset = 16 + 2 * 32
    readme_offset = total - len(readme)
    path = tmp_path / "big.pac"
    image = build([(b"BIG.BIN", readme_offset - big_offset, big_offset),
                   (b"README.TXT", len(readme), readme_offset)])
    with open(path, "wb") as file:
        file.write(image)
        file.truncate(total)
        file.seek(readme_offset)
        file.write(readme)
    server = RangeServer(str(path))
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        url = "filpac://README.TXT::http://127.0.0.1:%d/big.pac" % server.server_address[1]
        with fsspec.open(url) as entry:
            assert entry.read() == readme
        assert server.sent <= 16 + 2 * 32 + len(readme) + 4096, server.sent
        fs = fsspec.filesystem("filpac", fo="http://127.0.0.1:%d/big.pac" % server.server_address[1])
        assert fs.info("BIG.BIN")["size"] == readme_offset - big_offset
    finally:
        server.shutdown()
        server.server_close()


@pytest.mark.parametrize("url", ["memory://bench/a.pac", "LOCAL"])
def test_fsspec_files_as_the_module_input(url, archive_path):
    if url == "LOCAL":
        url = "file://" + str(archive_path)
    else:
        with fsspec.open(url, "wb") as out:
            out.write(archive_path.read_bytes())
    with fsspec.open(url, "rb") as file:
        with filpac.open(file) as archive:
            assert archive.read("DUP") == b"second"
            assert archive.filename.endswith("a.pac")
        assert filpac.is_filpac(file)
    # A damaged one names the file in its message.
    with fsspec.open("memory://bench/bad.pac", "wb") as out:
        out.write(build(ENTRIES)[:40])
    with fsspec.open("memory://bench/bad.pac", "rb") as file:
        with pytest.raises(filpac.BadArchive) as caught:
            filpac.open(file)
        assert str(caught.value).startswith("/bench/bad.pac: ")
