# Waits (up to 30 s) for a menu item of the application with that process id
# to appear on the session's accessibility bus, writes "enabled" or
# "disabled" to OUT, then closes the menu: by activating the item (copy) or
# with Escape (close). Writes "none" when no such item came.
#
# usage: atspi_menu.py PID ITEM copy|close OUT
import os
import subprocess
import sys
from pathlib import Path

import pyatspi

# The test peers' shared modules: the package telvane_peers in tests/Support.
sys.path.insert(0, str(next(folder / 'tests' / 'Support' for folder in Path(__file__).resolve().parents
                            if (folder / 'tests' / 'Support' / 'telvane_peers').is_dir())))
from telvane_peers import atspi_wait  # noqa: E402

# What the application says when a menu opens or changes.
EVENTS = ('window:create', 'object:children-changed', 'object:state-changed:showing',
          'object:state-changed:visible')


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


def find_in_application(pid, name):
    for app in pyatspi.Registry.getDesktop(0):
        try:
            if app is not None and app.get_process_id() == pid:
                found = find_item(app, name)
                if found is not None:
                    return found
        except Exception:
            continue
    return None


def main():
    pid, name, action, out = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
    item = atspi_wait.wait_for(lambda: find_in_application(pid, name), pid, EVENTS, 30)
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
