#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Tells a shell test where things are in a running program's list viewer, and what it shows, from the program's
accessibility tree (AT-SPI): the test clicks there itself with xdotool.

Usage: grid-where.py COMMAND PID ARGUMENTS
  cell PID NOME COLUMN [N]
                         "X Y", the centre of the cell in column COLUMN (a field name) of the visible row whose
                         Nome cell shows NOME; with N, of the Nth such row from the top (identical contacts)
  button PID NAME        "X Y", the centre of the navigator's button NAME ("Registra", ...)
  rows PID               the grid's visible rows, one a line, cells separated by tabs
  state PID              what the grid says it is doing: "Record in modifica", "Record in inserimento" or nothing
  label PID NAME         what the viewer's label named NAME says ("Stato della sincronizzazione"), read from its
                         description; nothing when it is hidden
  alert PID TITLE        the text of the program's message box titled TITLE, as announced (its description)
Exit 1, with what was found on standard error, when the thing asked for is not there.
The program must run with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 on the session's accessibility bus.
"""
import sys

import pyatspi


def fail(message):
    print(f"grid-where: {message}", file=sys.stderr)
    sys.exit(1)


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


def showing(acc):
    return acc.getState().contains(pyatspi.STATE_SHOWING)


def application(pid):
    for app in children(pyatspi.Registry.getDesktop(0)):
        if app is not None and app.get_process_id() == pid:
            return app
    fail(f"no program with process id {pid} on the accessibility bus")


def top_levels(app, role, name):
    return [w for w in children(app) if w is not None and w.getRoleName() == role and w.name == name and showing(w)]


def viewer(app):
    found = top_levels(app, "frame", "PennaDex Data Viewer")
    if len(found) != 1:
        fail(f"{len(found)} list viewers shown, expected one")
    return found[0]


def grid(app):
    table = find(viewer(app), "table", "Contatti")
    if table is None:
        fail("the viewer has no grid named Contatti")
    return table.queryTable(), table


def centre(acc):
    x, y, w, h = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    if w <= 0 or h <= 0:
        fail(f"'{acc.name}' has no area on the screen: {x},{y} {w}x{h}")
    return f"{x + w // 2} {y + h // 2}"


def rows(table):
    return [[table.getAccessibleAt(r, c).name for c in range(table.nColumns)] for r in range(table.nRows)]


def main(argv):
    if len(argv) < 3:
        fail(__doc__)
    command, pid, args = argv[1], int(argv[2]), argv[3:]
    app = application(pid)
    if command == "cell" and len(args) in (2, 3):
        table, _ = grid(app)
        titles = [table.getColumnHeader(c).name for c in range(table.nColumns)]
        if args[1] not in titles:
            fail(f"no column '{args[1]}' among {titles}")
        column = titles.index(args[1])
        matches = [r for r, row in enumerate(rows(table)) if row[0] == args[0]]
        nth = int(args[2]) if len(args) == 3 else 1
        if len(matches) < nth or (len(args) == 2 and len(matches) != 1):
            fail(f"{len(matches)} visible rows with Nome '{args[0]}': {rows(table)}")
        print(centre(table.getAccessibleAt(matches[nth - 1], column)))
    elif command == "button" and len(args) == 1:
        navigator = find(viewer(app), "tool bar", "Navigatore")
        button = navigator and find(navigator, "push button", args[0])
        if button is None:
            fail(f"the viewer's navigator has no button '{args[0]}'")
        print(centre(button))
    elif command == "rows" and not args:
        table, _ = grid(app)
        for row in rows(table):
            print("\t".join(row))
    elif command == "state" and not args:
        _, table = grid(app)
        print(table.description)
    elif command == "label" and len(args) == 1:
        label = find(viewer(app), "label", args[0])
        if label is None:
            fail(f"the viewer has no label '{args[0]}'")
        if showing(label):
            print(label.description)
    elif command == "alert" and len(args) == 1:
        found = top_levels(app, "alert", args[0])
        if len(found) != 1:
            fail(f"{len(found)} message boxes titled '{args[0]}' shown, expected one")
        print(found[0].description)
    else:
        fail(__doc__)


main(sys.argv)
