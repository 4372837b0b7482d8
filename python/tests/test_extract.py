"""Extraction: the library's safety rules and policies, seen from Python."""

import os
import subprocess

import pytest

import filpac
from conftest import build

GOOD = [(b"ONE.TXT", b"one\n"), (b"TWO.BIN", os.urandom(70000)), (b"NOTHING", b"")]


def tree(directory):
    return {
        name: (directory / name).read_bytes()
        for name in sorted(os.listdir(directory))
        if (directory / name).is_file() and not (directory / name).is_symlink()
    }


def test_extractall_writes_what_filpac_extract_writes(tmp_path, filpac_binary):
    image = build(GOOD + [(b"ONE.TXT", b"later\n")])
    path = tmp_path / "a.pac"
    path.write_bytes(image)
    mine, theirs = tmp_path / "mine", tmp_path / "theirs"
    outcomes = filpac.open(path).extractall(mine)
    theirs.mkdir()
    # Without the sanitizers' runtime preloaded for the interpreter: the
    # executable has its own.
    environment = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    subprocess.run([filpac_binary, "extract", "-C", str(theirs), str(path)], check=True,
                   capture_output=True, env=environment)
    assert tree(mine) == tree(theirs)
    assert tree(mine)["ONE.TXT"] == b"later\n"
    assert [(o.entry.index, o.event) for o in outcomes] == [
        (0, "superseded"), (1, "written"), (2, "written"), (3, "written")]


# Entries extraction refuses, with the library's reason.
REFUSED = [
    pytest.param(b"../UP", id="parent path"),
    pytest.param(b"/ABS", id="absolute"),
    pytest.param(b"A/B", id="slash"),
    pytest.param(b"\xff\xfe", id="not UTF-8"),
    pytest.param(b"BELL\x07", id="control character"),
]


@pytest.mark.parametrize("name", REFUSED)
def test_refused_names_are_not_written_and_the_rest_is(name, tmp_path):
    archive = filpac.open(build([(name, b"evil"), (b"OK.TXT", b"fine")]))
    target = tmp_path / "out"
    with pytest.raises(filpac.ExtractError) as caught:
        archive.extractall(target)
    assert [f.entry.index for f in caught.value.failures] == [0]
    assert caught.value.code == filpac.E_BAD_NAME
    assert "refused" in caught.value.failures[0].message
    assert str(caught.value).startswith("archive: ")
    assert tree(target) == {"OK.TXT": b"fine"}
    assert not (tmp_path / "UP").exists() and not os.path.exists("/ABS")
    with pytest.raises(filpac.BadName):
        archive.extract(archive.infolist()[0], target)


def test_nothing_is_written_through_a_symbolic_link(tmp_path):
    target = tmp_path / "out"
    target.mkdir()
    victim = tmp_path / "victim"
    victim.write_bytes(b"keep")
    (target / "ONE.TXT").symlink_to(victim)
    archive = filpac.open(build(GOOD))
    archive.extractall(target, ["ONE.TXT"], policy="overwrite")
    assert victim.read_bytes() == b"keep"
    assert not (target / "ONE.TXT").is_symlink()
    assert (target / "ONE.TXT").read_bytes() == b"one\n"


# policy -> (raises, events, content of ONE.TXT afterwards)
POLICIES = [
    pytest.param("no-clobber", True, ["kept", "written"], b"old", id="no-clobber"),
    pytest.param("skip-existing", False, ["kept", "written"], b"old", id="skip-existing"),
    pytest.param("overwrite", False, ["replaced", "written"], b"one\n", id="overwrite"),
]


@pytest.mark.parametrize("policy, raises, events, content", POLICIES)
def test_policies_for_what_stands_at_a_name(policy, raises, events, content, tmp_path):
    (tmp_path / "ONE.TXT").write_bytes(b"old")
    archive = filpac.open(build(GOOD[:2]))
    if raises:
        with pytest.raises(filpac.ExtractError) as caught:
            archive.extractall(tmp_path, policy=policy)
        outcomes = caught.value.outcomes
        assert isinstance(caught.value, filpac.Error)
        assert caught.value.failures[0].message == "exists, not replaced"
    else:
        outcomes = archive.extractall(tmp_path, policy=policy)
    assert [o.event for o in outcomes] == events
    assert (tmp_path / "ONE.TXT").read_bytes() == content
    assert (tmp_path / "TWO.BIN").read_bytes() == GOOD[1][1]
    assert sorted(os.listdir(tmp_path)) == ["ONE.TXT", "TWO.BIN"]  # no temporary left


def test_extract_one_member(tmp_path):
    archive = filpac.open(build(GOOD))
    written = archive.extract("TWO.BIN", tmp_path / "new" / "dir")
    assert written == str(tmp_path / "new" / "dir" / "TWO.BIN")
    assert (tmp_path / "new" / "dir" / "TWO.BIN").read_bytes() == GOOD[1][1]
    with pytest.raises(filpac.ExistsError) as caught:
        archive.extract("TWO.BIN", tmp_path / "new" / "dir")
    assert isinstance(caught.value, FileExistsError)
    assert str(caught.value) == "archive: TWO.BIN: exists, not replaced"
    archive.extract("TWO.BIN", tmp_path / "new" / "dir", overwrite=True)
    with pytest.raises(KeyError):
        archive.extract("MISSING", tmp_path)
    cwd = os.getcwd()
    os.chdir(tmp_path)
    try:
        assert archive.extract("ONE.TXT") == os.path.join(str(tmp_path), "ONE.TXT")
    finally:
        os.chdir(cwd)
    assert (tmp_path / "ONE.TXT").read_bytes() == b"one\n"


def test_data_outside_the_archive_fails_that_entry_only(tmp_path):
    archive = filpac.open(build([(b"BAD", 100, 5000), (b"GOOD", b"g")]))
    with pytest.raises(filpac.ExtractError) as caught:
        archive.extractall(tmp_path)
    assert [(f.entry.name, f.event) for f in caught.value.failures] == [("BAD", "failed")]
    assert tree(tmp_path) == {"GOOD": b"g"}
    with pytest.raises(filpac.BadArchive):
        archive.extract("BAD", tmp_path)


def test_dry_run_and_bad_arguments(tmp_path):
    archive = filpac.open(build(GOOD))
    outcomes = archive.extractall(tmp_path / "none", dry_run=True)
    assert [o.event for o in outcomes] == ["written"] * 3
    assert not (tmp_path / "none").exists()
    with pytest.raises(ValueError):
        archive.extractall(tmp_path, policy="clobber")
    (tmp_path / "file").write_bytes(b"")
    with pytest.raises(filpac.FileError) as caught:
        archive.extractall(tmp_path / "file")
    assert caught.value.errno != 0


def test_extracting_from_a_file_object(tmp_path):
    import io

    archive = filpac.open(io.BytesIO(build(GOOD)))
    archive.extractall(tmp_path)
    assert tree(tmp_path) == {name.decode(): data for name, data in GOOD}
