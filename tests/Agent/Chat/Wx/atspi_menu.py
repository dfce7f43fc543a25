# Waits (up to 30 s) for a menu item of the application with that process id
# to appear on the session's accessibility bus, writes "enabled" or
# "disabled" to OUT, then closes the menu: by activating the item (copy) or
# with Escape (close). Writes "none" when no such item came.
#
# usage: atspi_menu.py PID ITEM copy|close OUT
import os
import subprocess
import sys
import time

import pyatspi


def find_item(node, name, depth=0):
    if node is None or depth > 40:
        return None
    try:
        if node.getRoleName() == 'menu item' and node.name == name:
            return node
        for i in range(node.childCount):
            found = find_item(node.getChildAtIndex(i), name, depth + 1)
            if found is not None:
                return found
    except Exception:
        return None
    return None


def main():
    pid, name, action, out = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
    deadline = time.monotonic() + 30
    item = None
    while item is None and time.monotonic() < deadline:
        for app in pyatspi.Registry.getDesktop(0):
            try:
                if app is not None and app.get_process_id() == pid:
                    item = find_item(app, name)
            except Exception:
                continue
        if item is None:
            time.sleep(0.1)  # the menu opens in the other process; poll until the deadline
    if item is None:
        verdict = 'none'
    else:
        verdict = 'enabled' if item.getState().contains(pyatspi.STATE_SENSITIVE) else 'disabled'
        if action == 'copy' and verdict == 'enabled':
            item.queryAction().doAction(0)
        else:
            subprocess.run(['/usr/bin/xdotool', 'key', 'Escape'], check=False)
    with open(out + '.tmp', 'w') as f:
        f.write(verdict)
    os.rename(out + '.tmp', out)


main()
