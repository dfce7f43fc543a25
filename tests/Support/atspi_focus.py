# Writes to OUT the accessibles of one application (found by process id on
# the session's accessibility bus) that hold the keyboard focus, one line
# each: "role|name|x,y,w,h" (screen coordinates), once there is one (up to
# 30 s), or "none". The insides of a web page are not searched. OUT is
# written whole (renamed into place), so a reader polling for it never sees
# half of it.
#
# usage: atspi_focus.py PID OUT
import os
import sys

import pyatspi

from telvane_peers import atspi_wait

EVENTS = ('object:state-changed:focused', 'focus:', 'window:activate', 'object:children-changed')


def focused_nodes(node, out, depth=0):
    if node is None or depth > 60:
        return
    try:
        states = node.getState()
        role = node.getRoleName()
        if states.contains(pyatspi.STATE_FOCUSED):
            try:
                box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                extent = '%d,%d,%d,%d' % (box.x, box.y, box.width, box.height)
            except Exception:
                extent = ''
            out.append('%s|%s|%s' % (role, node.name.replace('\n', ' '), extent))
        if role == 'document web' or not states.contains(pyatspi.STATE_SHOWING) and depth > 1:
            return
        for child in node:
            focused_nodes(child, out, depth + 1)
    except Exception:
        return


def application(pid):
    for app in pyatspi.Registry.getDesktop(0):
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            continue
    return None


def main():
    pid, out = int(sys.argv[1]), sys.argv[2]

    def look():
        app = application(pid)
        if app is None:
            return None
        found = []
        focused_nodes(app, found)
        return found or None

    found = atspi_wait.wait_for(look, pid, EVENTS, 30)
    with open(out + '.tmp', 'w') as f:
        f.write('\n'.join(found) if found else 'none')
    os.rename(out + '.tmp', out)
    return 0


if __name__ == '__main__':
    sys.exit(main())
