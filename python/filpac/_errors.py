"""The exceptions of filpac, one class per kind of failure the library reports."""

import errno as _errno

__all__ = [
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

# The library's codes (filpac_code in filpac.h).
OK = 0
E_SYSTEM = 1
E_NO_MEMORY = 2
E_INVALID = 3
E_NOT_ARCHIVE = 4
E_TRUNCATED = 5
E_TOO_LARGE = 6
E_ENDED_EARLY = 7
E_DATA_OUTSIDE = 8
E_NOT_FOUND = 9
E_BAD_NAME = 10
E_EXISTS = 11
E_LAYOUT = 12
E_CHANGED = 13
E_CALLBACK = 14
E_INTERNAL = 15


class Error(Exception):
    """Any failure that filpac reports.

    ``message`` is the library's text, naming the archive or the entry
    ("a.pac: B.TXT: the archive ended early"); ``code`` is the library's
    code (an int, see the ``E_*`` constants of ``filpac``) and ``errno``
    the system's error number where one is to blame, or 0.
    """

    def __init__(self, message, code=E_INTERNAL, errno=0):
        Exception.__init__(self, message)
        self.message = message
        self.code = code
        self.errno = errno

    def __str__(self):
        return self.message


class BadArchive(Error):
    """Not an archive, a truncated or damaged one (a directory past the end,
    data outside the file, a file that shrank or changed while read), or one
    of 4 GiB or more."""


class BadName(Error, ValueError):
    """A name the library refuses: not UTF-8, not a plain file name
    (empty, ".", "..", holding "/", "\\" or ":"), a control character, or
    longer than 13 bytes."""


class LayoutError(Error, ValueError):
    """A layout one record cannot hold: a 13-byte name with a size whose
    third byte is not the name's last byte, a 65536th entry, or an archive
    reaching 4 GiB."""


class ExistsError(Error, FileExistsError):
    """Something stands at the name and is kept: an archive being written
    without replacing, a file being extracted under the no-clobber policy,
    or a name added twice to an archive being written."""

    def __init__(self, message, code=E_EXISTS, errno=_errno.EEXIST):
        FileExistsError.__init__(self, errno or _errno.EEXIST, message)
        Error.__init__(self, message, code, errno or _errno.EEXIST)


class NotFound(Error, KeyError):
    """No entry has that name (a KeyError, as zipfile raises)."""


class FileError(Error, OSError):
    """A system call failed; ``errno`` says which error."""

    def __init__(self, message, code=E_SYSTEM, errno=0):
        OSError.__init__(self, errno, message)
        Error.__init__(self, message, code, errno)


class ReadError(Error, OSError):
    """The file object the archive is read from failed; the exception it
    raised is the ``__cause__``."""

    def __init__(self, message, code=E_CALLBACK, errno=0):
        OSError.__init__(self, errno, message)
        Error.__init__(self, message, code, errno)


class ExtractError(Error):
    """Entries that an extraction refused or could not write.

    The others were written. ``code`` is the first failure's code;
    ``outcomes`` holds the outcome of every chosen
    entry, ``failures`` those that failed (``ExtractOutcome`` objects).
    """

    def __init__(self, message, outcomes=(), failures=()):
        Error.__init__(self, message, failures[0].code if failures else E_INTERNAL)
        self.outcomes = list(outcomes)
        self.failures = list(failures)


_BY_CODE = {
    E_SYSTEM: FileError,
    E_INVALID: Error,
    E_NOT_ARCHIVE: BadArchive,
    E_TRUNCATED: BadArchive,
    E_TOO_LARGE: BadArchive,
    E_ENDED_EARLY: BadArchive,
    E_DATA_OUTSIDE: BadArchive,
    E_CHANGED: BadArchive,
    E_NOT_FOUND: NotFound,
    E_BAD_NAME: BadName,
    E_EXISTS: ExistsError,
    E_LAYOUT: LayoutError,
    E_CALLBACK: ReadError,
}


def make_error(code, errno, message):
    """The exception for one failure of the library."""
    if code == E_NO_MEMORY:
        return MemoryError(message)
    return _BY_CODE.get(code, Error)(message, code, errno)


# Shown, raised and pickled as filpac.Error and so on: the package's names.
for _kind in (Error, BadArchive, BadName, LayoutError, ExistsError, NotFound, FileError,
              ReadError, ExtractError):
    _kind.__module__ = "filpac"
del _kind
