# Prints the accessible tree of one application, found by its process id on
# the session's accessibility bus: one line a node,
# "depth|role|name|states|x,y,w,h", states among focused, showing, enabled;
# a text field without a name shows its text as the name.
# Waits up to 30 s for the application and a frame of it (with that TITLE,
# when given; "" for any) and, with NAME, for a node of that name anywhere in
# it; exits 1 without, printing the tree as it was when there is one.
#
# usage: atspi_dump.py PID [TITLE [NAME]]
import sys

import pyatspi

from telvane_peers import atspi_wait

# What an application says as it comes and as its windows open or get names.
EVENTS = ('window:create', 'object:children-changed', 'object:property-change:accessible-name',
          'object:state-changed:showing')
STATES = [('focused', pyatspi.STATE_FOCUSED), ('showing', pyatspi.STATE_SHOWING),
          ('enabled', pyatspi.STATE_ENABLED)]


def find_application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        try:
            if app is not None and app.get_process_id() == pid and app.childCount > 0:
                return app
        except Exception:
            continue
    return None


def dump(node, depth, out):
    try:
        states = node.getState()
        names = ','.join(n for n, s in STATES if states.contains(s))
        try:
            box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            extent = '%d,%d,%d,%d' % (box.x, box.y, box.width, box.height)
        except Exception:
            extent = ''
        role = node.getRoleName()
        name = node.name
        if not name and role == 'text':
            # A text field without a name is shown by its contents.
            try:
                name = node.queryText().getText(0, -1)
            except Exception:
                name = ''
        out.append('%d|%s|%s|%s|%s' % (depth, role, name.replace('\n', '\\n'), names, extent))
        for child in node:
            if child is not None:
                dump(child, depth + 1, out)
    except Exception as error:
        out.append('%d|error|%s||' % (depth, error))


def has_name(node, name, depth=0):
    if node is None or depth > 60:
        return False
    try:
        if node.name == name:
            return True
        return any(has_name(child, name, depth + 1) for child in node)
    except Exception:
        return False


def main():
    pid = int(sys.argv[1])
    title = sys.argv[2] if len(sys.argv) > 2 and sys.argv[2] else None
    name = sys.argv[3] if len(sys.argv) > 3 else None

    def ready():
        app = find_application(pid)
        if app is not None and (title is None or any(c is not None and c.name == title for c in app)) and (
                name is None or has_name(app, name)):
            return app
        return None

    app = atspi_wait.wait_for(ready, pid, EVENTS, 30)
    found = app is not None
    if app is None and name is not None:
        app = find_application(pid)
    if app is None:
        print('no application', pid)
        return 1
    out = []
    dump(app, 0, out)
    print('\n'.join(out))
    return 0 if found else 1


if __name__ == '__main__':
    sys.exit(main())
