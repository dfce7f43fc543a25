"""A private system bus with a mock logind, for the keep-awake tests.

Prints the bus address on one line once logind answers, then runs until its
standard input closes.
"""
import os
import subprocess
import sys

import dbusmock


def main():
    dbusmock.DBusTestCase.start_system_bus()
    server = dbusmock.DBusTestCase.spawn_server_template("logind", {}, stdout=subprocess.DEVNULL)[0]
    try:
        print(os.environ["DBUS_SYSTEM_BUS_ADDRESS"], flush=True)
        sys.stdin.read()
    finally:
        server.terminate()
        server.wait()
        dbusmock.DBusTestCase.stop_dbus(dbusmock.DBusTestCase.system_bus_pid)


if __name__ == "__main__":
    main()
