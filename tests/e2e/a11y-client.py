#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Reads the running program's accessibility tree over AT-SPI, as a screen reader or an automation tool does, and
drives it through the same tree (actions), the mouse and the keyboard (xdotool).

Runs inside a private D-Bus session (dbus-run-session) on an X display with a window manager, and starts the
accessibility bus itself. Usage: a11y-client.py PROGRAM HELPER PENNADEX-DB BUS-LAUNCHER ROOT [DRAG-SOURCE]
ROOT holds full/, empty/ and optionally locked/, each with work/ (the program's directory) and
Pennadex/PennadexParadox.DB. HELPER prints a table's records (e2e-contact-table dump). Exit 1 when a check failed.
"""
import atexit
import os
import subprocess
import sys
import time

program, helper, tool, launcher, root = sys.argv[1:6]
drag_source = sys.argv[6] if len(sys.argv) > 6 else None
here = os.path.dirname(os.path.realpath(__file__))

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


# The accessibility bus of this session, before the client library connects to it.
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
from gi.repository import GLib  # noqa: E402

events = []


def record(event):
    try:
        events.append((event.type, event.source.getRoleName(), event.source.name))
    except Exception as error:  # the source may be gone already
        events.append((event.type, "", str(error)))


pyatspi.Registry.registerEventListener(record, "focus:", "object:property-change:accessible-name",
                                       "object:property-change:accessible-description")


def pump():
    context = GLib.MainContext.default()
    while context.pending():
        context.iteration(False)


def wait(probe, timeout=10.0):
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
    return [acc.getChildAtIndex(i) for i in range(acc.childCount)]


def descendants(acc):
    for child in children(acc):
        if child is None:
            continue
        yield child
        if child.getRoleName() != "table":  # a table's children are its cells, read through its table interface
            yield from descendants(child)


def find(acc, role, name=None):
    for node in descendants(acc):
        if node.getRoleName() == role and (name is None or node.name == name):
            return node
    return None


def windows(app, role, name):
    return [w for w in children(app) if w is not None and w.getRoleName() == role and w.name == name
            and "showing" in states(w)]


def press(acc):
    """Presses a button through its action, as automation does; a disabled button offers none."""
    action = acc.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    if "Press" not in names:
        check(False, f"'{acc.name}' can be pressed", f"its actions: {names}")
        return
    action.doAction(names.index("Press"))


def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True).stdout.strip()


def visible_windows(pid):
    return xdotool("search", "--all", "--onlyvisible", "--pid", str(pid), "--name", "").split()


def click(acc):
    x, y, w, h = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    xdotool("mousemove", str(x + w // 2), str(y + h // 2), "click", "1")


def activate(pid, title):
    ids = xdotool("search", "--all", "--onlyvisible", "--pid", str(pid), "--name", f"^{title}$").split()
    if ids:
        xdotool("windowactivate", "--sync", ids[0])


def grid_rows(table):
    t = table.queryTable()
    return [tuple(t.getAccessibleAt(r, c).name for c in range(t.nColumns)) for r in range(t.nRows)]


def column_titles(table):
    t = table.queryTable()
    return [t.getColumnHeader(c).name for c in range(t.nColumns)]


def row_headers(table):
    t = table.queryTable()
    return [t.getRowHeader(r).name for r in range(t.nRows)]


def focused_cells(table):
    t = table.queryTable()
    return [(r, c, t.getAccessibleAt(r, c).name) for r in range(t.nRows) for c in range(t.nColumns)
            if "focused" in states(t.getAccessibleAt(r, c))]


NAVIGATOR = ["Primo", "Precedente", "Successivo", "Ultimo", "Inserisci", "Elimina", "Modifica", "Registra", "Annulla",
             "Aggiorna"]


def enabled_buttons(navigator):
    return [b.name for b in children(navigator) if {"enabled", "sensitive"} <= states(b)]


def records(table_file):
    out = subprocess.run([helper, "dump", table_file], capture_output=True, text=True, check=True).stdout
    return [tuple(line.split("\t")) for line in out.splitlines()]


class Program:
    """The program started in DIRECTORY/work with the accessibility bridge on, and its application object."""

    def __init__(self, directory):
        env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb")
        self.log = open(os.path.join(root, "pennadex.log"), "a")
        self.process = subprocess.Popen([program], cwd=os.path.join(directory, "work"), env=env, stdout=self.log,
                                        stderr=self.log)
        started.append(self.process)
        self.app = wait(self.find_app)
        self.bar = wait(lambda: self.app and windows(self.app, "dialog", "Pennadex")[0])

    def find_app(self):
        desktop = pyatspi.Registry.getDesktop(0)
        for app in children(desktop):
            if app is not None and app.get_process_id() == self.process.pid:
                return app
        return None

    def end(self):
        self.process.terminate()
        self.process.wait(timeout=10)
        self.log.close()


def viewer_parts(viewer):
    return find(viewer, "table", "Contatti"), find(viewer, "tool bar", "Navigatore")


# --- The search bar, a search, the list, the navigator, the dialogs, on the four-contact table.
full = os.path.join(root, "full")
table_file = os.path.join(full, "Pennadex", "PennadexParadox.DB")
fixture = records(table_file)
p = Program(full)
if not check(p.app is not None, "the program registered on the accessibility bus (Qt's AT-SPI bridge is in use)"):
    sys.exit(1)
check(p.bar is not None, "the search bar is a dialog named Pennadex")
box = find(p.bar, "text", "Testo da cercare")
buttons = {name: find(p.bar, "push button", name) for name in ("Cerca", "Lista", "Informazioni su Pennadex")}
check(box is not None and "editable" in states(box),
      "the search bar's text box: an editable text named Testo da cercare")
for name, button in buttons.items():
    check(button is not None and {"enabled", "sensitive", "focusable", "showing"} <= states(button),
          f"the search bar's button '{name}': a push button, enabled and focusable")
activate(p.process.pid, "Pennadex")
check(wait(lambda: "focused" in states(box)), "at start the focus is in the text box",
      f"focused: {[n for n, b in buttons.items() if 'focused' in states(b)]}")

# Typing and Enter run the quick search; the grid holds exactly the contacts it selects.
xdotool("type", "--delay", "50", "ros")
xdotool("key", "Return")
search = wait(lambda: windows(p.app, "frame", "PennaDex Data Viewer")[0])
check(search is not None, "Enter opened a viewer, a frame named PennaDex Data Viewer")
check(box.queryText().getText(0, -1) == "ros", "the text box holds what was typed", box.queryText().getText(0, -1))
grid, navigator = viewer_parts(search)
check(grid is not None, "the viewer's grid: a table named Contatti")
# A contact is selected when its first name, surname, phone, mobile phone or notes begins with the text.
expected = {r for r in fixture if any(r[i].casefold().startswith("ros") for i in (0, 1, 2, 3, 5))}
tool_rows = subprocess.run([tool, "search", "--format", "tsv", table_file, "ros"], capture_output=True,
                           text=True).stdout.splitlines()[1:]
check({tuple(line.split("\t")) for line in tool_rows} == expected, "pennadex-db search selects the same contacts",
      f"{tool_rows} vs {expected}")
titles = ["Nome", "Cognome", "Telefono", "TelefonoCell", "e-mail", "Note", "TelefonoAltro"]
check(column_titles(grid) == titles, "the grid's column headers are the field names", column_titles(grid))
shown = wait(lambda: grid_rows(grid) if set(grid_rows(grid)) == expected else None)
check(shown is not None and len(shown) == len(expected) and 0 < len(expected) < len(fixture),
      f"after 'ros' and Enter the grid's cells hold exactly the {len(expected)} contacts selected", grid_rows(grid))
check(wait(lambda: focused_cells(grid) == [(0, 0, shown[0][0] if shown else "")]),
      "the current cell is the first record's Nome", focused_cells(grid))
check(wait(lambda: row_headers(grid) == ["Record corrente", ""]), "the row headers tell the current record",
      row_headers(grid))

# Lista, clicked with the mouse where the tree says it is.
click(buttons["Lista"])
lists = wait(lambda: [w for w in windows(p.app, "frame", "PennaDex Data Viewer") if w != search] or None)
check(lists is not None, "a click on Lista opened a second viewer")
viewer = lists[0] if lists else search
grid, navigator = viewer_parts(viewer)
check(grid is not None and wait(lambda: grid_rows(grid) == fixture), "the list shows every contact, in table order",
      grid and grid_rows(grid))
check(navigator is not None, "the viewer's navigator: a tool bar named Navigatore")
check([b.getRoleName() for b in children(navigator)] == ["push button"] * 10
      and [b.name for b in children(navigator)] == NAVIGATOR, "the navigator's ten push buttons, named in Italian",
      [(b.getRoleName(), b.name) for b in children(navigator)])
check(wait(lambda: enabled_buttons(navigator) == ["Successivo", "Ultimo", "Inserisci", "Elimina", "Modifica",
                                                   "Aggiorna"]),
      "on the first record only the buttons that can act are enabled", enabled_buttons(navigator))

# The search bar activated again gives the focus back to Lista.
activate(p.process.pid, "Pennadex")
check(wait(lambda: "focused" in states(buttons["Lista"])), "the bar activated again: the focus is on Lista",
      [(c.name, sorted(states(c) & {"focused", "active"})) for c in [p.bar, box, *buttons.values()]])
check("focused" not in states(box), "and not in the text box")

# The navigator worked through the tree; the grid reports where the cursor went and what is being done.
nav = {b.name: b for b in children(navigator)}
del events[:]
press(nav["Successivo"])
check(wait(lambda: focused_cells(grid) == [(1, 0, fixture[1][0])]), "Successivo: the current cell is on record 2",
      focused_cells(grid))
check(wait(lambda: ("focus:", "table cell", fixture[1][0]) in events), "the move was reported as a focus event",
      events)
press(nav["Ultimo"])
check(wait(lambda: focused_cells(grid) == [(3, 0, fixture[3][0])]), "Ultimo: the current cell is on the last record")
check(wait(lambda: enabled_buttons(navigator) == ["Primo", "Precedente", "Inserisci", "Elimina", "Modifica",
                                                   "Aggiorna"]),
      "on the last record Successivo and Ultimo are disabled", enabled_buttons(navigator))
del events[:]
press(nav["Modifica"])
check(wait(lambda: {"Registra", "Annulla"} <= set(enabled_buttons(navigator))
           and "Modifica" not in enabled_buttons(navigator)),
      "after Modifica: Registra and Annulla enabled, Modifica disabled", enabled_buttons(navigator))
check(wait(lambda: grid.description == "Record in modifica"), "the grid says the record is being edited",
      grid.description)
check(row_headers(grid)[3] == "Record in modifica", "so does the current row's header", row_headers(grid))
check(wait(lambda: ("object:property-change:accessible-description", "table", "Contatti") in events),
      "the change was reported")
press(nav["Annulla"])
check(wait(lambda: grid.description == "" and "Modifica" in enabled_buttons(navigator)),
      "Annulla: browsing again, Modifica enabled", f"{grid.description!r} {enabled_buttons(navigator)}")

# A cell typed into: its new text is reported. A click on the current cell opens its editor.
del events[:]
click(grid.queryTable().getAccessibleAt(3, 0))
xdotool("type", "--delay", "50", "Zeta")
xdotool("key", "Return")
check(wait(lambda: grid_rows(grid)[3][0] == "Zeta"), "the typed text is in the current cell", grid_rows(grid))
check(wait(lambda: ("object:property-change:accessible-name", "table cell", "Zeta") in events),
      "the edited cell's new text was reported", [e for e in events if e[1] == "table cell"])
press(nav["Annulla"])
check(wait(lambda: grid_rows(grid) == fixture), "Annulla: the cell shows the stored text again", grid_rows(grid))

# The delete confirmation, announced as a message dialog with its question. The button's action returns before the
# question is answered (else this client would wait on it).
press(nav["Elimina"])
confirm = wait(lambda: windows(p.app, "alert", "Confirm")[0])
check(confirm is not None, "Elimina: an alert named Confirm appeared")
if confirm is not None:
    check(confirm.description == "Delete record?", "its description is the question", confirm.description)
    check(find(confirm, "label", "Delete record?") is not None, "its text is a label")
    cancel = find(confirm, "push button", "Cancel")
    check(find(confirm, "push button", "OK") is not None and cancel is not None, "its buttons are OK and Cancel")
    if cancel is not None:
        press(cancel)
    check(wait(lambda: not windows(p.app, "alert", "Confirm")), "Cancel closed it")
check(wait(lambda: grid_rows(grid) == fixture) and records(table_file) == fixture, "nothing was deleted")

# The grid's context menu, opened with Shift+F10: its three exports are named menu items. A pop-up menu is no child
# of the application in the tree; a screen reader follows it by the focus of its items. (The list viewer's first
# rows lie under the search viewer, in the same place.)
click(grid.queryTable().getAccessibleAt(3, 1))
del events[:]
shown = len(visible_windows(p.process.pid))
xdotool("key", "shift+F10")
check(wait(lambda: len(visible_windows(p.process.pid)) > shown), "Shift+F10 on the grid showed a window, its menu")
xdotool("key", "Down", "Down", "Down")
EXPORTS = ["Esporta come vCard 3.0…", "Esporta come vCard 4.0…", "Esporta come CSV…"]
check(wait(lambda: {e[2] for e in events if e[:2] == ("focus:", "menu item")} == set(EXPORTS)),
      "Shift+F10 on the grid: a menu whose items are the three exports, named", events)
xdotool("key", "Escape")


def drag_file(path, target):
    """Drags PATH from the drag source onto the middle of TARGET with the mouse, as from a file manager."""
    x, y, w, h = target.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    drag = subprocess.run([sys.executable, os.path.join(here, "drag-file.py"), drag_source, path, str(x + w // 2),
                           str(y + h // 2)], capture_output=True, text=True)
    check(drag.stdout.strip() == "copied", f"{os.path.basename(path)} dragged onto the grid was taken",
          drag.stdout + drag.stderr)


# The import window of a dropped file, a dialog whose summary, lists and buttons are named.
if drag_source:
    cards = os.path.join(root, "amici.vcf")
    with open(cards, "w") as out:
        out.write("BEGIN:VCARD\r\nVERSION:3.0\r\nN:Gialli;Carla;;;\r\nFN:Carla Gialli\r\n"
                  "ADR:;;Via Roma 1;Milano;;;\r\nEND:VCARD\r\n")
    drag_file(cards, grid)
    dialog = wait(lambda: windows(p.app, "dialog", "Importa contatti")[0])
    check(dialog is not None, "a vCard file dropped on the grid: a dialog named Importa contatti")
    if dialog is not None:
        check(wait(lambda: dialog.description == "Sarà aggiunto 1 contatto."), "its description is its summary",
              dialog.description)
        names = [(c.getRoleName(), c.name) for c in descendants(dialog)
                 if c.getRoleName() in ("push button", "list") and "showing" in states(c)]
        check(names == [("list", "Avvisi"), ("push button", "Aggiungi tutti"),
                        ("push button", "Aggiungi solo i nuovi"), ("push button", "Annulla")],
              "its warnings list and its three choices are named", names)
        press(find(dialog, "push button", "Annulla"))
        check(wait(lambda: not windows(p.app, "dialog", "Importa contatti")), "Annulla closed it")
    check(records(table_file) == fixture, "nothing was added")

    # A long file: the progress bar and the stop button, named, and the stop. The file is a named pipe that the
    # test feeds slowly (slow-pipe.py), so that its reading is still going on when Interrompi is pressed, however
    # fast this machine reads; it ends when the import lets go of the file.
    big = os.path.join(root, "grande.csv")
    header = os.path.join(root, "intestazione.csv")
    lines = os.path.join(root, "righe.csv")
    with open(header, "w", encoding="utf-8") as out:
        out.write("\ufeffNome,Cognome,Telefono,TelefonoCell,e-mail,Note,TelefonoAltro\r\n")
    with open(lines, "w") as out:
        out.write("".join(f"Nome{i},Cognome{i},06{i},,,una nota,\r\n" for i in range(2000)))
    os.mkfifo(big)
    feed = subprocess.Popen([sys.executable, os.path.join(here, "slow-pipe.py"), big, header, lines])
    started.append(feed)
    drag_file(big, grid)
    dialog = wait(lambda: windows(p.app, "dialog", "Importa contatti")[0])
    bar = dialog and wait(lambda: find(dialog, "progress bar", "Avanzamento dell'importazione"))
    check(bar is not None, "a long file: a progress bar named Avanzamento dell'importazione")
    stop = dialog and find(dialog, "push button", "Interrompi")
    check(stop is not None, "and a push button named Interrompi")
    check(feed.poll() is None, "the file is still being read")
    if stop is not None:
        press(stop)
        check(wait(lambda: dialog.description == "Importazione interrotta: nessun contatto aggiunto", 60),
              "Interrompi stopped the import, and the window says so", dialog.description)
        close = find(dialog, "push button", "Chiudi")
        check(close is not None and "showing" in states(close), "with a push button named Chiudi")
        if close is not None:
            press(close)
        check(wait(lambda: not windows(p.app, "dialog", "Importa contatti"), 60), "Chiudi closed it")
        check(wait(lambda: feed.poll() is not None, 30), "the import let go of the file")
    check(records(table_file) == fixture, "nothing was added")
else:
    print("note: no drag source; the import window was not checked")

# The About window.
press(buttons["Informazioni su Pennadex"])
about = wait(lambda: windows(p.app, "dialog", "About")[0])
check(about is not None, "? opened a dialog named About")
if about is not None:
    labels = [c.name for c in children(about) if c.getRoleName() == "label"]
    check(labels == ["Pennadex", "By the Pennadex authors", "Versione 1.0"], "its labels read as they show", labels)
p.end()

# --- An empty table: the navigator offers what can be done there.
p = Program(os.path.join(root, "empty"))
check(p.bar is not None, "empty table: the program started")
if p.bar is not None:
    press(find(p.bar, "push button", "Lista"))
    viewer = wait(lambda: windows(p.app, "frame", "PennaDex Data Viewer")[0])
    grid, navigator = viewer_parts(viewer) if viewer else (None, None)
    check(navigator is not None and wait(lambda: enabled_buttons(navigator) == ["Inserisci", "Modifica", "Aggiorna"]),
          "empty table: only Inserisci, Modifica and Aggiorna are enabled", navigator and enabled_buttons(navigator))
    if navigator is not None:
        press(find(navigator, "push button", "Modifica"))
        check(wait(lambda: {"Registra", "Annulla"} <= set(enabled_buttons(navigator))
                   and "Modifica" not in enabled_buttons(navigator)),
              "empty table, after Modifica: Registra and Annulla enabled, Modifica disabled",
              enabled_buttons(navigator))
        check(wait(lambda: grid.description == "Record in inserimento"), "Modifica started a new record",
              grid.description)
p.end()

# --- A protected table: the password dialog and the error box, each announced with its text.
locked = os.path.join(root, "locked")
if os.path.isdir(locked):
    p = Program(locked)
    press(find(p.bar, "push button", "Lista"))
    dialog = wait(lambda: windows(p.app, "dialog", "Enter password")[0])
    check(dialog is not None, "protected table: a dialog named Enter password appeared")
    if dialog is not None:
        check(dialog.description == "Password della tabella PennadexParadox.DB:", "its description is its prompt",
              dialog.description)
        field = find(dialog, "password text", "Password")
        check(field is not None and wait(lambda: "focused" in states(field)),
              "its password field is named and has the focus")
        press(find(dialog, "push button", "Annulla"))
        error = wait(lambda: windows(p.app, "alert", "Pennadex")[0])
        check(error is not None, "Annulla: the error box, an alert named Pennadex")
        if error is not None:
            label = find(error, "label")
            check("Password required" in error.description and label is not None and label.name == error.description,
                  "its description is its text", f"{error.description!r} / {label and label.name!r}")
            press(find(error, "push button", "OK"))
            check(wait(lambda: windows(p.app, "frame", "PennaDex Data Viewer")), "OK: the empty viewer is shown")
    p.end()
else:
    print("note: no protected sample table; the password dialog was not checked")

if failures:
    print(f"{failures} check(s) failed")
    sys.exit(1)
print("all checks passed")
