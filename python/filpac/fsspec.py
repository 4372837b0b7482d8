"""A read-only fsspec file system over one FILPAC archive: the protocol "filpac".

::

    import fsspec
    fs = fsspec.filesystem("filpac", fo="game.pac")
    fs.ls("")
    with fsspec.open("filpac://README.TXT::http://example.org/game.pac") as f:
        text = f.read()

``fo`` is a path or URL (opened with fsspec, ``target_protocol`` and
``target_options`` as for fsspec's own archive file systems) or an open
binary file object. The outer file is read by ranges: a URL is opened
without a read-ahead cache unless ``target_options`` names one, so opening
one entry transfers the header, the directory and that entry's bytes.

The archive's entries are the files of its root directory. Entries with an
empty name are not shown; of two entries with one name, the later is the
file (the one extraction writes).
"""

import fsspec as _fsspec
from fsspec.archive import AbstractArchiveFileSystem

import filpac as _filpac

__all__ = ["FilpacFileSystem"]


class FilpacFileSystem(AbstractArchiveFileSystem):
    """The entries of one FILPAC archive as a read-only file system."""

    root_marker = ""
    protocol = "filpac"
    cachable = False

    def __init__(self, fo="", mode="r", target_protocol=None, target_options=None, **kwargs):
        super().__init__(**kwargs)
        if mode != "r":
            raise ValueError("the filpac file system is read-only")
        if isinstance(fo, str):
            options = dict(target_options or {})
            options.setdefault("cache_type", "none")
            try:
                opened = _fsspec.open(fo, mode="rb", protocol=target_protocol, **options)
                self.fo = opened.__enter__()
            except TypeError:
                # A file system whose files take no cache options (the local one).
                options.pop("cache_type")
                opened = _fsspec.open(fo, mode="rb", protocol=target_protocol, **options)
                self.fo = opened.__enter__()
            self.of = opened
        else:
            self.of = None
            self.fo = fo
        self.archive = _filpac.Archive(self.fo)
        self.dir_cache = None

    @classmethod
    def _strip_protocol(cls, path):
        # Paths are relative to the archive's root.
        return super()._strip_protocol(path).lstrip("/")

    def close(self):
        """Closes the archive and the outer file."""
        self.archive.close()
        if self.of is not None:
            self.of.__exit__(None, None, None)
            self.of = None

    def _get_dirs(self):
        if self.dir_cache is None:
            cache = {}
            for info in self.archive.infolist():
                if info.name:
                    cache[info.name] = {
                        "name": info.name,
                        "size": info.size,
                        "type": "file",
                        "offset": info.offset,
                        "index": info.index,
                        "raw_name": info.raw_name,
                    }
            self.dir_cache = cache

    def ls(self, path, detail=True, **kwargs):
        self._get_dirs()
        path = self._strip_protocol(path)
        if path not in ("", "/"):
            if path in self.dir_cache:
                entries = [self.dir_cache[path]]
                return entries if detail else [path]
            raise FileNotFoundError(path)
        entries = list(self.dir_cache.values())
        return entries if detail else sorted(entry["name"] for entry in entries)

    def cat_file(self, path, start=None, end=None, **kwargs):
        info = self.info(path)
        if info["type"] != "file":
            raise IsADirectoryError(path)
        with self.archive.open(self.archive._infos[info["index"]]) as entry:
            size = info["size"]
            start = 0 if start is None else (start + size if start < 0 else start)
            end = size if end is None else (end + size if end < 0 else end)
            entry.seek(max(start, 0))
            return entry.read(max(end - max(start, 0), 0))

    def _open(self, path, mode="rb", block_size=None, autocommit=True, cache_options=None,
              **kwargs):
        if "r" not in mode or "w" in mode or "a" in mode or "+" in mode:
            raise ValueError("the filpac file system is read-only")
        info = self.info(path)
        if info["type"] != "file":
            raise IsADirectoryError(path)
        return self.archive.open(self.archive._infos[info["index"]])
