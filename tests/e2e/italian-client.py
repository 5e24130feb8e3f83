#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Walks the running program's windows over AT-SPI and fails on visible English.

Every name and description the accessibility tree gives (windows, labels, buttons, menu items, column headers, list
items, the error box's text) is taken apart into words; a word of the list of common English words below is a fault
unless the whole text is one the program keeps as it always was (ALLOWED). Driven as a user would: xdotool for the
mouse and keyboard, the tree's actions for buttons. Usage: italian-client.py PROGRAM BUS-LAUNCHER ROOT DRAG-SOURCE
SCREENSHOTS. Exit 1 when a check failed.
"""
import atexit
import os
import re
import subprocess
import sys
import time

program, launcher, root, drag_source, shots = sys.argv[1:6]
failures = 0

# Texts shown as they always were: the windows' captions, the delete confirmation and the password dialog's caption
# of the data-access layer, the About window's credit (the word By and the author's name), and the engine's messages
# in the error box.
ALLOWED = {
    "About", "PennaDex Data Viewer", "Confirm", "Delete record?", "OK", "Cancel", "Enter password",
    "By the Pennadex authors",
    "Permission denied.", "Insufficient table rights for operation. Password required.",
}
ALLOWED_PATTERNS = [re.compile(r"File: \S.*")]  # the engine's line naming the file

# Common English words of user interfaces and messages; none of them is an Italian word (Italian borrows "file",
# "directory", "computer", "server", "record", "password", "e-mail", "fax", "pager", "ok" and "no", which are left
# out).
ENGLISH = set("""
    about above add added address after all already and another any are as at back before below but by can cancel
    cannot card cell changed choose close column columns connection contact contacts copy could create current cut
    date day delete deleted denied detail details do does done down each edit empty end enter error exists export
    failed field fields find first folder for found from go has have header help here hidden home how if import
    imported into is it its last left line list look modified more move name new next nothing not of on one only open
    operation or other parent paste permitted phone please previous print properties quit read recent redo refused
    remove rename replace retry right save search select show size skip skipped so some stop such table than
    that the there this to too try type undo unknown up user value values view want warning was what when where which
    will with without work write yes you your
""".split())

started = []


@atexit.register
def stop_started():
    for process in reversed(started):
        if process.poll() is None:
            process.terminate()
            process.wait(timeout=10)


def check(ok, what, detail=""):
    global failures
    if ok:
        print(f"ok: {what}")
    else:
        failures += 1
        print(f"FAIL: {what}" + (f": {detail}" if detail else ""))
    return ok


bus = subprocess.Popen([launcher, "--launch-immediately"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
started.append(bus)
for _ in range(200):
    reply = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/",
                            "org.freedesktop.DBus.NameHasOwner", "string:org.a11y.Bus"], capture_output=True, text=True)
    if "boolean true" in reply.stdout:
        break
    time.sleep(0.05)
else:
    print("FAIL: the accessibility bus did not start")
    sys.exit(1)

import pyatspi  # noqa: E402 (connects to the bus started above)

here = os.path.dirname(os.path.abspath(__file__))
from gi.repository import GLib  # noqa: E402

focused = []  # (role, name) of each focus event, in order


def on_focus(event):
    try:
        focused.append((event.source.getRoleName(), event.source.name))
    except Exception:  # the source may be gone already
        pass


pyatspi.Registry.registerEventListener(on_focus, "focus:")


def pump():
    context = GLib.MainContext.default()
    while context.pending():
        context.iteration(False)


def wait(probe, timeout=30.0):
    """The first true value PROBE returns within TIMEOUT seconds (events dispatched meanwhile), else None."""
    end = time.time() + timeout
    while True:
        pump()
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
    return [c for c in (acc.getChildAtIndex(i) for i in range(acc.childCount)) if c is not None]


def descendants(acc):
    for child in children(acc):
        yield child
        if child.getRoleName() != "table":  # a grid's cells hold contacts, not the program's words
            yield from descendants(child)


def find(acc, role, name=None, timeout=30.0):
    """The first descendant of ACC with ROLE (and NAME), else None. A tree that changes while it is walked (objects
    go as a window closes or rebuilds its widgets) is walked again, until one walk ends or TIMEOUT seconds pass."""
    end = time.time() + timeout
    while True:
        try:
            for node in descendants(acc):
                if node.getRoleName() == role and (name is None or node.name == name):
                    return node
            return None
        except GLib.GError:
            if time.time() > end:
                raise
            pump()
            time.sleep(0.05)


def windows(app, role=None, name=None):
    return [w for w in children(app) if (role is None or w.getRoleName() == role) and (name is None or w.name == name)
            and "showing" in states(w)]


def press(acc):
    action = acc.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    action.doAction(names.index("Press"))


def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True).stdout.strip()


def click(acc):
    x, y, w, h = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    xdotool("mousemove", "--sync", str(x + w // 2), str(y + h // 2), "click", "1")


def screenshot(name):
    subprocess.run(["import", "-window", "root", os.path.join(shots, name)], check=False)


def texts_of(acc):
    """The names and descriptions of ACC and what it holds, a table's column headers included."""
    found = []
    for node in [acc, *descendants(acc)]:
        if "showing" not in states(node) and node is not acc:
            continue
        found += [node.name, node.description]
        if node.getRoleName() == "table":
            try:
                table = node.queryTable()
                found += [table.getColumnHeader(c).name for c in range(table.nColumns)]
            except (NotImplementedError, AttributeError):
                pass
    return [t for t in found if t and t.strip()]


def is_path(text):
    """A file's or folder's path or name, as the file dialog lists them: data, not the program's words."""
    return text.startswith("/") or text in os.environ["HOME"].split("/")


def english_words(text):
    if is_path(text):
        return []
    if text in ALLOWED or any(p.fullmatch(text) for p in ALLOWED_PATTERNS):
        return []
    words = []
    for line in text.split("\n"):
        if line in ALLOWED or any(p.fullmatch(line) for p in ALLOWED_PATTERNS):
            continue
        line = re.sub(r"https?://\S+", "", line)  # an address is data, not the program's words
        words += [w for w in re.findall(r"[A-Za-z]+(?:'[a-z]+)?", line) if w.lower() in ENGLISH]
    return words


def check_italian(where, texts):
    english = [(t, english_words(t)) for t in texts]
    english = [(t, w) for t, w in english if w]
    check(texts and not english, f"{where}: no English among its {len(texts)} texts",
          "; ".join(f"{t!r} ({', '.join(w)})" for t, w in english) or "no text read")


def menu_items(keys):
    """The names of the items of the menu just opened, as a screen reader follows them: focus moved by KEYS."""
    del focused[:]
    for key in keys:
        xdotool("key", key)
    wait(lambda: len([f for f in focused if f[0] == "menu item"]) >= len(keys) - 1, 10)
    return [name.split("\t")[0] for role, name in focused if role == "menu item"]


class Program:
    def __init__(self, place):
        env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb")
        self.log = open(os.path.join(root, "pennadex.log"), "a")
        self.process = subprocess.Popen([program], cwd=os.path.join(root, place, "work"), env=env, stdout=self.log,
                                        stderr=self.log)
        started.append(self.process)
        self.app = wait(self.find_app)
        self.bar = wait(lambda: self.app and windows(self.app, "dialog", "Pennadex")[0])

    def find_app(self):
        for app in children(pyatspi.Registry.getDesktop(0)):
            if app.get_process_id() == self.process.pid:
                return app
        return None

    def activate_bar(self):
        ids = xdotool("search", "--all", "--onlyvisible", "--pid", str(self.process.pid), "--name", "^Pennadex$")
        if ids:
            xdotool("windowactivate", "--sync", ids.split()[0])

    def end(self):
        self.process.terminate()
        self.process.wait(timeout=10)
        self.log.close()


# --- The four-contact table: the search bar, a search, the list, their menus, the export, About, the import window.
p = Program("full")
if not check(p.bar is not None, "the program started and its search bar is on the accessibility bus"):
    sys.exit(1)
check_italian("the search bar", texts_of(p.bar))
box = find(p.bar, "text")
p.activate_bar()
wait(lambda: "focused" in states(box))
xdotool("type", "ros")
xdotool("key", "Return")
search = wait(lambda: windows(p.app, "frame", "PennaDex Data Viewer")[0])
check(search is not None, "Enter opened the search result")
if search is not None:
    check_italian("the search result", texts_of(search))

press(find(p.bar, "push button", "Lista"))
viewer = wait(lambda: [w for w in windows(p.app, "frame", "PennaDex Data Viewer") if w != search][0])
check(viewer is not None, "Lista opened the list")
grid = viewer and find(viewer, "table")
if viewer is not None:
    check_italian("the list", texts_of(viewer))

# The text box's context menu (the right button), with its word selected so that Taglia and Copia can act.
p.activate_bar()
click(box)
xdotool("key", "ctrl+a")
xdotool("click", "3")  # the right button, where the pointer is
items = menu_items(["Down"] * 8)
screenshot("text-box-menu.png")
xdotool("key", "Escape")
check({"Annulla", "Taglia", "Copia", "Elimina"} <= set(items), "the text box's context menu: Annulla, Taglia, Copia, ...",
      items)
check_italian("the text box's context menu", sorted(set(items)))

# The grid's context menu, then its first export: the file dialog, in the documents folder.
if grid is not None:
    table = grid.queryTable()
    click(table.getAccessibleAt(table.nRows - 1, 1))
    xdotool("key", "shift+F10")
    items = menu_items(["Down", "Down", "Down"])
    screenshot("grid-menu.png")
    check_italian("the grid's context menu", sorted(set(items)))
    xdotool("key", "Escape")
    xdotool("key", "shift+F10")
    menu_items(["Down"])
    xdotool("key", "Return")
    dialog = wait(lambda: windows(p.app, "dialog", "Esporta come vCard 3.0")[0])
    check(dialog is not None, "Esporta come vCard 3.0…: the save dialog opened")
    if dialog is not None:
        wait(lambda: find(dialog, "push button", "Salva"))
        screenshot("file-dialog.png")
        check_italian("the export's file dialog", texts_of(dialog))
        look_in = [t for t in texts_of(dialog) if "Documents" in t]
        check(look_in, "it opens in the documents folder", texts_of(dialog))
        # A name that is there already: the dialog asks before replacing it.
        existing = os.path.join(os.environ["HOME"], "Documents", "Contatti.vcf")
        open(existing, "w").close()
        xdotool("key", "ctrl+a")
        xdotool("type", existing)
        xdotool("key", "Return")
        question = wait(lambda: [w for w in windows(p.app) if w.getRoleName() in ("alert", "dialog")
                                 and w != dialog and find(w, "push button", "Sì")][0])
        check(question is not None, "a name already there: the dialog asks before replacing it")
        if question is not None:
            screenshot("replace-question.png")
            check_italian("the question before replacing a file", texts_of(question))
            press(find(question, "push button", "No"))
        wait(lambda: not [w for w in windows(p.app) if w.getRoleName() == "alert"])
        cancel = find(dialog, "push button", "Annulla")
        if cancel is not None:
            press(cancel)
        check(wait(lambda: not windows(p.app, "dialog", "Esporta come vCard 3.0")), "Annulla closed the dialog")

# About.
press(find(p.bar, "push button", "Informazioni su Pennadex"))
about = wait(lambda: windows(p.app, "dialog", "About")[0])
check(about is not None, "? opened About")
if about is not None:
    check_italian("About", texts_of(about))


def drag_file(path, target):
    """Drags PATH from the drag source onto the middle of TARGET with the mouse, as from a file manager."""
    x, y, w, h = target.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    drag = subprocess.run([sys.executable, os.path.join(here, "drag-file.py"), drag_source, path, str(x + w // 2),
                           str(y + h // 2)], capture_output=True, text=True)
    check(drag.stdout.strip() == "copied", f"{os.path.basename(path)} dragged onto the grid was taken",
          drag.stdout + drag.stderr)


# The import window of a file whose cards hold what the table has no place for.
if grid is not None:
    cards = os.path.join(root, "amici.vcf")
    with open(cards, "w") as out:
        out.write("BEGIN:VCARD\r\nVERSION:3.0\r\nN:Gialli;Carla;;;\r\nFN:Carla Gialli\r\n"
                  "ADR:;;Via Roma 1;Milano;;;\r\nTEL;TYPE=FAX:06 999\r\nEND:VCARD\r\n")
    drag_file(cards, grid)
    importing = wait(lambda: windows(p.app, "dialog", "Importa contatti")[0])
    check(importing is not None, "a dropped file opened Importa contatti")
    if importing is not None:
        wait(lambda: find(importing, "push button", "Aggiungi tutti"))
        warnings = find(importing, "list", "Avvisi")
        texts = texts_of(importing) + ([c.name for c in children(warnings)] if warnings else [])
        check(any("numero di fax" in t for t in texts), "its warnings are there", texts)
        check_italian("the import window", texts)
        press(find(importing, "push button", "Annulla"))
p.end()

# --- A folder where the table should be: the error box, the engine's lines with the system's error in Italian.
p = Program("broken")
check(p.bar is not None, "broken table: the program started")
if p.bar is not None:
    press(find(p.bar, "push button", "Lista"))
    error = wait(lambda: windows(p.app, "alert", "Pennadex")[0])
    check(error is not None, "the error box appeared")
    if error is not None:
        text = error.description
        check("È una directory" in text, "the system's error is in Italian", text)
        check_italian("the error box", texts_of(error))
        press(find(error, "push button", "OK"))
    p.end()

# --- A protected table: the password dialog.
if os.path.isdir(os.path.join(root, "locked")):
    p = Program("locked")
    press(find(p.bar, "push button", "Lista"))
    dialog = wait(lambda: windows(p.app, "dialog", "Enter password")[0])
    check(dialog is not None, "protected table: the password dialog")
    if dialog is not None:
        check_italian("the password dialog", texts_of(dialog))
        press(find(dialog, "push button", "Annulla"))
        error = wait(lambda: windows(p.app, "alert", "Pennadex")[0])
        if check(error is not None, "Annulla: the error box"):
            check_italian("the error box of a protected table", texts_of(error))
            press(find(error, "push button", "OK"))
    p.end()
else:
    print("note: no protected sample table; the password dialog was not walked")

# --- A table synchronised with an address book: the password asked at start, the status line, the conflicts.
with open(os.path.join(root, "sync-password")) as f:
    sync_password = f.read().rstrip("\n")


def give_sync_password(p, where):
    """Answers the synchronisation's password dialog as a user does, after reading it."""
    dialog = wait(lambda: windows(p.app, "dialog", "Password della sincronizzazione")[0], 60)
    if not check(dialog is not None, f"{where}: the synchronisation asks for the password"):
        return
    check_italian(f"{where}: the synchronisation's password dialog", texts_of(dialog))
    edit = find(dialog, "password text") or find(dialog, "text")
    wait(lambda: "focused" in states(edit), 10)
    xdotool("type", "--delay", "20", sync_password)
    xdotool("key", "Return")
    check(wait(lambda: not windows(p.app, "dialog", "Password della sincronizzazione"), 30),
          f"{where}: Return closed the dialog")


def status_line(viewer, probe):
    """The viewer's status line once PROBE takes its text, else None."""
    def read():
        line = find(viewer, "label", "Stato della sincronizzazione")
        text = line and line.description
        return text if text and probe(text) else None
    return wait(read, 60)


p = Program("synced")
check(p.bar is not None, "synchronised table: the program started")
if p.bar is not None:
    give_sync_password(p, "start")
    press(find(p.bar, "push button", "Lista"))
    viewer = wait(lambda: windows(p.app, "frame", "PennaDex Data Viewer")[0])
    if check(viewer is not None, "Lista opened the list of the synchronised table"):
        text = status_line(viewer, lambda t: "conflitto" in t)
        check(text and text.startswith("Sincronizzazione riuscita alle "), "the status line says a conflict is left",
              str(text))
        screenshot("sync-status-conflict.png")
        check_italian("the list with the synchronisation's status line", texts_of(viewer))
        settle = find(viewer, "push button", "Risolvi i conflitti")
        if check(settle is not None, "the list offers to settle the conflict"):
            press(settle)
            conflicts = wait(lambda: windows(p.app, "dialog", "Conflitti di sincronizzazione")[0])
            if check(conflicts is not None, "Risolvi i conflitti… opened the conflicts' dialog"):
                wait(lambda: find(conflicts, "push button", "Decidi dopo"))
                screenshot("conflicts-dialog.png")
                texts = texts_of(conflicts)
                check(any("Rossi" in t for t in texts), "the dialog names the contact", texts)
                check_italian("the conflicts' dialog", texts)
                press(find(conflicts, "push button", "Decidi dopo"))
                check(wait(lambda: not windows(p.app, "dialog", "Conflitti di sincronizzazione")),
                      "Decidi dopo closed the dialog")
    p.end()

    # The server gone: the next start's synchronisation fails, and says so in Italian.
    with open(os.path.join(root, "radicale.pid")) as f:
        server_pid = int(f.read())
    os.kill(server_pid, 15)
    wait(lambda: not os.path.exists(f"/proc/{server_pid}") or
         open(f"/proc/{server_pid}/stat").read().split()[2] == "Z", 30)
    p = Program("synced")
    give_sync_password(p, "server gone")
    press(find(p.bar, "push button", "Lista"))
    viewer = wait(lambda: windows(p.app, "frame", "PennaDex Data Viewer")[0])
    if check(viewer is not None, "server gone: Lista opened the list"):
        text = status_line(viewer, lambda t: t.startswith("Sincronizzazione non riuscita"))
        check(text and "Connessione rifiutata" in text and "nuovo tentativo alle" in text,
              "the status line says the synchronisation failed, and why", str(text))
        screenshot("sync-status-failed.png")
        check_italian("the list with a failed synchronisation", texts_of(viewer))
    p.end()

if failures:
    print(f"{failures} check(s) failed")
    sys.exit(1)
print("all checks passed")
