"""What lorvan-spectrogram and lorvan-batch share: option types, messages, atomic outputs and signals."""

import argparse
import errno
import os
import secrets
import signal
import sys
import stat


def payload_type(text):
    value = int(text)
    if not 0 <= value <= 127:
        raise argparse.ArgumentTypeError(f"{text} is not a payload type (0 to 127)")
    return value


def positive(text):
    value = int(text)
    if value < 1:
        raise argparse.ArgumentTypeError(f"{text} is not a positive number")
    return value


def hours(text):
    # lorvan-decode's --max-hours, in its words.
    try:
        value = float(text)
    except ValueError:
        value = 0.0
    if not 0 < value <= 10000:
        raise argparse.ArgumentTypeError(f"\"{text}\" is not a number of hours above 0, at most 10000 hours")
    return value


def ssrc(text):
    # lorvan-decode's own reading of --ssrc.
    from . import _lorvan

    try:
        return _lorvan._parse_ssrc(text)
    except ValueError as e:
        raise argparse.ArgumentTypeError(str(e)) from None


def counted(n, singular, plural=None):
    """'1 frame', '2 frames'."""
    return f"{n} {singular if n == 1 else plural or singular + 's'}"


def read_standard_input(limit):
    """Standard input's bytes, up to `limit` + 1 (the caller refuses more); not from a terminal."""
    if sys.stdin.isatty():
        raise ValueError("is a terminal; pipe the input in or name a file")
    return sys.stdin.buffer.read(limit + 1)


def write_output(path, write, mode="wb"):
    """write(file) into `path` as write_atomically does, or into standard output for "-" (not a terminal)."""
    if path != "-":
        write_atomically(path, write, mode)
        return
    if sys.stdout.isatty():
        raise ValueError("is a terminal; redirect it to a file or a pipe")
    out = sys.stdout.buffer if "b" in mode else sys.stdout
    write(out)
    out.flush()


def reason(error):
    """An error in words: an OSError's own reason (the caller names the file), else its message, with the
    tools' option where the library names its argument."""
    if isinstance(error, OSError) and error.strerror:
        return error.strerror
    return str(error).replace("raise the bound with max_hours=", "raise the bound with --max-hours")


def follow_links(path):
    """The file a chain of symbolic links ends at (a dangling link's target, which need not exist); `path`
    itself when it is no link."""
    for _ in range(40):
        if not os.path.islink(path):
            return path
        path = os.path.join(os.path.dirname(path), os.readlink(path))
    raise OSError(errno.ELOOP, os.strerror(errno.ELOOP), path)


def _sync_folder(folder):
    try:
        fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    except OSError:
        return
    try:
        os.fsync(fd)  # best effort: some file systems cannot sync a folder
    except OSError:
        pass
    finally:
        os.close(fd)


def write_atomically(path, write, mode="wb"):
    """Calls write(file) on a temporary file beside `path`, then syncs it, renames it over `path` and
    syncs the folder: `path` is never seen half-written, and on failure (or SIGINT, or SIGTERM and SIGHUP
    under run()) an earlier file of that name stays as it was. A symbolic link stays and its target is
    written; a replaced file keeps its mode and, where the process may give it (as root), its owner; a new
    one gets the mode the umask gives. A device or a pipe is written in place."""
    target = follow_links(os.fspath(path))
    text = {} if "b" in mode else {"newline": ""}
    try:
        old = os.stat(target)
    except FileNotFoundError:
        old = None
    if old is not None and stat.S_ISDIR(old.st_mode):
        raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), os.fspath(path))
    if old is not None and not stat.S_ISREG(old.st_mode):
        with open(target, mode, **text) as f:
            write(f)
        return
    if old is not None and not os.access(target, os.W_OK):
        # Renaming over it would succeed; writing into it would not, so neither do we.
        raise PermissionError(errno.EACCES, os.strerror(errno.EACCES), os.fspath(path))
    folder, base = os.path.split(os.path.abspath(target))
    # Created with 0666, which the kernel masks with the umask: the process
    # umask is never read or changed (other threads may be creating files).
    fd, temp = -1, None
    try:
        for _ in range(100):
            name = os.path.join(folder, f".{base[:200]}.{secrets.token_hex(3)}")
            try:
                fd = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o666)
                temp = name
                break
            except FileExistsError:
                continue
        else:
            raise FileExistsError(errno.EEXIST, "no free temporary name", folder)
        if old is not None:
            mine = os.fstat(fd)
            if (mine.st_uid, mine.st_gid) != (old.st_uid, old.st_gid):
                try:
                    os.fchown(fd, old.st_uid, old.st_gid)
                except PermissionError:
                    try:
                        os.fchown(fd, -1, old.st_gid)  # the group alone, where we are in it
                    except PermissionError:
                        pass
            os.fchmod(fd, stat.S_IMODE(old.st_mode))  # after the owner: a change of owner clears set-ID bits
        with os.fdopen(fd, mode, **text) as f:
            fd = -1
            write(f)
            f.flush()
            os.fsync(f.fileno())
        os.replace(temp, target)
        temp = None
    except BaseException:
        if fd >= 0:
            os.close(fd)
        if temp is not None:
            os.unlink(temp)
        raise
    _sync_folder(folder)


class Terminated(BaseException):
    """SIGTERM or SIGHUP, raised in the main thread so that the code it stops cleans up after itself."""

    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum


def _terminated(signum, frame):
    raise Terminated(signum)


def die_of(signum):
    """Ends the process by signal `signum` at its default action, so that the parent sees it."""
    signal.signal(signum, signal.SIG_DFL)
    os.kill(os.getpid(), signum)
    signal.pthread_sigmask(signal.SIG_UNBLOCK, [signum])
    os._exit(128 + signum)  # not reached


def run(main, argv=None):
    """Runs a tool's main(argv) with SIGTERM and SIGHUP raising Terminated, as SIGINT raises
    KeyboardInterrupt: either unwinds through the writers, which remove their temporary files, and the
    process then dies of the signal. Returns main's exit status."""
    for signum in (signal.SIGTERM, signal.SIGHUP):
        if signal.getsignal(signum) == signal.SIG_DFL:
            signal.signal(signum, _terminated)
    try:
        return main(argv)
    except Terminated as e:
        die_of(e.signum)
    except KeyboardInterrupt:
        die_of(signal.SIGINT)
