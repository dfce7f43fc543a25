# Waits for something to come true of an application on the session's
# accessibility bus without polling: the check runs once, then again at each
# listed event of the application (or of the desktop, which announces
# applications as they come), under the accessibility main loop, until it
# answers something other than None or the deadline (a GLib timeout) passes.
import pyatspi
from gi.repository import GLib


def _concerns(event, pid):
    try:
        if event.source is not None and event.source.getRoleName() == 'desktop frame':
            return True
        return event.host_application.get_process_id() == pid
    except Exception:
        return False


def wait_for(check, pid, events, seconds):
    """What check() answered first other than None, or None after the
    seconds."""
    result = []
    timers = []
    running = []

    def look(event=None):
        if result or (event is not None and not _concerns(event, pid)):
            return
        found = check()
        if found is not None:
            result.append(found)
            if running:
                pyatspi.Registry.stop()

    def deadline():
        timers.clear()
        pyatspi.Registry.stop()
        return False

    # Listening before the first look: what changes after it is announced.
    pyatspi.Registry.registerEventListener(look, *events)
    look()
    if not result:
        timers.append(GLib.timeout_add(int(seconds * 1000), deadline))
        running.append(True)
        # No idle callback for other threads (there are none): it would wake
        # the loop all the time.
        pyatspi.Registry.start(gil=False)
        running.clear()
        for timer in timers:
            GLib.source_remove(timer)
    pyatspi.Registry.deregisterEventListener(look, *events)
    return result[0] if result else None
