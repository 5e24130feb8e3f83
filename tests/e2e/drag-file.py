#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Drags a file with the mouse (xdotool) from the drag source (DragSource.cpp) to a point of the screen, as a user
does from a file manager, and prints the drop's outcome: "copied" or "refused".

Usage: drag-file.py DRAG-SOURCE FILE X Y [--refusal-expected]
The drag source stays after this ends, until the target has asked for the files it took (or for a minute).
Each step waits for the drag source to report the one before (the press, the drag's start, the target taking the
files), each with a generous limit. A target that refuses the files never says so: with --refusal-expected the drop
follows once ACCEPT seconds have passed without its yes (a target that said yes later would pass unseen, one that
refuses is never failed by a slow machine). Exit 1, with what is missing on standard error, when a step did not happen.
"""
import queue
import subprocess
import sys
import threading
import time

ACCEPT = 5  # seconds a target may take to say it takes the files before the drop is made all the same
LIMIT = 60  # seconds for any step that must happen

drag_source, path, x, y = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
refusal_expected = "--refusal-expected" in sys.argv[5:]


def xdotool(*args):
    return subprocess.run(["xdotool", *map(str, args)], capture_output=True, text=True).stdout.strip()


source = subprocess.Popen([drag_source, path], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
said = queue.Queue()
threading.Thread(target=lambda: [said.put(line.strip()) for line in source.stdout], daemon=True).start()
heard = []


def hear(*steps, seconds=LIMIT, while_waiting=None):
    """The first of STEPS the drag source says within SECONDS, else None; WHILE_WAITING is done between looks."""
    end = time.monotonic() + seconds
    while not any(step in heard for step in steps):
        if time.monotonic() > end:
            return None
        try:
            heard.append(said.get(timeout=0.1))
            print(f"drag-file: the drag source says {heard[-1]}", file=sys.stderr, flush=True)
        except queue.Empty:
            if while_waiting:
                while_waiting()
    return next(step for step in steps if step in heard)


def give_up(what):
    print(f"drag-file: {what}; the drag source said {heard}", file=sys.stderr)
    sys.exit(1)


try:
    window = None
    end = time.monotonic() + LIMIT
    while not window and time.monotonic() < end:
        window = xdotool("search", "--onlyvisible", "--name", f"^drag-source {source.pid}$").split()
        time.sleep(0.1)
    if not window:
        give_up("the drag source's window did not appear")
    # Pressed in the middle of the window, wherever the window manager put it.
    xdotool("mousemove", "--window", window[0], 80, 50)
    xdotool("mousedown", 1)
    if not hear("pressed"):
        give_up("the drag source was not pressed")
    # Moved a little at a time until the drag starts.
    if not hear("dragging", while_waiting=lambda: xdotool("mousemove_relative", "--", -3, -3)):
        give_up("no drag started")
    # Across the screen to the target, through a few points on the way so that the drag meets the windows between.
    pointer = dict(line.split("=") for line in xdotool("getmouselocation", "--shell").splitlines())
    sx, sy = int(pointer["X"]), int(pointer["Y"])
    for f in (1, 2, 3, 4):
        xdotool("mousemove", sx + (x - sx) * f // 4, sy + (y - sy) * f // 4)
    # Moved on the spot until the target says it takes the files, so that it hears of the drag again.
    seconds = ACCEPT if refusal_expected else LIMIT
    jiggle = iter(((x + 1, y + 1), (x, y)) * (seconds * 100))
    hear("accepted", seconds=seconds, while_waiting=lambda: xdotool("mousemove", *next(jiggle, (x, y))))
    xdotool("mousemove", x, y)
    xdotool("mouseup", 1)
    outcome = hear("copied", "refused")
    if not outcome:
        give_up("the drop had no outcome")
    print(outcome)
except BaseException:
    source.kill()
    raise
# The drag source stays to answer the target, which may ask for the files after the drop, and then ends.
