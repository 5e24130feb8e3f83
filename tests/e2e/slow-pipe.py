#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Feeds a named pipe as a slow network share gives a long file, so that a test can stop a reading that it knows is
still going on, however fast the machine reads: the reading ends only when this feed ends.

Usage: slow-pipe.py PIPE FIRST REPEATED [--lines-per-piece N] [--limit SECONDS]
PIPE is a named pipe (mkfifo) that the program under test opens as a contact file. Its reader gets FIRST, then
REPEATED again and again, a piece of N lines (default 2000) at a time with a short pause between pieces, until the
reader closes the pipe (the reading was stopped) or LIMIT seconds (default 300) have passed; then the pipe ends.

The import opens a file twice: first for its first 64 KiB, to tell the file's kind, then from the start to read it
all. So the first opening is given exactly the first 64 KiB and, once it has read them, the second is given the
whole from the start. Nothing is written while no one has the pipe open: a piece that meets the closed first
opening is written again for the second.
"""
import argparse
import errno
import fcntl
import os
import select
import struct
import sys
import termios
import time

START_BYTES = 64 * 1024  # what the import reads to tell a file's kind

parser = argparse.ArgumentParser()
parser.add_argument("pipe")
parser.add_argument("first")
parser.add_argument("repeated")
parser.add_argument("--lines-per-piece", type=int, default=2000)
parser.add_argument("--limit", type=float, default=300)
arguments = parser.parse_args()
deadline = time.monotonic() + arguments.limit

with open(arguments.first, "rb") as f:
    first = f.read()
with open(arguments.repeated, "rb") as f:
    lines = f.read().splitlines(keepends=True)
if not lines:
    sys.exit("slow-pipe: the repeated file is empty")
pieces = [b"".join(lines[i:i + arguments.lines_per_piece]) for i in range(0, len(lines), arguments.lines_per_piece)]


def stream():
    """FIRST, then REPEATED for ever, a piece at a time."""
    yield first
    while True:
        yield from pieces


def wait_a_little(seconds=0.02):
    """A pause between two looks at the pipe, or two pieces; no outcome depends on its length."""
    time.sleep(seconds)
    if time.monotonic() > deadline:
        sys.exit(0)  # closing the pipe ends the reading


def unread(fd):
    """The bytes written into the pipe that no reader has taken yet."""
    return struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0\0\0\0"))[0]


def has_reader(fd):
    """Whether someone has the pipe open for reading (Linux sets POLLERR on a pipe's writing end that has none)."""
    poll = select.poll()
    poll.register(fd, select.POLLOUT)
    return not any(events & select.POLLERR for _, events in poll.poll(0))


def write(fd, data):
    """Writes DATA as the reader takes it; the number of bytes written when no one has the pipe open any more."""
    done = 0
    while done < len(data):
        try:
            done += os.write(fd, data[done:])
        except BlockingIOError:  # the pipe is full: the reader has not taken what it holds yet
            wait_a_little()
        except BrokenPipeError:
            return done
    return done


# The writing end, once the first reader has opened the pipe; it is opened, and written, without blocking, so that
# the limit holds whatever the reader does.
while True:
    try:
        fd = os.open(arguments.pipe, os.O_WRONLY | os.O_NONBLOCK)
        break
    except OSError as error:
        if error.errno != errno.ENXIO:  # ENXIO: no reader yet
            raise
    wait_a_little()

# The first opening: the first 64 KiB, and nothing more until it has read them.
start = b""
for piece in stream():
    start += piece
    if len(start) >= START_BYTES:
        break
start = start[:START_BYTES]
if write(fd, start) < len(start):
    sys.exit("slow-pipe: the first opening closed the pipe before it had read 64 KiB")
while unread(fd) > 0:
    wait_a_little()

# The second opening: everything from the start. What is written while the first opening is still open but done
# stays in the pipe for the second.
written = 0  # bytes written for the second opening
for piece in stream():
    while piece:
        count = write(fd, piece)
        written += count
        piece = piece[count:]
        if piece:
            # No one has the pipe open. Before the second opening has taken anything, it is still to come: wait for
            # it. After, it has closed the pipe: the reading was stopped.
            if written > unread(fd):
                sys.exit(0)
            while not has_reader(fd):
                wait_a_little()
    wait_a_little(0.05)  # a piece at a time, as a slow share gives them
