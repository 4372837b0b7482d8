import io
import os
from typing import IO, Iterable, Iterator, Literal, Sequence, Union

from ._errors import (
    BadArchive as BadArchive,
    BadName as BadName,
    Error as Error,
    ExistsError as ExistsError,
    ExtractError as ExtractError,
    FileError as FileError,
    LayoutError as LayoutError,
    NotFound as NotFound,
    ReadError as ReadError,
)

E_SYSTEM: int
E_NO_MEMORY: int
E_INVALID: int
E_NOT_ARCHIVE: int
E_TRUNCATED: int
E_TOO_LARGE: int
E_ENDED_EARLY: int
E_DATA_OUTSIDE: int
E_NOT_FOUND: int
E_BAD_NAME: int
E_EXISTS: int
E_LAYOUT: int
E_CHANGED: int
E_CALLBACK: int
E_INTERNAL: int

_Path = Union[str, os.PathLike[str], os.PathLike[bytes]]
_Buffer = Union[bytes, bytearray, memoryview]
_Source = Union[_Path, _Buffer, IO[bytes]]
_Member = Union[str, bytes, "EntryInfo"]
_Policy = Literal["no-clobber", "overwrite", "skip-existing"]

__version__: str

def library_version() -> str: ...

class EntryInfo(tuple[int, str, bytes, bytes, bool, int, int]):
    index: int
    name: str
    name_bytes: bytes
    raw_name: bytes
    name_valid: bool
    size: int
    offset: int
    @property
    def filename(self) -> str: ...
    @property
    def file_size(self) -> int: ...
    def is_dir(self) -> bool: ...

class Finding:
    severity: Literal["error", "warning"]
    entry: EntryInfo | None
    message: str
    @property
    def is_error(self) -> bool: ...

class ExtractOutcome:
    entry: EntryInfo
    event: Literal["written", "replaced", "kept", "superseded", "failed"]
    code: int
    message: str
    @property
    def ok(self) -> bool: ...

class EntryFile(io.RawIOBase):
    info: EntryInfo
    name: str
    @property
    def size(self) -> int: ...
    def readinto(self, buffer: bytearray | memoryview) -> int: ...  # type: ignore[override]
    def readall(self) -> bytes: ...
    def read(self, size: int | None = -1) -> bytes: ...
    def seek(self, offset: int, whence: int = ...) -> int: ...
    def tell(self) -> int: ...

class Archive:
    mode: Literal["r", "w", "x"]
    filename: str
    def __init__(
        self, file: _Source, mode: Literal["r", "w", "x"] = "r", *, partial: bool = False
    ) -> None: ...
    def __enter__(self) -> Archive: ...
    def __exit__(self, *args: object) -> None: ...
    @property
    def closed(self) -> bool: ...
    def close(self) -> None: ...
    def infolist(self) -> list[EntryInfo]: ...
    def namelist(self) -> list[str]: ...
    def getinfo(self, name: _Member) -> EntryInfo: ...
    def __iter__(self) -> Iterator[EntryInfo]: ...
    def __len__(self) -> int: ...
    def __contains__(self, name: object) -> bool: ...
    @property
    def length(self) -> int: ...
    @property
    def truncated(self) -> bool: ...
    @property
    def declared_count(self) -> int: ...
    def read(self, name: _Member) -> bytes: ...
    def open(self, name: _Member, mode: Literal["r", "rb"] = "r") -> EntryFile: ...
    def check(self) -> list[Finding]: ...
    def extract(self, member: _Member, path: _Path | None = None, *,
                overwrite: bool = False) -> str: ...
    def extractall(
        self, path: _Path | None = None, members: Iterable[_Member] | None = None, *,
        policy: _Policy = "no-clobber", dry_run: bool = False
    ) -> list[ExtractOutcome]: ...
    def write(self, filename: _Path, arcname: str | bytes | None = None) -> None: ...
    def writestr(self, arcname: str | bytes | EntryInfo, data: _Buffer | str) -> None: ...
    @property
    def pending_size(self) -> int: ...

def open(file: _Source, mode: Literal["r", "w", "x"] = "r", *, partial: bool = False) -> Archive: ...
def is_filpac(file: _Source) -> bool: ...
