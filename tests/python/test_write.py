"""The package's writers, lorvan.write_wav and write_wavs (C++) and the tools' write_atomically (Python):
threads creating files, symbolic links, another user's file, and a tool stopped while it writes."""

import os
import signal
import subprocess
import sys
import textwrap
import threading

import numpy as np
import pytest

import lorvan
from lorvan import _cli

SAMPLES = np.arange(-1200, 1200, 10, dtype=np.int16)


def write_wav(path):
    lorvan.write_wav(path, SAMPLES)


def write_text(path):
    _cli.write_atomically(path, lambda f: f.write("written"), "w")


def write_wavs(path):
    # Through the all-or-none writer: finished, then renamed.
    lorvan.write_wavs([(path, SAMPLES)])


WRITERS = {"write_wav": write_wav, "write_wavs": write_wavs, "write_atomically": write_text}


def written(path):
    """What a writer of WRITERS left at path, by its content."""
    data = open(path, "rb").read()
    return data == b"written" or (data[:4] == b"RIFF" and len(data) == 44 + 2 * len(SAMPLES))


@pytest.fixture
def umask_027():
    old = os.umask(0o027)
    yield
    os.umask(old)


def listing(folder):
    return sorted(os.listdir(folder))


@pytest.mark.parametrize("writer", WRITERS)
def test_threads_writing_files_leave_the_umask_alone(writer, tmp_path, umask_027):
    # Every new file gets 0666 less the umask, whatever the other threads do, and bystander threads
    # creating files of their own never see the umask changed under them.
    write = WRITERS[writer]
    errors, wrong_bystander, made = [], [], [0]
    stop = threading.Event()

    def bystander(n):
        path = tmp_path / f".bystander{n}"
        while not stop.is_set():
            fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666)
            if os.fstat(fd).st_mode & 0o7777 != 0o640:
                wrong_bystander.append(oct(os.fstat(fd).st_mode))
            os.close(fd)
            os.unlink(path)
            made[0] += 1

    def work(t):
        try:
            for i in range(150):
                write(tmp_path / f"{t}-{i}.out")
        except Exception as e:  # reported below
            errors.append(e)

    bystanders = [threading.Thread(target=bystander, args=(n,)) for n in range(2)]
    workers = [threading.Thread(target=work, args=(t,)) for t in range(8)]
    for t in bystanders + workers:
        t.start()
    for t in workers:
        t.join()
    stop.set()
    for t in bystanders:
        t.join()
    assert errors == []
    assert made[0] > 0 and wrong_bystander == []
    assert os.umask(0o027) == 0o027
    names = listing(tmp_path)
    assert len(names) == 8 * 150  # no temporary file left
    assert {oct(os.stat(tmp_path / n).st_mode & 0o7777) for n in names} == {oct(0o640)}


LINK_CASES = {
    # what is there: (links to make, file to make first with its mode), then the file that must be
    # written and the mode it must have (new: 0666 less the umask 027)
    "a link to a file keeps its mode": ([("out", "real")], ("real", 0o600), "real", 0o600),
    "a dangling link makes its target": ([("out", "notyet")], None, "notyet", 0o640),
    "a chain into folders, the last dangling": ([("out", "a/first"), ("a/first", "b/second"),
                                                 ("a/b/second", "../../end")], None, "end", 0o640),
}


@pytest.mark.parametrize("writer", WRITERS)
@pytest.mark.parametrize("case", LINK_CASES)
def test_writes_through_symbolic_links_which_stay(writer, case, tmp_path, umask_027):
    links, existing, holder, mode = LINK_CASES[case]
    (tmp_path / "a" / "b").mkdir(parents=True)
    if existing:
        (tmp_path / existing[0]).write_text("earlier")
        os.chmod(tmp_path / existing[0], existing[1])
    for link, target in links:
        os.symlink(target, tmp_path / link)
    WRITERS[writer](str(tmp_path / "out"))
    for link, target in links:
        assert os.readlink(tmp_path / link) == target
    assert not os.path.islink(tmp_path / holder)
    assert written(tmp_path / holder)
    assert os.stat(tmp_path / holder).st_mode & 0o7777 == mode
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted({"a", "out", holder})


@pytest.mark.parametrize("writer", WRITERS)
def test_a_loop_of_links_is_refused(writer, tmp_path):
    os.symlink("b", tmp_path / "a")
    os.symlink("a", tmp_path / "b")
    with pytest.raises(OSError, match="[Tt]oo many levels of symbolic links"):
        WRITERS[writer](str(tmp_path / "a"))
    assert listing(tmp_path) == ["a", "b"]


@pytest.mark.skipif(os.geteuid() != 0, reason="only root may give a file to another user")
@pytest.mark.parametrize("writer", WRITERS)
def test_replacing_another_users_file_keeps_its_owner_and_mode(writer, tmp_path):
    path = tmp_path / "theirs"
    path.write_text("earlier")
    os.chown(path, 65534, 65534)
    os.chmod(path, 0o604)
    WRITERS[writer](str(path))
    st = os.stat(path)
    assert (st.st_uid, st.st_gid, st.st_mode & 0o7777) == (65534, 65534, 0o604)
    assert written(path)


# A tool (under _cli.run, as the launchers run them) that stops inside its write.
STOPPED_TOOL = textwrap.dedent("""
    import sys, time
    from lorvan import _cli

    def slow(f):
        f.write(b"part of it")
        f.flush()
        print("writing", flush=True)
        time.sleep(60)

    def main(argv):
        _cli.write_atomically(sys.argv[1], slow)
        return 0

    sys.exit(_cli.run(main))
""")


@pytest.mark.parametrize("signum", [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGKILL])
def test_a_tool_stopped_mid_write_leaves_only_what_was_there(signum, tmp_path):
    (tmp_path / "out.png").write_text("earlier")
    before = listing(tmp_path)
    # The child starts with the signals at their defaults, as from a shell.
    child = subprocess.Popen([sys.executable, "-c", STOPPED_TOOL, str(tmp_path / "out.png")], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, restore_signals=True,
                             preexec_fn=lambda: [signal.signal(s, signal.SIG_DFL)
                                                 for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)])
    try:
        assert child.stdout.readline() == "writing\n"
        assert any(n.startswith(".out.png.") for n in listing(tmp_path))
        child.send_signal(signum)
        _, err = child.communicate(timeout=30)
    finally:
        child.kill()
    assert child.returncode == -signum, err
    assert err == ""
    if signum == signal.SIGKILL:
        # Nothing runs after SIGKILL: the hidden temporary file stays beside the output, which is intact.
        left = [n for n in listing(tmp_path) if n not in before]
        assert len(left) == 1 and left[0].startswith(".out.png."), left
        os.remove(tmp_path / left[0])
    assert listing(tmp_path) == before
    assert (tmp_path / "out.png").read_text() == "earlier"
