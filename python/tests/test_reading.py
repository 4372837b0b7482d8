"""Reading: every kind of source, the directory, names, data, damaged input."""

import gc
import io
import os
import pathlib
import threading
import tracemalloc

import pytest

import filpac
from conftest import build

SAMPLE = [(b"README.TXT", b"read me\n"), (b"DATA.BIN", bytes(range(256)) * 40), (b"EMPTY", b"")]


class ShortReads(io.RawIOBase):
    """A file object that gives at most 7 bytes per read, anywhere."""

    def __init__(self, data):
        self._data = data
        self._pos = 0

    def readable(self):
        return True

    def seekable(self):
        return True

    def seek(self, offset, whence=io.SEEK_SET):
        self._pos = {io.SEEK_SET: 0, io.SEEK_CUR: self._pos, io.SEEK_END: len(self._data)}[
            whence
        ] + offset
        return self._pos

    def tell(self):
        return self._pos

    def readinto(self, buffer):
        chunk = self._data[self._pos : self._pos + min(7, len(buffer))]
        buffer[: len(chunk)] = chunk
        self._pos += len(chunk)
        return len(chunk)


class ReadOnly:
    """A file object with read and seek only (no readinto, no fileno)."""

    def __init__(self, data):
        self._file = io.BytesIO(data)
        self.reads = 0

    def read(self, size=-1):
        self.reads += 1
        return self._file.read(size)

    def seek(self, offset, whence=0):
        return self._file.seek(offset, whence)

    def tell(self):
        return self._file.tell()


class Failing(ReadOnly):
    """Fails every read after the directory was read."""

    def __init__(self, data, fail_from):
        super().__init__(data)
        self.fail_from = fail_from

    def read(self, size=-1):
        if self._file.tell() >= self.fail_from:
            raise OSError(5, "the medium failed")
        return super().read(size)


def sources(image, tmp_path):
    path = tmp_path / "a.pac"
    path.write_bytes(image)
    return {
        "str path": str(path),
        "PathLike": pathlib.Path(path),
        "bytes": image,
        "bytearray": bytearray(image),
        "memoryview": memoryview(image),
        "BytesIO": io.BytesIO(image),
        "open file": open(path, "rb"),
        "unbuffered file": open(path, "rb", buffering=0),
        "short reads": ShortReads(image),
        "read and seek only": ReadOnly(image),
    }


@pytest.mark.parametrize(
    "kind",
    ["str path", "PathLike", "bytes", "bytearray", "memoryview", "BytesIO", "open file",
     "unbuffered file", "short reads", "read and seek only"],
)
def test_every_source_reads_the_same(kind, tmp_path):
    image = build(SAMPLE)
    with filpac.open(sources(image, tmp_path)[kind]) as archive:
        assert archive.namelist() == ["README.TXT", "DATA.BIN", "EMPTY"]
        assert [(i.index, i.size, i.offset) for i in archive.infolist()] == [
            (0, 8, 112), (1, 10240, 120), (2, 0, 10360)]
        assert len(archive) == 3 and archive.length == len(image)
        assert archive.read("DATA.BIN") == SAMPLE[1][1]
        assert archive.read(archive.getinfo("EMPTY")) == b""
        with archive.open("DATA.BIN") as entry:
            entry.seek(1000)
            assert entry.read(300) == SAMPLE[1][1][1000:1300]
        assert archive.check() == [] or all(not f.is_error for f in archive.check())


def test_the_directory_interface(tmp_path):
    archive = filpac.Archive(build(SAMPLE))
    assert [info.name for info in archive] == archive.namelist()
    assert "README.TXT" in archive and "readme.txt" not in archive and 42 not in archive
    assert "\ud800" not in archive and "A\0B" not in archive
    with pytest.raises(KeyError) as caught:
        archive.getinfo("NOPE")
    assert isinstance(caught.value, filpac.NotFound)
    assert str(caught.value) == "archive: NOPE: no such entry"
    with pytest.raises(KeyError):
        archive.read("NOPE")
    info = archive.getinfo("README.TXT")
    assert (info.filename, info.file_size, info.is_dir()) == ("README.TXT", 8, False)
    assert archive.infolist() is not archive.infolist()  # callers may change their list
    archive.close()
    assert archive.closed
    with pytest.raises(ValueError):
        archive.namelist()


# How each odd name shows: (raw record name, size, name, name_bytes, valid)
NAMES = [
    pytest.param(b"A.TXT", 3, "A.TXT", b"A.TXT", True, id="NUL padded"),
    pytest.param(b"ABCDEFGHIJKL", 70000, "ABCDEFGHIJKL\x01", b"ABCDEFGHIJKL\x01", False,
                 id="byte 12 from the size"),
    pytest.param(b"ABCDEFGHIJKLM", (0x4D << 16) + 5, "ABCDEFGHIJKLM", b"ABCDEFGHIJKLM", True,
                 id="13 bytes whose last is the size's"),
    pytest.param(b"AB\0CD", 3, "AB", b"AB", True, id="NUL inside ends the name"),
    pytest.param(b"\xff\xfe.BIN", 3, "\udcff\udcfe.BIN", b"\xff\xfe.BIN", False,
                 id="invalid UTF-8, surrogateescape"),
    pytest.param("É.TXT".encode(), 3, "É.TXT", "É.TXT".encode(), True, id="UTF-8"),
    pytest.param(b"../X", 3, "../X", b"../X", False, id="a path"),
    pytest.param(b"", 3, "", b"", False, id="empty"),
]


@pytest.mark.parametrize("raw, size, name, name_bytes, valid", NAMES)
def test_names_show_as_stored(raw, size, name, name_bytes, valid):
    image = build([(raw, size, 0)])
    info = filpac.Archive(image).infolist()[0]
    assert (info.name, info.name_bytes, info.name_valid) == (name, name_bytes, valid)
    assert len(info.raw_name) == 13 and info.raw_name[12] == (size >> 16) & 0xFF
    assert info.raw_name[:12] == raw.ljust(13, b"\0")[:12]
    assert info.size == size
    # The name shown finds the entry again, as str and as bytes.
    assert filpac.Archive(image).getinfo(name).index == 0
    assert filpac.Archive(image).getinfo(name_bytes).index == 0


def test_duplicates_are_listed_and_the_later_is_found():
    archive = filpac.Archive(build([(b"SAME", b"first"), (b"OTHER", b"x"), (b"SAME", b"second")]))
    assert archive.namelist() == ["SAME", "OTHER", "SAME"]
    assert archive.getinfo("SAME").index == 2
    assert archive.read("SAME") == b"second"
    assert archive.read(archive.infolist()[0]) == b"first"
    assert [f.severity for f in archive.check()] == ["warning"]


# Damaged archives: (image, what opening raises or None, what reading raises)
DAMAGED = [
    pytest.param(b"", filpac.BadArchive, None, id="empty file"),
    pytest.param(build([])[:15], filpac.BadArchive, None, id="15 bytes"),
    pytest.param(build([], signature=b"FILPACver1.00a"), filpac.BadArchive, None,
                 id="signature in another case"),
    pytest.param(build(SAMPLE)[:60], filpac.BadArchive, None, id="directory cut short"),
    pytest.param(build([(b"A", b"xy")], count=300), filpac.BadArchive, None,
                 id="count lies"),
    pytest.param(build([(b"A", 1000, 50)]), None, filpac.BadArchive, id="size runs past the end"),
    pytest.param(build([(b"A", 4, 0xFFFFFFF0)]), None, filpac.BadArchive,
                 id="offset far past the end"),
]


@pytest.mark.parametrize("image, on_open, on_read", DAMAGED)
@pytest.mark.parametrize("as_file", [False, True], ids=["bytes", "file object"])
def test_damaged_archives_raise_and_never_crash(image, on_open, on_read, as_file):
    source = ReadOnly(image) if as_file else image
    if on_open is not None:
        with pytest.raises(on_open) as caught:
            filpac.open(source)
        assert str(caught.value).startswith("archive: ")
        assert not filpac.is_filpac(ReadOnly(image) if as_file else image)
        return
    archive = filpac.open(source)
    with pytest.raises(on_read) as caught:
        archive.read("A")
    assert "A" in str(caught.value)
    with pytest.raises(on_read):
        archive.open("A").read()
    assert any(f.is_error for f in archive.check())


def test_a_truncated_directory_opens_partially():
    image = build(SAMPLE)[: 16 + 32 * 2 + 19]  # the third record lacks its offset
    with filpac.open(image, partial=True) as archive:
        assert archive.truncated and archive.declared_count == 3 and len(archive) == 2
        findings = archive.check()
        assert findings[0].is_error and findings[0].entry is None


def test_a_file_object_that_fails_raises_read_error_with_its_cause():
    image = build(SAMPLE)
    archive = filpac.open(Failing(image, fail_from=112))
    with pytest.raises(filpac.ReadError) as caught:
        archive.read("README.TXT")
    assert isinstance(caught.value.__cause__, OSError)
    assert "the medium failed" in str(caught.value.__cause__)
    assert isinstance(caught.value, OSError)


def test_only_the_directory_and_the_bytes_asked_for_are_read():
    data = bytes(1 << 20)
    image = build([(b"BIG", data), (b"SMALL", b"tiny")])

    class Counting(io.BytesIO):
        read_bytes = 0

        def readinto(self, buffer):
            got = super().readinto(buffer)
            Counting.read_bytes += got
            return got

    archive = filpac.open(Counting(image))
    assert archive.read("SMALL") == b"tiny"
    assert Counting.read_bytes <= 16 + 64 + 4 + 4096


@pytest.mark.parametrize("sizes", [[0, 1, 100], [5, 4096, 8192]])
def test_entry_file_is_a_seekable_raw_file(sizes):
    payload = bytes(range(251)) * 100
    archive = filpac.Archive(build([(b"P", payload)]))
    entry = archive.open("P")
    assert isinstance(entry, io.RawIOBase)
    assert entry.readable() and entry.seekable() and not entry.writable()
    for size in sizes:
        buffer = bytearray(size)
        entry.seek(size)
        assert entry.readinto(buffer) == size
        assert buffer == payload[size : 2 * size]
    assert entry.seek(-10, io.SEEK_END) == len(payload) - 10
    assert entry.read() == payload[-10:]
    assert entry.read(5) == b"" and entry.readinto(bytearray(5)) == 0
    entry.seek(len(payload) + 100)
    assert entry.read() == b""
    entry.seek(3)
    assert io.BufferedReader(entry).read(4) == payload[3:7]
    with pytest.raises(ValueError):
        entry.seek(-1)
    with pytest.raises(io.UnsupportedOperation):
        entry.write(b"x")
    with pytest.raises(ValueError):
        archive.open("P", "w")


IS_FILPAC = [
    pytest.param(lambda p: build(SAMPLE), True, id="bytes"),
    pytest.param(lambda p: io.BytesIO(build(SAMPLE)), True, id="BytesIO"),
    pytest.param(lambda p: b"PK\x03\x04" + bytes(40), False, id="another format"),
    pytest.param(lambda p: str(p / "missing.pac"), False, id="missing file"),
    pytest.param(lambda p: str(p), False, id="a directory"),
]


@pytest.mark.parametrize("make, expected", IS_FILPAC)
def test_is_filpac(make, expected, tmp_path):
    source = make(tmp_path)
    assert filpac.is_filpac(source) is expected
    if isinstance(source, io.BytesIO):
        assert source.tell() == 0


def test_threads_read_one_archive_at_once(tmp_path):
    entries = [(b"E%02d" % i, os.urandom(20000 + i)) for i in range(24)]
    image = build(entries)
    path = tmp_path / "a.pac"
    path.write_bytes(image)
    for source in (str(path), image, io.BytesIO(image), ShortReads(image)):
        archive = filpac.open(source)
        failures = []

        def work(offset):
            try:
                for round_ in range(10):
                    name, data = entries[(offset + round_) % len(entries)]
                    if archive.read(name.decode()) != data:
                        failures.append(name)
                    with archive.open(name.decode()) as entry:
                        entry.seek(100)
                        if entry.read(50) != data[100:150]:
                            failures.append(name)
            except Exception as error:  # reported below
                failures.append(error)

        threads = [threading.Thread(target=work, args=(i,)) for i in range(8)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        assert failures == []


def test_closing_while_entries_are_open_fails_their_reads_cleanly():
    archive = filpac.open(build(SAMPLE))
    entry = archive.open("DATA.BIN")
    archive.close()
    with pytest.raises(ValueError):
        entry.read(10)


@pytest.mark.skipif(os.environ.get("FILPAC_SANITIZED") == "1",
                    reason="the sanitizers' allocator keeps freed memory in quarantine")
def test_ten_thousand_opens_leak_nothing(tmp_path):
    image = build(SAMPLE)
    path = tmp_path / "a.pac"
    path.write_bytes(image)

    def cycle(count):
        for _ in range(count):
            for source in (image, str(path), io.BytesIO(image)):
                with filpac.open(source) as archive:
                    archive.infolist()
                    archive.read("DATA.BIN")
                    with archive.open("README.TXT") as entry:
                        entry.read()
            try:
                filpac.open(image[:40])
            except filpac.BadArchive:
                pass

    cycle(200)
    gc.collect()
    tracemalloc.start()
    before = tracemalloc.get_traced_memory()[0]
    cycle(10000 // 3)
    gc.collect()
    grown = tracemalloc.get_traced_memory()[0] - before
    tracemalloc.stop()
    assert grown < 64 * 1024
    # Native memory: the resident size does not grow with the number of opens.
    def rss():
        with open("/proc/self/statm") as statm:
            return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")

    start = rss()
    cycle(3000)
    gc.collect()
    assert rss() - start < 4 * 1024 * 1024


GIL_SCRIPT = """
import os, sys, threading, time
import filpac
fifo = sys.argv[1]
with open(sys.argv[2], "rb") as source:
    image = source.read()
os.mkfifo(fifo)
# A writer end held from the start, so that the opening finds one whenever
# it opens the FIFO; the archive is written only once the opening is under way.
writer = os.open(fifo, os.O_RDWR)
opened, started = [], threading.Event()
def read():
    started.set()
    opened.append(filpac.open(fifo))
reader = threading.Thread(target=read, daemon=True)
reader.start()
started.wait()
time.sleep(0.2)
os.write(writer, image)
os.close(writer)
reader.join()
print(opened[0].read("README.TXT").decode(), end="")
"""


def test_the_gil_is_released_while_the_library_reads(tmp_path):
    # Opening a FIFO reads it to its end inside the library: the main thread
    # can only write the archive into it (after a sleep, which needs the GIL
    # back) if the opening thread let go of the GIL meanwhile. Holding it
    # would hang the interpreter: it runs apart, with a timeout.
    import subprocess
    import sys

    image = tmp_path / "a.pac"
    image.write_bytes(build(SAMPLE))
    result = subprocess.run(
        [sys.executable, "-c", GIL_SCRIPT, str(tmp_path / "fifo.pac"), str(image)],
        capture_output=True, text=True, timeout=60)
    assert (result.returncode, result.stdout) == (0, "read me\n"), result.stderr


def test_mutated_archives_raise_only_filpac_errors(tmp_path):
    import random

    rng = random.Random(22)
    original = bytearray(build(SAMPLE + [(b"DUP", b"x"), (b"DUP", b"yy")]))
    for round_ in range(1500):
        image = bytearray(original)
        for _ in range(rng.randint(1, 6)):
            image[rng.randrange(len(image))] = rng.randrange(256)
        if round_ % 5 == 0:
            del image[rng.randrange(len(image)):]
        source = bytes(image) if round_ % 2 else ReadOnly(bytes(image))
        try:
            archive = filpac.open(source, partial=bool(round_ % 3))
            for info in archive.infolist():
                try:
                    archive.read(info)
                except filpac.BadArchive:
                    pass
            archive.check()
            archive.extractall(tmp_path / "dry", dry_run=True)
        except filpac.Error:
            pass


def test_buffers_are_taken_as_contiguous_bytes_or_refused():
    import array

    image = build(SAMPLE)
    padded = image + bytes(-len(image) % 4)
    words = array.array("I", padded)  # itemsize 4: its bytes are the archive
    assert filpac.open(words).read("README.TXT") == b"read me\n"
    strided = memoryview(bytearray(image * 2))[::2]
    with pytest.raises(BufferError):
        filpac.open(strided)
    entry = filpac.open(image).open("DATA.BIN")
    target = bytearray(40)
    assert entry.readinto(memoryview(target)[10:30]) == 20
    assert target[10:30] == SAMPLE[1][1][:20] and target[:10] == bytes(10)
    with pytest.raises(BufferError):
        entry.readinto(memoryview(target)[::2])
    with pytest.raises(BufferError):
        entry.readinto(b"immutable")
    writer = filpac.Archive(io.BytesIO(), "w")
    with pytest.raises(BufferError):
        writer.writestr("A", strided)
