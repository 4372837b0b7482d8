"""Writing: refusals before anything is written, publishing atomically."""

import io
import os

import pytest

import filpac


def test_written_archives_read_back(tmp_path):
    source = tmp_path / "notes.txt"
    source.write_bytes(b"notes\n" * 1000)
    path = tmp_path / "new.pac"
    with filpac.Archive(path, "w") as archive:
        archive.writestr("HELLO.TXT", b"hello\n")
        archive.writestr("TEXT.TXT", "é text")  # str is written as UTF-8
        archive.writestr("VIEW.BIN", memoryview(b"abcdef")[1:4])
        archive.write(source, "NOTES.TXT")
        archive.write(source)  # its last component
        assert archive.pending_size == 16 + 5 * 32 + 6 + 7 + 3 + 2 * 6000
        assert not path.exists()  # nothing stands there before close
    with filpac.open(path) as archive:
        assert archive.namelist() == ["HELLO.TXT", "TEXT.TXT", "VIEW.BIN", "NOTES.TXT", "notes.txt"]
        assert archive.read("TEXT.TXT") == "é text".encode()
        assert archive.read("VIEW.BIN") == b"bcd"
        assert archive.read("notes.txt") == source.read_bytes()
        # NOTES.TXT and notes.txt are one file where case is ignored.
        assert [(f.severity, f.entry.name, f.message) for f in archive.check()] == [
            (
                "warning",
                "notes.txt",
                "the same name as entry 3 but for case;"
                " on a case-insensitive file system the later one wins",
            )
        ]


# (name, exception, the message's start): each refused when added, before
# anything is written; the message names the entry as the library quotes it.
REFUSALS = [
    pytest.param("A/B", filpac.BadName, "A/B: its name holds", id="slash"),
    pytest.param("..", filpac.BadName, "..: its name is empty", id="dot dot"),
    pytest.param("", filpac.BadName, ": its name is empty", id="empty"),
    pytest.param("TAB\tX", filpac.BadName, "TAB\\tX: its name holds a control", id="control"),
    pytest.param("FOURTEEN.BYTES", filpac.BadName, "FOURTEEN.BYTES: ", id="too long"),
    pytest.param("\udcff.BIN", filpac.BadName, "\\377.BIN: its name is not valid UTF-8",
                 id="not UTF-8"),
    pytest.param("THIRTEEN.BYTE", filpac.LayoutError, "THIRTEEN.BYTE: a name of 13 bytes",
                 id="13 bytes and a small size"),
    pytest.param("SAME", filpac.ExistsError, "SAME: is given more than once", id="twice"),
]


@pytest.mark.parametrize("name, exception, message", REFUSALS)
def test_refusals_come_before_anything_is_written(name, exception, message, tmp_path):
    path = tmp_path / "new.pac"
    archive = filpac.Archive(path, "w")
    archive.writestr("SAME", b"first")
    with pytest.raises(exception) as caught:
        archive.writestr(name, b"x")
    assert not path.exists()
    assert str(caught.value).startswith(message)
    archive.close()  # the refused entry left the writer as it was
    assert filpac.open(path).namelist() == ["SAME"]


def test_a_name_whose_last_byte_is_its_size_byte_is_accepted(tmp_path):
    data = bytes((ord("M") << 16) + 10)  # bits 16-23 of the size are "M"
    path = tmp_path / "m.pac"
    with filpac.Archive(path, "w") as archive:
        archive.writestr("ABCDEFGHIJKLM", data)
    info = filpac.open(path).getinfo("ABCDEFGHIJKLM")
    assert info.size == len(data) and info.raw_name == b"ABCDEFGHIJKLM"


def test_mode_x_refuses_an_existing_file_and_w_replaces_it(tmp_path):
    path = tmp_path / "a.pac"
    path.write_bytes(b"old")
    with pytest.raises(filpac.ExistsError):
        filpac.Archive(path, "x")
    assert path.read_bytes() == b"old"
    link = tmp_path / "link.pac"
    os.link(path, link)
    with filpac.Archive(path, "w") as archive:
        archive.writestr("NEW", b"new")
    assert filpac.open(path).read("NEW") == b"new"
    assert link.read_bytes() == b"old"  # replaced by renaming, never rewritten in place
    # Something that takes the name while an "x" archive is being put
    # together is kept.
    other = tmp_path / "b.pac"
    archive = filpac.Archive(other, "x")
    archive.writestr("X", b"x")
    other.write_bytes(b"theirs")
    with pytest.raises(filpac.ExistsError):
        archive.close()
    assert other.read_bytes() == b"theirs"


def test_a_failure_in_the_with_block_publishes_nothing(tmp_path):
    path = tmp_path / "a.pac"
    with pytest.raises(RuntimeError):
        with filpac.Archive(path, "w") as archive:
            archive.writestr("A", b"a")
            raise RuntimeError("stop")
    assert os.listdir(tmp_path) == []


def test_writing_to_file_objects(tmp_path):
    target = io.BytesIO()
    with filpac.Archive(target, "w") as archive:
        archive.writestr("A", b"aaa")
    assert filpac.open(target.getvalue()).read("A") == b"aaa"
    with open(tmp_path / "f.pac", "wb") as file:
        file.write(b"")
        with filpac.Archive(file, "w") as archive:
            archive.writestr("B", b"bb")
    assert filpac.open(tmp_path / "f.pac").read("B") == b"bb"


def test_a_missing_source_file_and_a_missing_directory(tmp_path):
    archive = filpac.Archive(tmp_path / "a.pac", "w")
    with pytest.raises(filpac.FileError) as caught:
        archive.write(tmp_path / "missing")
    assert caught.value.errno == 2 and isinstance(caught.value, OSError)
    with pytest.raises(filpac.Error):
        archive.write(tmp_path)  # a directory is not a regular file
    archive = filpac.Archive(tmp_path / "no" / "a.pac", "w")
    archive.writestr("A", b"a")
    with pytest.raises(filpac.FileError):
        archive.close()


def test_the_modes_keep_to_their_side(tmp_path):
    with pytest.raises(ValueError):
        filpac.Archive(tmp_path / "a.pac", "a")
    writer = filpac.Archive(tmp_path / "a.pac", "w")
    with pytest.raises(ValueError):
        writer.namelist()
    writer.close()
    reader = filpac.Archive(tmp_path / "a.pac")
    with pytest.raises(ValueError):
        reader.writestr("A", b"a")
