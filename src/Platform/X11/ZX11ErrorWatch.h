// ZX11ErrorWatch: turns X protocol errors on one of our connections into a
// flag the caller reads, instead of Xlib's default handler, which ends the
// process.
//
// One process-wide handler is installed (ZX11InstallErrorHandler). A thread
// that makes requests on one of our connections names it with a watch for
// the length of a scope (with that connection's lock held, so its errors are
// read on this thread); errors on other connections go to the handler that
// was installed before ours. Watches nest.
//
// A lost connection: one opened with ZX11OpenDisplay is marked dead and the
// calls on it fail from then on (its owner opens a new one when it needs
// to). Any other connection (the toolkit's, the helper window's) stands
// for the session's display, without which the process has nothing left to
// do: its loss ends the process with status 1 (kZX11LostServerExitStatus),
// once, logged with the reason. Xlib would call exit() on each thread that
// sees the loss, and two threads running exit() at once free the same exit
// handlers twice; here the first thread logs and ends the process with
// _exit (static objects the other threads still use are left alone), and
// any other thread that sees a loss meanwhile waits for that end.
#pragma once

struct _XDisplay;

// The exit status of a process that lost the session's display.
constexpr int kZX11LostServerExitStatus = 1;

// Installs the handlers once; any thread. A program whose toolkit installs
// handlers of its own calls this after the toolkit's start.
void ZX11InstallErrorHandler();

// Opens a connection (null: $DISPLAY) whose loss does not end the process:
// the calls on a lost connection fail instead. Null when it cannot be made.
_XDisplay* ZX11OpenDisplay(const char* displayName);

// True once Xlib found the connection broken or the server's end of it is
// closed (the server went away); no request is made.
bool ZX11IsConnectionLost(_XDisplay* display);

class ZX11ErrorWatch {
public:
    explicit ZX11ErrorWatch(_XDisplay* display);
    ~ZX11ErrorWatch();
    ZX11ErrorWatch(const ZX11ErrorWatch&) = delete;
    ZX11ErrorWatch& operator=(const ZX11ErrorWatch&) = delete;

    // True when a request on the connection failed since the watch began.
    bool hadError() const;
    // The error code of the last failure (BadMatch, BadValue...), 0 for none.
    int lastErrorCode() const;

private:
    _XDisplay* m_previous;
    int m_previousCount;
    int m_previousCode;
};
