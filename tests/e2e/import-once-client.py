#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Two copies of the program on one table, each given a file to import and its choice pressed twice: a double click
with the mouse on "Aggiungi tutti" in the first, Enter twice in the second. pennadex-db then finds each contact of
the files in the table once.

Runs inside a private D-Bus session (dbus-run-session) on an X display with a window manager, and starts the
accessibility bus itself, through which it finds the windows and where their buttons are; the input is xdotool's.
Usage: import-once-client.py PROGRAM HELPER PENNADEX-DB DRAG-SOURCE BUS-LAUNCHER ROOT SCREENSHOT-DIR
ROOT holds work/ (the programs' directory) and Pennadex/PennadexParadox.DB. Exit 1 when a check failed.
"""
import atexit
import collections
import os
import shutil
import subprocess
import sys
import time

program, helper, tool, drag_source, launcher, root, shots = sys.argv[1:8]
table_file = os.path.join(root, "Pennadex", "PennadexParadox.DB")

failures = 0


def check(ok, what, detail=""):
    global failures
    if ok:
        print(f"ok: {what}")
    else:
        failures += 1
        print(f"FAIL: {what}" + (f": {detail}" if detail else ""))
    return ok


# What this client started ends with it, also when a check raises.
started = []


@atexit.register
def stop_started():
    for process in reversed(started):
        if process.poll() is None:
            process.terminate()
            process.wait(timeout=10)


bus = subprocess.Popen([launcher, "--launch-immediately"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
started.append(bus)
for _ in range(100):
    reply = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/",
                            "org.freedesktop.DBus.NameHasOwner", "string:org.a11y.Bus"], capture_output=True, text=True)
    if "boolean true" in reply.stdout:
        break
    time.sleep(0.1)
else:
    print("FAIL: the accessibility bus did not start")
    sys.exit(1)

import pyatspi  # noqa: E402 (connects to the bus started above)

here = os.path.dirname(os.path.abspath(__file__))
from gi.repository import GLib  # noqa: E402


def wait(probe, timeout=20.0):
    """The first true value PROBE returns within TIMEOUT seconds (events dispatched meanwhile), else None."""
    end = time.time() + timeout
    while True:
        context = GLib.MainContext.default()
        while context.pending():
            context.iteration(False)
        try:
            value = probe()
        except Exception:  # objects come and go while windows open and close
            value = None
        if value or time.time() > end:
            return value
        time.sleep(0.05)


def states(acc):
    return {pyatspi.stateToString(s) for s in acc.getState().getStates()}


def children(acc):
    return [acc.getChildAtIndex(i) for i in range(acc.childCount)]


def find(acc, role, name):
    for child in children(acc):
        if child is None:
            continue
        if child.getRoleName() == role and child.name == name:
            return child
        if child.getRoleName() != "table":
            found = find(child, role, name)
            if found is not None:
                return found
    return None


def windows(app, role, name):
    return [w for w in children(app) if w is not None and w.getRoleName() == role and w.name == name
            and "showing" in states(w)]


def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True).stdout.strip()


def centre(acc):
    x, y, w, h = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return x + w // 2, y + h // 2


def press(acc):
    action = acc.queryAction()
    action.doAction([action.getName(i) for i in range(action.nActions)].index("Press"))


def activate(pid, title):
    ids = xdotool("search", "--all", "--onlyvisible", "--pid", str(pid), "--name", f"^{title}$").split()
    if ids:
        xdotool("windowactivate", "--sync", ids[0])
    return bool(ids)


def place(pid, title, x, y):
    """Moves the window of process PID titled TITLE to X,Y on the screen."""
    ids = xdotool("search", "--all", "--onlyvisible", "--pid", str(pid), "--name", f"^{title}$").split()
    for window in ids:
        xdotool("windowmove", "--sync", window, str(x), str(y))
    return bool(ids)


def shot(name):
    if shutil.which("import"):
        subprocess.run(["import", "-window", "root", os.path.join(shots, name + ".png")], capture_output=True)
    else:
        print(f"note: no screenshot {name} (ImageMagick's import is missing)")


def contacts():
    """Every record of the table, as pennadex-db exports it, counted."""
    out = subprocess.run([tool, "export", "--format", "tsv", table_file], capture_output=True, text=True, check=True)
    return collections.Counter(out.stdout.splitlines()[1:])


def record_count():
    out = subprocess.run([tool, "info", table_file], capture_output=True, text=True, check=True).stdout
    return int(next(line.split()[1] for line in out.splitlines() if line.startswith("Records:")))


class Program:
    """The program started in ROOT/work with the accessibility bridge on, its search bar and its list viewer."""

    def __init__(self):
        env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb")
        self.log = open(os.path.join(root, "pennadex.log"), "a")
        self.process = subprocess.Popen([program], cwd=os.path.join(root, "work"), env=env, stdout=self.log,
                                        stderr=self.log)
        started.append(self.process)
        self.app = wait(self.find_app)
        bar = self.app and wait(lambda: windows(self.app, "dialog", "Pennadex")[0])
        self.viewer = None
        if bar is not None:
            press(find(bar, "push button", "Lista"))
            self.viewer = wait(lambda: windows(self.app, "frame", "PennaDex Data Viewer")[0])
        self.grid = self.viewer and wait(lambda: find(self.viewer, "table", "Contatti"))

    def find_app(self):
        for app in children(pyatspi.Registry.getDesktop(0)):
            if app is not None and app.get_process_id() == self.process.pid:
                return app
        return None

    def dialog(self):
        return wait(lambda: windows(self.app, "dialog", "Importa contatti")[0])


def drag_file(path, target):
    """Drags PATH from the drag source onto the middle of TARGET with the mouse, as from a file manager; returns the
    drop's outcome ("copied" or "refused"), or what went wrong."""
    tx, ty = centre(target)
    drag = subprocess.run([sys.executable, os.path.join(here, "drag-file.py"), drag_source, path, str(tx), str(ty)],
                          capture_output=True, text=True)
    return drag.stdout.strip() or drag.stderr.strip() or "no answer"


def description_is(acc, text):
    return acc.description == text


def end_shown(p, title):
    """The import window of P titled TITLE, on screen, as xdotool sees it."""
    return xdotool("search", "--all", "--onlyvisible", "--pid", str(p.process.pid), "--name", f"^{title}$")


before = contacts()
a = Program()
b = Program()
if not check(a.grid is not None and b.grid is not None, "two copies of the program, each with a list viewer"):
    sys.exit(1)
# Side by side, so that each drop reaches the copy it is meant for: the viewers one above the other on the left,
# the search bars on the right, away from the drag source at the bottom right.
for p, top in ((a, 0), (b, 520)):
    check(place(p.process.pid, "PennaDex Data Viewer", 0, top) and place(p.process.pid, "Pennadex", 900, top + 100),
          f"the windows of the copy {p.process.pid} moved")
wait(lambda: all(abs(centre(p.grid)[1] - (top + 250)) < 200 for p, top in ((a, 0), (b, 520))))

# --- The first copy: 50,000 new contacts dragged onto its viewer, "Aggiungi tutti" double-clicked with the mouse.
# (As many as that so that, where a second click could start the import again, the first would still be running.)
thousands = os.path.join(root, "cinquantamila.csv")
added = [f"Nome{i}\tCognome{i}\t06{i}\t\t\tuna nota\t" for i in range(1, 50001)]
with open(thousands, "w") as out:
    out.write("Nome,Cognome,Telefono,TelefonoCell,e-mail,Note,TelefonoAltro\r\n")
    out.write("".join(f"Nome{i},Cognome{i},06{i},,,una nota,\r\n" for i in range(1, 50001)))
activate(a.process.pid, "PennaDex Data Viewer")
outcome = drag_file(thousands, a.grid)
check(outcome == "copied", "the first copy's viewer took the dragged file", outcome)

dialog = a.dialog()
if check(dialog is not None, "its import window opened"):
    check(wait(lambda: description_is(dialog, "Saranno aggiunti 50.000 contatti.")), "it tells what it adds",
          dialog.description)
    button = find(dialog, "push button", "Aggiungi tutti")
    check(button is not None and "focused" in states(button), "Aggiungi tutti has the focus: nothing is there yet")
    shot("20-choice")
    x, y = centre(button)
    xdotool("mousemove", str(x), str(y))
    xdotool("click", "--repeat", "2", "--delay", "80", "1")
    check(wait(lambda: description_is(dialog, "Aggiunti 50.000 contatti"), 60), "the window says what it did",
          dialog.description)
    check(wait(lambda: end_shown(a, "Importazione conclusa")), "its title says the import is over")
    shot("21-closing-word")
    close = find(dialog, "push button", "Chiudi")
    check(close is not None and "focused" in states(close), "its Chiudi has the focus")
    activate(a.process.pid, "Importazione conclusa")
    xdotool("key", "Return")
    check(wait(lambda: not windows(a.app, "dialog", "Importa contatti")), "Enter closed it")
now = contacts()
check(record_count() == sum(before.values()) + 50000, "pennadex-db info counts the file's 50,000 contacts once",
      f"{record_count()} records")
check(all(now[row] == 1 for row in added) and now - collections.Counter(added) == before,
      "each contact of the file is in the table once, beside those that were there",
      [row for row in added if now[row] != 1][:5])

# --- The second copy, with the first still open on the table: a file of two new contacts and one already there,
# and Enter twice, which takes "Aggiungi solo i nuovi" once.
before = contacts()
mixed = os.path.join(root, "misti.csv")
with open(mixed, "w") as out:
    out.write("Nome,Cognome,Telefono,TelefonoCell,e-mail,Note,TelefonoAltro\r\n"
              "Mario,Rossi,0612345,3331234567,mario@example.org,,\r\n"
              "Gino,Neri,0600,,,,\r\nLia,Bo,0601,,,,\r\n")
activate(b.process.pid, "PennaDex Data Viewer")
outcome = drag_file(mixed, b.grid)
check(outcome == "copied", "the second copy's viewer took the dragged file", outcome)
dialog = b.dialog()
if check(dialog is not None, "its import window opened"):
    check(wait(lambda: description_is(dialog, "Saranno aggiunti 3 contatti. Di questi, 1 è già presente nella "
                                              "rubrica.")), "it tells what it adds", dialog.description)
    button = find(dialog, "push button", "Aggiungi solo i nuovi")
    check(button is not None and "focused" in states(button), "Aggiungi solo i nuovi has the focus")
    shot("22-second-copy-duplicate")
    activate(b.process.pid, "Importa contatti")
    xdotool("key", "--delay", "30", "Return", "Return")
    # The second Enter finds the choice taken, or, when the import was quicker than the key, the window's Chiudi.
    check(wait(lambda: not windows(b.app, "dialog", "Importa contatti")
               or description_is(dialog, "Aggiunti 2 contatti, 1 già presente lasciato fuori"), 60),
          "the import ended, adding the two new contacts", dialog.description)
    if windows(b.app, "dialog", "Importa contatti"):
        shot("23-second-copy-word")
        activate(b.process.pid, "Importazione conclusa")
        xdotool("key", "Return")
        check(wait(lambda: not windows(b.app, "dialog", "Importa contatti")), "Enter closed it")
now = contacts()
new = ["Gino\tNeri\t0600\t\t\t\t", "Lia\tBo\t0601\t\t\t\t"]
check(now - collections.Counter(new) == before and all(now[row] == 1 for row in new),
      "the two new contacts are in the table once, and nothing else was added", now - before)

for p in (a, b):
    p.process.terminate()
    p.process.wait(timeout=10)
if failures:
    print(f"{failures} check(s) failed")
    sys.exit(1)
print("all checks passed")
