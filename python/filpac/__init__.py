"""Read, check, extract and write FILPAC archives.

A FILPAC archive is a 16-byte header, a directory of 32-byte records (a
13-byte name, a size and an offset) and the entries' data. This module is
shaped like :mod:`zipfile`; every rule (names, UTF-8, the name byte that is
also a size byte, refusals, safe extraction) is libfilpac's, which does all
the reading and writing::

    import filpac

    with filpac.open("game.pac") as archive:
        for info in archive.infolist():
            print(info.name, info.size)
        text = archive.read("README.TXT")
        archive.extractall("out", policy="skip-existing")

    with filpac.Archive("new.pac", "w") as archive:
        archive.writestr("HELLO.TXT", b"hello\\n")
        archive.write("notes.txt", "NOTES.TXT")

An archive is read from a path, a bytes-like object (in place, no copy) or
a binary file object with ``read`` and ``seek`` (an open file, an
``io.BytesIO``, an fsspec file), by offset: only the directory and the bytes
asked for are read. An open archive may be read from several threads at
once; the GIL is released while the library reads and writes.

Names: ``EntryInfo.raw_name`` is the record's 13 name bytes as stored,
``name`` the bytes before the first NUL, decoded as UTF-8 with the
``surrogateescape`` error handler (so a name that is not UTF-8 still has a
``str`` that finds it, as ``os.fsdecode`` does), and ``name_valid`` says
whether extraction would write it.

The fsspec file system for the protocol ``filpac`` is
:class:`filpac.fsspec.FilpacFileSystem`.
"""

import io as _io
import os as _os
import shutil as _shutil
import tempfile as _tempfile

from . import _errors
from ._errors import (
    BadArchive,
    BadName,
    Error,
    ExistsError,
    ExtractError,
    FileError,
    LayoutError,
    NotFound,
    ReadError,
)
from ._errors import (  # the library's codes, as Error.code holds them
    E_BAD_NAME,
    E_CALLBACK,
    E_CHANGED,
    E_DATA_OUTSIDE,
    E_ENDED_EARLY,
    E_EXISTS,
    E_INTERNAL,
    E_INVALID,
    E_LAYOUT,
    E_NO_MEMORY,
    E_NOT_ARCHIVE,
    E_NOT_FOUND,
    E_SYSTEM,
    E_TOO_LARGE,
    E_TRUNCATED,
)
from . import _filpac

_filpac._set_error_factory(_errors.make_error)

__all__ = [
    "Archive",
    "EntryInfo",
    "EntryFile",
    "Finding",
    "ExtractOutcome",
    "open",
    "is_filpac",
    "library_version",
    "Error",
    "BadArchive",
    "BadName",
    "LayoutError",
    "ExistsError",
    "NotFound",
    "FileError",
    "ReadError",
    "ExtractError",
]

__version__ = _filpac.library_version()


def library_version():
    """The version of libfilpac the module runs on ("MAJOR.MINOR.PATCH")."""
    return _filpac.library_version()


_POLICIES = {"no-clobber": 0, "overwrite": 1, "skip-existing": 2}
_EVENTS = ("written", "replaced", "kept", "superseded", "failed")


EntryInfo = _filpac.EntryInfo
EntryInfo.__module__ = "filpac"
EntryInfo.__doc__ = """One directory record, as the library decoded it: a named tuple.

Fields: ``index`` (its place in the directory, from 0), ``name`` (str: the
bytes before the first NUL, decoded as UTF-8 with surrogateescape),
``name_bytes`` (bytes: those bytes), ``raw_name`` (bytes: the 13 name bytes
as stored), ``name_valid`` (True when it is UTF-8 and a plain file name that
extraction writes), ``size`` and ``offset`` (of its data, from the start of
the archive). ``filename`` and ``file_size`` are the zipfile spellings of
``name`` and ``size``.
"""
EntryInfo.filename = property(lambda self: self.name, doc="The name (zipfile's spelling).")
EntryInfo.file_size = property(lambda self: self.size, doc="The size (zipfile's spelling).")


def _is_dir(self):
    """Always False: every entry is a file."""
    return False


EntryInfo.is_dir = _is_dir


class Finding:
    """One finding of :meth:`Archive.check`: ``severity`` ("error" or
    "warning"), ``entry`` (the :class:`EntryInfo` it is about, or None when
    it is about the archive) and ``message`` ("data outside the file")."""

    __slots__ = ("severity", "entry", "message")

    def __init__(self, severity, entry, message):
        self.severity = severity
        self.entry = entry
        self.message = message

    @property
    def is_error(self):
        """True for an error, False for a warning."""
        return self.severity == "error"

    def __repr__(self):
        where = "archive" if self.entry is None else repr(self.entry.name)
        return "<Finding %s %s: %s>" % (self.severity, where, self.message)


class ExtractOutcome:
    """What an extraction did with one entry: ``entry`` (an
    :class:`EntryInfo`), ``event`` ("written", "replaced", "kept",
    "superseded" or "failed"), ``code`` (the library's code, 0 unless it
    failed or was kept under "no-clobber") and ``message`` ("refused: not a
    plain file name", "" when all went well)."""

    __slots__ = ("entry", "event", "code", "message")

    def __init__(self, entry, event, code, message):
        self.entry = entry
        self.event = event
        self.code = code
        self.message = message

    @property
    def ok(self):
        """True when the entry was written, replaced, superseded or kept
        under "skip-existing"."""
        return self.code == 0

    def __repr__(self):
        return "<ExtractOutcome %r %s%s>" % (
            self.entry.name,
            self.event,
            (": " + self.message) if self.message else "",
        )


def _path_bytes(file):
    return _os.fsencode(file)


def _is_path(file):
    # As in zipfile, bytes are not a path: here they are the archive itself.
    return isinstance(file, (str, _os.PathLike))


def _describe(file):
    # The name failures give an archive read from a file object: its name
    # (a path, a URL's path), else the library's "archive".
    name = getattr(file, "path", None) or getattr(file, "name", None)
    if isinstance(name, (str, bytes)) and name:
        return _os.fsdecode(name)
    return "archive"


def _has_buffer(file):
    try:
        memoryview(file).release()
        return True
    except TypeError:
        return False


def _open_core(file, partial):
    flags = _filpac.OPEN_PARTIAL if partial else 0
    if _is_path(file):
        return _filpac.CoreArchive.open_path(_path_bytes(file), flags), _os.fsdecode(file)
    if isinstance(file, (bytes, bytearray, memoryview)) or (
        not hasattr(file, "read") and _has_buffer(file)
    ):
        return _filpac.CoreArchive.open_buffer(file, flags, ""), "archive"
    if not (hasattr(file, "read") and hasattr(file, "seek")):
        raise TypeError(
            "filpac: expected a path, a bytes-like object or a binary file object "
            "with read and seek, not %s" % type(file).__name__
        )
    fileno = None
    try:
        fileno = file.fileno()
    except (AttributeError, OSError, ValueError):
        pass
    if fileno is not None and _filpac.is_regular_file(fileno):
        # A regular file underneath: the library reads it by offset itself
        # (on a duplicate of the descriptor), without the GIL.
        label = _describe(file)
        return _filpac.CoreArchive.open_fd(fileno, flags, label), label
    position = file.seek(0, _io.SEEK_END)
    size = file.tell() if position is None else position
    label = _describe(file)
    return _filpac.CoreArchive.open_file(file, size, flags, label), label


class Archive:
    """A FILPAC archive, open for reading ("r") or being written ("w", "x").

    ``Archive(file, mode="r", *, partial=False)``: ``file`` is a path (str
    or ``os.PathLike``), a bytes-like object (read mode: bytes, bytearray,
    memoryview, read in place) or a binary
    file object (with ``read`` and ``seek`` to read, ``write`` to write).
    With ``partial=True`` an archive whose directory runs past its end opens
    with the records that fit (``truncated`` then says so).

    In mode "w" the archive replaces what stands at the path, in "x" the
    path must not exist; either way it is written on :meth:`close` (or at
    the end of a ``with`` block that raised nothing), into a temporary
    beside the path that takes the name only when complete. Each
    :meth:`write` and :meth:`writestr` is checked then, so a refused name or
    layout raises before anything is written. An archive being written that
    is never closed (or whose ``with`` block raised) is never written.
    """

    def __init__(self, file, mode="r", *, partial=False):
        if mode not in ("r", "w", "x"):
            raise ValueError("filpac: mode must be 'r', 'w' or 'x', not %r" % (mode,))
        self.mode = mode
        self._file = file
        self._core = None
        self._writer = None
        self._infos = None
        self._by_name = None
        if mode == "r":
            self._core, self.filename = _open_core(file, partial)
            return
        self.filename = _os.fsdecode(file) if _is_path(file) else _describe(file)
        if _is_path(file):
            if mode == "x" and _os.path.lexists(file):
                raise ExistsError("%s: exists, not replaced" % self.filename)
        elif not hasattr(file, "write"):
            raise TypeError("filpac: writing needs a path or a binary file object with write")
        self._writer = _filpac.CoreWriter()

    # -- context and lifetime -------------------------------------------------

    def __enter__(self):
        return self

    def __exit__(self, kind, value, traceback):
        if kind is not None and self._writer is not None:
            # Nothing is published after a failure in the block.
            self._writer = None
        self.close()

    def __del__(self):
        core = getattr(self, "_core", None)
        if core is not None:
            core.close()

    @property
    def closed(self):
        """True once closed."""
        return self._core is None and self._writer is None

    def close(self):
        """Closes the archive. In mode "w" or "x" this writes it, atomically."""
        if self._core is not None:
            core, self._core = self._core, None
            core.close()
        if self._writer is not None:
            writer, self._writer = self._writer, None
            self._publish(writer)

    def _publish(self, writer):
        file = self._file
        if _is_path(file):
            writer.write_path(_path_bytes(file), self.mode == "w")
            return
        fileno = None
        try:
            fileno = file.fileno()
        except (AttributeError, OSError, ValueError):
            pass
        if fileno is not None:
            file.flush()
            writer.write_fd(fileno)
            if file.seekable():
                file.seek(_os.lseek(fileno, 0, _os.SEEK_CUR))
            return
        with _tempfile.TemporaryFile() as scratch:
            writer.write_fd(scratch.fileno())
            scratch.seek(0)
            _shutil.copyfileobj(scratch, file, 1 << 20)

    def _reading(self):
        if self._core is None:
            if self._writer is not None:
                raise ValueError("filpac: %s is open for writing" % self.filename)
            raise ValueError("filpac: %s is closed" % self.filename)
        return self._core

    def _writing(self):
        if self._writer is None:
            if self._core is not None:
                raise ValueError("filpac: %s is open for reading" % self.filename)
            raise ValueError("filpac: %s is closed" % self.filename)
        return self._writer

    def __repr__(self):
        state = "closed" if self.closed else "mode=%r" % self.mode
        return "<filpac.Archive %r %s>" % (self.filename, state)

    # -- the directory ----------------------------------------------------------

    def infolist(self):
        """Every entry as an :class:`EntryInfo`, in directory order (a new
        list each call; the objects are shared)."""
        core = self._reading()
        if self._infos is None:
            self._infos = core.entries()
        return list(self._infos)

    def namelist(self):
        """Every entry's name, in directory order (duplicates included)."""
        return [info.name for info in self.infolist()]

    def getinfo(self, name):
        """The :class:`EntryInfo` a name finds; of two entries with one name,
        the later (the one extraction writes). :class:`NotFound` (a
        KeyError) when none has it."""
        if isinstance(name, EntryInfo):
            return name
        key = name if isinstance(name, bytes) else str(name).encode("utf-8", "surrogateescape")
        index = self._reading().locate(key)
        if index < 0:
            raise NotFound("%s: %s: no such entry" % (self.filename, _os.fsdecode(key)))
        if self._infos is None:
            self.infolist()
        return self._infos[index]

    def __iter__(self):
        return iter(self.infolist())

    def __len__(self):
        return self._reading().count()

    def __contains__(self, name):
        try:
            self.getinfo(name)
        except (NotFound, TypeError, UnicodeError):
            return False
        return True

    @property
    def length(self):
        """The archive's length in bytes."""
        return self._reading().length

    @property
    def truncated(self):
        """True when opened with ``partial=True`` and the directory runs past
        the end of the archive."""
        return self._reading().truncated

    @property
    def declared_count(self):
        """The entry count in the header (more than ``len()`` when truncated)."""
        return self._reading().declared_count

    # -- data -------------------------------------------------------------------

    def read(self, name):
        """The whole data of the entry ``name`` (a name or an
        :class:`EntryInfo`), as bytes."""
        info = self.getinfo(name)
        return self._reading().read(info.index, 0, info.size)

    def open(self, name, mode="r"):
        """A binary, seekable, read-only file object over one entry's data
        (an :class:`EntryFile`, ``io.RawIOBase``)."""
        if mode not in ("r", "rb"):
            raise ValueError("filpac: entries open for reading only ('r'), not %r" % (mode,))
        return EntryFile(self, self.getinfo(name))

    def check(self):
        """The findings on the archive, as :class:`Finding` objects, errors
        and warnings in the order found (open with ``partial=True`` to
        check a truncated directory too)."""
        infos = self.infolist()
        return [
            Finding("error" if severity == 0 else "warning",
                    None if entry is None else infos[entry], message)
            for severity, entry, message in self._reading().check()
        ]

    def _run_extract(self, path, indexes, policy, dry_run):
        if policy not in _POLICIES:
            raise ValueError(
                "filpac: policy must be one of %s, not %r" % (", ".join(_POLICIES), policy)
            )
        directory = _os.getcwd() if path is None else path
        flags = _filpac.EXTRACT_MAKE_DIRECTORY | (_filpac.EXTRACT_DRY_RUN if dry_run else 0)
        infos = self.infolist()
        raw = self._reading().extract(_path_bytes(directory), indexes, _POLICIES[policy], flags)
        return [ExtractOutcome(infos[i], _EVENTS[e], code, message) for i, e, code, message in raw]

    def extract(self, member, path=None, *, overwrite=False):
        """Extracts one entry into the directory ``path`` (the working
        directory by default, created when missing) and returns the path of
        the file written. The library's rules hold: only plain names are
        written, never through a symbolic link, and a file takes its name
        only when complete. Raises :class:`ExistsError` when something
        stands at the name (unless ``overwrite``), :class:`BadName` for a
        refused name, :class:`BadArchive` for data outside the archive."""
        info = self.getinfo(member)
        policy = "overwrite" if overwrite else "no-clobber"
        outcomes = self._run_extract(path, [info.index], policy, False)
        for outcome in outcomes:
            if not outcome.ok:
                raise _errors.make_error(
                    outcome.code, 0, "%s: %s: %s" % (self.filename, info.name, outcome.message)
                )
        return _os.path.join(_os.getcwd() if path is None else _os.fsdecode(path), info.name)

    def extractall(self, path=None, members=None, *, policy="no-clobber", dry_run=False):
        """Extracts the entries ``members`` (names or :class:`EntryInfo`
        objects; all by default) into the directory ``path``, in directory
        order, with the library's rules (see :meth:`extract`). ``policy``
        says what happens to what stands at a name: "no-clobber" keeps it
        and reports it, "overwrite" replaces it (never a directory),
        "skip-existing" keeps it silently. Of two entries of one name the
        later is written. Returns an :class:`ExtractOutcome` per entry;
        raises :class:`ExtractError` (after writing the others) when some
        entry was refused, failed or was kept under "no-clobber"."""
        indexes = None
        if members is not None:
            indexes = [self.getinfo(member).index for member in members]
        outcomes = self._run_extract(path, indexes, policy, dry_run)
        failures = [outcome for outcome in outcomes if not outcome.ok]
        if failures:
            lines = ["%s: %s: %s" % (self.filename, f.entry.name, f.message) for f in failures]
            raise ExtractError("\n".join(lines), outcomes, failures)
        return outcomes

    # -- writing ----------------------------------------------------------------

    def write(self, filename, arcname=None):
        """Adds the regular file at ``filename`` under ``arcname`` (default:
        its last component). It is checked now (its name, the layout, the
        file itself) and read when the archive is written on close."""
        name = None if arcname is None else _name_text(arcname)
        self._writing().add_path(_path_bytes(filename), name)

    def writestr(self, arcname, data):
        """Adds ``data`` (bytes-like, or str written as UTF-8) under
        ``arcname``, checked now."""
        if isinstance(data, str):
            data = data.encode("utf-8")
        self._writing().add_memory(_name_text(arcname), data)

    @property
    def pending_size(self):
        """In mode "w" or "x": the size the archive will have."""
        return self._writing().size()


def _name_text(arcname):
    if isinstance(arcname, EntryInfo):
        return arcname.name_bytes
    if isinstance(arcname, bytes):
        return arcname
    return str(arcname).encode("utf-8", "surrogateescape")


class EntryFile(_io.RawIOBase):
    """One entry's data as a binary, seekable, read-only file object.

    ``readinto`` has the library fill the caller's buffer directly; the
    archive stays open while this is (closing the archive first makes
    reads raise ValueError)."""

    def __init__(self, archive, info):
        super().__init__()
        self._archive = archive
        self._core = archive._reading()
        self.info = info
        self.name = info.name
        self._index = info.index
        self._size = info.size
        self._position = 0

    def readable(self):
        return True

    def seekable(self):
        return True

    def writable(self):
        return False

    def write(self, data):
        raise _io.UnsupportedOperation("write: %s is open for reading only" % self.name)

    def readinto(self, buffer):
        self._checkClosed()
        got = self._core.read_into(self._index, self._position, buffer)
        self._position += got
        return got

    def readall(self):
        self._checkClosed()
        data = self._core.read(self._index, self._position, max(self._size - self._position, 0))
        self._position += len(data)
        return data

    def read(self, size=-1):
        self._checkClosed()
        if size is None or size < 0:
            return self.readall()
        data = self._core.read(self._index, self._position, size)
        self._position += len(data)
        return data

    def seek(self, offset, whence=_io.SEEK_SET):
        self._checkClosed()
        if whence == _io.SEEK_SET:
            position = offset
        elif whence == _io.SEEK_CUR:
            position = self._position + offset
        elif whence == _io.SEEK_END:
            position = self._size + offset
        else:
            raise ValueError("invalid whence (%r)" % (whence,))
        if position < 0:
            raise ValueError("negative seek position %d" % position)
        self._position = position
        return position

    def tell(self):
        self._checkClosed()
        return self._position

    @property
    def size(self):
        """The entry's size."""
        return self._size

    def __repr__(self):
        return "<filpac.EntryFile %r size=%d>" % (self.name, self._size)


def open(file, mode="r", *, partial=False):
    """Opens an archive: the same as ``Archive(file, mode, partial=partial)``."""
    return Archive(file, mode, partial=partial)


def is_filpac(file):
    """True when ``file`` (a path, a bytes-like object or a binary file
    object) opens as a FILPAC archive, False otherwise (never raises for a
    bad or missing file). A file object is left where it was."""
    position = None
    if not _is_path(file) and hasattr(file, "tell"):
        try:
            position = file.tell()
        except (OSError, ValueError):
            position = None
    try:
        Archive(file).close()
        return True
    except (Error, OSError):
        return False
    finally:
        if position is not None:
            file.seek(position)
