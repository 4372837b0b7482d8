"""Fixtures for the filpac module's tests: archives built byte by byte (for
the damaged and odd ones the library's writer refuses to make) and with the
module's own writer."""

import os
import struct

import pytest

SIGNATURE = b"FILPACver1.00A"


def word_swapped(value):
    """A 32-bit value as records store it: two little-endian 16-bit words,
    the more significant first."""
    return struct.pack("<HH", value >> 16, value & 0xFFFF)


def build(entries, count=None, signature=SIGNATURE, tail=b""):
    """An archive image. `entries` holds (name, data) pairs, whose data
    follows the directory in order, or (name, size, offset) triples, records
    with no data of their own. A name is up to 13 bytes, padded with NULs;
    its 13th byte is also bits 16-23 of the size, which is written last."""
    records = []
    data = b""
    start = 16 + 32 * len(entries)
    for entry in entries:
        if len(entry) == 2:
            name, payload = entry
            size, offset = len(payload), start + len(data)
            data += payload
        else:
            name, size, offset = entry
        record = bytearray(name.ljust(13, b"\0")[:13] + bytes(19))
        record[12:16] = word_swapped(size)
        record[16:20] = word_swapped(offset)
        records.append(bytes(record))
    header = struct.pack("<H", len(entries) if count is None else count) + signature
    return header + b"".join(records) + data + tail


@pytest.fixture
def write_archive(tmp_path):
    """Writes an image to a file in the test's directory; returns its path."""

    def write(image, name="a.pac"):
        path = tmp_path / name
        path.write_bytes(image)
        return path

    return write


@pytest.fixture
def filpac_binary():
    path = os.environ.get("FILPAC_BINARY")
    if not path or not os.access(path, os.X_OK):
        pytest.skip("FILPAC_BINARY does not name the built filpac (run through CTest)")
    return path
