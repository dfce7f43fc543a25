// ZX11ErrorWatch: turns X protocol errors on one of our connections into a
// flag the caller reads, instead of Xlib's default handler, which ends the
// process.
//
// One process-wide handler is installed (ZX11InstallErrorHandler). A thread
// that makes requests on one of our connections names it with a watch for
// the length of a scope (with that connection's lock held, so its errors are
// read on this thread); errors on other connections go to the handler that
// was installed before ours. Watches nest.
#pragma once

struct _XDisplay;

// Installs the handler once; any thread.
void ZX11InstallErrorHandler();

// Opens a connection (null: $DISPLAY) whose loss does not end the process:
// the calls on a lost connection fail instead. Null when it cannot be made.
_XDisplay* ZX11OpenDisplay(const char* displayName);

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
