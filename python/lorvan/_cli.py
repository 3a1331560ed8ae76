"""What lorvan-spectrogram and lorvan-batch share: option types, messages and atomic outputs."""

import argparse
import os
import tempfile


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


def ssrc(text):
    try:
        value = int(text, 16) if text.lower().startswith("0x") else int(text, 10)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not an SSRC") from None
    if not 0 <= value <= 0xFFFFFFFF:
        raise argparse.ArgumentTypeError(f"{text!r} is not an SSRC")
    return value


def reason(error):
    """An error in words: an OSError's own reason (the caller names the file), else its message."""
    return error.strerror if isinstance(error, OSError) and error.strerror else str(error)


def write_atomically(path, write, mode="wb"):
    """Calls write(file) on a temporary file beside `path`, then syncs it and renames it over `path`:
    `path` is never seen half-written, and on failure an earlier file of that name stays as it was."""
    folder = os.path.dirname(os.path.abspath(path))
    fd, temp = tempfile.mkstemp(prefix="." + os.path.basename(path) + ".", dir=folder)
    try:
        with os.fdopen(fd, mode, **({} if "b" in mode else {"newline": ""})) as f:
            write(f)
            f.flush()
            os.fsync(f.fileno())
        mask = os.umask(0)
        os.umask(mask)
        os.chmod(temp, 0o666 & ~mask)
        os.replace(temp, path)
    except BaseException:
        os.unlink(temp)
        raise
