#!/usr/bin/python3
"""Reads the main window as a screen reader does, over AT-SPI (pyatspi), and prints what it
found as one JSON object on standard output.

Run by ScreenReaderTest with the window already started on the same X display and
accessibility bus. It reads the whole window, chooses the registered mode through the radio
button's action, reads the lists again, gives the notice list the focus, presses the Down
key through the accessibility registry (as a screen reader's own key synthesis does) and
reports which cell the tree calls current before and after, with the focus events that came.
"""
import json
import sys
import time

import pyatspi
from gi.repository import GLib

APP = "notices"
CONTROL_ROLES = {
    pyatspi.ROLE_PUSH_BUTTON: "button",
    pyatspi.ROLE_RADIO_BUTTON: "radio",
    pyatspi.ROLE_TEXT: "text",
    pyatspi.ROLE_SPIN_BUTTON: "date",
    pyatspi.ROLE_DATE_EDITOR: "date",
}
XK_DOWN = 0xFF54


def fail(message):
    print(json.dumps({"error": message}, ensure_ascii=False))
    sys.exit(1)


def poll(what, check, tries=600):
    """Runs check until it returns something true, pumping the event loop between tries;
    the bound only turns a window that never answers into a failure."""
    context = GLib.MainContext.default()
    for _ in range(tries):
        result = check()
        if result:
            return result
        end = time.monotonic() + 0.1
        while time.monotonic() < end:
            if not context.iteration(False):
                time.sleep(0.01)
    fail("no " + what)


def find_app():
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is not None and app.name == APP and app.childCount > 0:
            return app
    return None


def walk(acc, found):
    try:
        role = acc.getRole()
    except Exception:  # an object gone while walking
        return
    if role in CONTROL_ROLES:
        found["controls"].append({"kind": CONTROL_ROLES[role], "name": acc.name,
                                  "showing": acc.getState().contains(pyatspi.STATE_SHOWING)})
    if role == pyatspi.ROLE_TABLE:
        found["tables"][acc.name] = read_table(acc)
        return  # cells are read through the table
    for i in range(acc.childCount):
        child = acc.getChildAtIndex(i)
        if child is not None:
            walk(child, found)


def read_table(acc):
    table = acc.queryTable()
    headers = []
    for c in range(table.nColumns):
        header = table.getColumnHeader(c)
        headers.append(header.name if header is not None else None)
    rows = []
    for r in range(table.nRows):
        rows.append([table.getAccessibleAt(r, c).name for c in range(table.nColumns)])
    return {"headers": headers, "rows": rows, "current": current_cell(acc),
            "selected": list(table.getSelectedRows())}


def current_cell(acc):
    """The cell the tree reports as focused, as [row, column]; None when none is."""
    table = acc.queryTable()
    for r in range(table.nRows):
        for c in range(table.nColumns):
            cell = table.getAccessibleAt(r, c)
            if cell.getState().contains(pyatspi.STATE_FOCUSED):
                return [r, c]
    return None


def find(root, role, name):
    return pyatspi.findDescendant(root, lambda a: a.getRole() == role and a.name == name)


def read_window(app):
    found = {"controls": [], "tables": {}}
    walk(app, found)
    return found


def main():
    app = poll("application named %s on the accessibility bus" % APP, find_app)
    report = {"window": app.getChildAtIndex(0).name,
              "window_role": app.getChildAtIndex(0).getRoleName(),
              "start": read_window(app)}

    # Choosing the registered mode as a screen reader user does: the radio button's action.
    radio = find(app, pyatspi.ROLE_RADIO_BUTTON, "기등록")
    if radio is None:
        fail("radio button 기등록")
    action = radio.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    report["radio_actions"] = names
    action.doAction(0)
    notices = find(app, pyatspi.ROLE_TABLE, "공지사항 목록")
    poll("notice in the notice list",
         lambda: notices.queryTable().nRows > 0 and
         notices.queryTable().getAccessibleAt(0, 0).name != "")
    report["registered"] = read_window(app)

    # The focus to the notice list, then one Down key as the keyboard sends it.
    focus_events = []

    def on_focus(event):
        if event.detail1 == 1 and event.source is not None and \
                event.source.getRole() == pyatspi.ROLE_TABLE_CELL:
            focus_events.append(event.source.name)

    pyatspi.Registry.registerEventListener(on_focus, "object:state-changed:focused")
    notices.queryComponent().grabFocus()
    report["before"] = poll("focused cell in the notice list", lambda: current_cell(notices))
    title = find(app, pyatspi.ROLE_TEXT, "제목")
    report["title_before"] = title.queryText().getText(0, -1)
    pyatspi.Registry.generateKeyboardEvent(XK_DOWN, None, pyatspi.KEY_SYM)
    report["after"] = poll("focused cell after the Down key",
                           lambda: (current_cell(notices) or [0])[0] != report["before"][0]
                           and current_cell(notices))
    report["selected_after"] = list(notices.queryTable().getSelectedRows())
    poll("title of the notice moved to",
         lambda: title.queryText().getText(0, -1) != report["title_before"])
    report["title_after"] = title.queryText().getText(0, -1)
    poll("focus event for the new current cell",
         lambda: notices.queryTable().getAccessibleAt(*report["after"]).name in focus_events)
    report["focus_events"] = focus_events
    pyatspi.Registry.deregisterEventListener(on_focus, "object:state-changed:focused")
    print(json.dumps(report, ensure_ascii=False))


if __name__ == "__main__":
    main()
