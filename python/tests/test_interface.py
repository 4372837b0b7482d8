"""The module's face: help text, stubs that match it, the exception tree."""

import ast
import inspect
import os
import pydoc

import pytest

import filpac
import filpac.fsspec


def test_help_reads_well():
    text = pydoc.render_doc(filpac, renderer=pydoc.plaintext)
    for needle in ("zipfile", "class Archive", "extractall(self", "is_filpac", "surrogateescape"):
        assert needle in text
    for name in filpac.__all__:
        item = getattr(filpac, name)
        assert inspect.getdoc(item), name
    for name, member in inspect.getmembers(filpac.Archive):
        if not name.startswith("_") and callable(member):
            assert inspect.getdoc(member), name


def stub_names(path):
    tree = ast.parse(open(path).read())
    names = set()
    for node in tree.body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            names.add(node.name)
        elif isinstance(node, ast.ImportFrom) and node.module != "typing":
            names.update(alias.asname or alias.name for alias in node.names)
        elif isinstance(node, ast.AnnAssign):
            names.add(node.target.id)
    methods, fields = {}, {}
    for node in tree.body:
        if isinstance(node, ast.ClassDef):
            methods[node.name] = {m.name for m in node.body if isinstance(m, ast.FunctionDef)}
            fields[node.name] = {m.target.id for m in node.body if isinstance(m, ast.AnnAssign)}
    return names, methods, fields


def test_the_stubs_describe_the_module():
    directory = os.path.dirname(filpac.__file__)
    names, classes, _ = stub_names(os.path.join(directory, "__init__.pyi"))
    assert set(filpac.__all__) <= names
    for name, methods in classes.items():
        real = getattr(filpac, name)
        for method in methods - {"__init__"}:
            assert hasattr(real, method), (name, method)
    core_names, core_classes, core_fields = stub_names(os.path.join(directory, "_filpac.pyi"))
    native = {n for n in dir(filpac._filpac) if not n.startswith("__")}
    assert native == core_names
    for name, methods in core_classes.items():
        kind = getattr(filpac._filpac, name)
        real = {m for m in dir(kind) if not m.startswith("__")}
        if issubclass(kind, tuple):  # a struct sequence: its fields
            assert core_fields[name] == set(kind.__match_args__), name
            continue
        assert methods - {"__init__"} == real, name


# exception class -> the standard classes a caller may catch it as
TREE = [
    (filpac.BadArchive, (filpac.Error,)),
    (filpac.BadName, (filpac.Error, ValueError)),
    (filpac.LayoutError, (filpac.Error, ValueError)),
    (filpac.ExistsError, (filpac.Error, FileExistsError, OSError)),
    (filpac.NotFound, (filpac.Error, KeyError)),
    (filpac.FileError, (filpac.Error, OSError)),
    (filpac.ReadError, (filpac.Error, OSError)),
    (filpac.ExtractError, (filpac.Error,)),
]


@pytest.mark.parametrize("kind, bases", TREE, ids=[k.__name__ for k, _ in TREE])
def test_the_exception_tree(kind, bases):
    assert issubclass(kind, bases)
    error = kind("x.pac: A: something") if kind is not filpac.ExtractError else kind("x.pac: A")
    assert str(error).startswith("x.pac: A")


def test_the_library_version():
    assert filpac.library_version() == filpac.__version__
    assert [int(part) for part in filpac.__version__.split(".")][0] == 0


def test_exceptions_pickle_and_name_the_package(tmp_path):
    import pickle

    for kind, _ in TREE:
        assert kind.__module__ == "filpac" and getattr(filpac, kind.__name__) is kind
    # Exceptions raised by the library, as a worker process sends them back.
    raised = []
    for action in (lambda: filpac.open(b"not an archive at all"),
                   lambda: filpac.Archive(tmp_path, "x"),
                   lambda: filpac.open(b"\0" * 20).getinfo("X")):
        with pytest.raises(filpac.Error) as caught:
            action()
        raised.append(caught.value)
    archive = filpac.open(bytes.fromhex("0100") + b"FILPACver1.00A" + b"../X".ljust(32, b"\0"))
    with pytest.raises(filpac.ExtractError) as caught:
        archive.extractall(tmp_path, dry_run=True)
    raised.append(caught.value)
    for error in raised:
        copy = pickle.loads(pickle.dumps(error))
        assert (type(copy), str(copy), copy.code, copy.errno) == (
            type(error), str(error), error.code, error.errno)
    assert [type(e).__name__ for e in raised] == ["BadArchive", "ExistsError", "BadArchive",
                                                   "ExtractError"]
    assert len(pickle.loads(pickle.dumps(raised[-1])).failures) == 1
