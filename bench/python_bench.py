"""Times the Python module against the floor of what it does (see
bench/python.sh): read() of a 64 MiB entry against os.pread of its range,
infolist() of a 65535-entry archive, extractall() against filpac extract."""

import os
import shutil
import statistics
import subprocess
import sys
import time

import filpac


def timed(function):
    start = time.perf_counter()
    function()
    return (time.perf_counter() - start) * 1000.0


def paired(rounds, first, second):
    """Times both sides once per round, in alternating order: the lists of
    milliseconds."""
    a, b = [], []
    for round_ in range(rounds):
        if round_ % 2 == 0:
            a.append(timed(first))
            b.append(timed(second))
        else:
            b.append(timed(second))
            a.append(timed(first))
    return a, b


def cell(values):
    return "%.2f (%.2f-%.2f)" % (statistics.median(values), min(values), max(values))


def row(name, a, b, target):
    ratio = statistics.median(a) / statistics.median(b) if b else float("nan")
    print("| %s | %s | %s | %.3f | %s |" % (name, cell(a), cell(b) if b else "-",
                                            ratio if b else float("nan"), target))


def make(path, entries):
    if os.path.exists(path):
        return
    with filpac.Archive(path + ".tmp", "w") as archive:
        for name, data in entries:
            archive.writestr(name, data)
    os.rename(path + ".tmp", path)


def main():
    root, scale, rounds, filpac_binary = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    os.makedirs(root, exist_ok=True)
    big = os.path.join(root, "big.pac")
    many = os.path.join(root, "many.pac")
    files = os.path.join(root, "files.pac")
    big_size = (64 << 20) // scale
    make(big, [("BIG.BIN", os.urandom(big_size))])
    count = 65535 // scale
    make(many, (("E%05d" % i, b"") for i in range(count)))
    make(files, (("F%04d.BIN" % i, os.urandom((256 << 10) // scale)) for i in range(256)))

    print("| what | filpac (ms) | floor (ms) | ratio | target |")
    print("|---|---|---|---|---|")

    archive = filpac.open(big)
    info = archive.getinfo("BIG.BIN")
    fd = os.open(big, os.O_RDONLY)
    assert archive.read(info) == os.pread(fd, info.size, info.offset)
    a, b = paired(rounds, lambda: archive.read(info), lambda: os.pread(fd, info.size, info.offset))
    row("read() of a %d MiB entry vs os.pread" % (big_size >> 20), a, b, "within 10 %")
    buffer = bytearray(info.size)
    view = memoryview(buffer)

    def pread_into():
        os.preadv(fd, [view], info.offset)

    entry = archive.open(info)

    def readinto():
        entry.seek(0)
        entry.readinto(buffer)

    a, b = paired(rounds, readinto, pread_into)
    row("EntryFile.readinto() of it vs os.preadv", a, b, "within 10 %")
    os.close(fd)

    assert len(filpac.open(many).infolist()) == count  # untimed: warms the caches
    opened = [filpac.open(many) for _ in range(rounds)]
    a = [timed(archive_.infolist) for archive_ in opened]
    row("infolist() of %d entries (first call)" % count, a, [], "under 50 ms")
    a = [timed(lambda: filpac.open(many).infolist()) for _ in range(rounds)]
    row("open() and infolist() of %d entries" % count, a, [], "-")
    del opened

    out_a, out_b = os.path.join(root, "out-python"), os.path.join(root, "out-filpac")

    def clean():
        for out in (out_a, out_b):
            shutil.rmtree(out, ignore_errors=True)
            os.mkdir(out)
        os.sync()

    a, b = [], []
    for round_ in range(rounds):
        clean()
        sides = [(a, lambda: filpac.open(files).extractall(out_a)),
                 (b, lambda: subprocess.run([filpac_binary, "extract", "-C", out_b, files],
                                            check=True))]
        for times, side in (sides if round_ % 2 == 0 else reversed(sides)):
            times.append(timed(side))
    assert sorted(os.listdir(out_a)) == sorted(os.listdir(out_b))
    row("extractall() of 256 x %d KiB vs filpac extract" % ((256 << 10) // scale >> 10), a, b,
        "within 10 %")


if __name__ == "__main__":
    main()
