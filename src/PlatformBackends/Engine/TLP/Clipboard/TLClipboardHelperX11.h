// TLClipboardHelperX11: the clipboard bridge on the X11 CLIPBOARD selection,
// registered as the implementation of "TLClipboardHelper". The helper
// window owns the selection while the bridge has filled or promised it; the
// bridge reads other owners' contents through a window of its own, and
// XFixes tells it when the selection changes hands.
//
// Targets served: TARGETS, TIMESTAMP; UTF8_STRING, STRING and TEXT for
// text; text/rtf; image/png and image/bmp for an image. Data above the
// server's request size travels in INCR steps both ways. A target whose
// type is only promised is asked of the promise data source when a program
// pastes it; the request stays pending (at most 10 s, then refused) while
// the bridge's thread goes on serving, and fillPromisedType answers it from
// whichever thread the data arrives on. Requests for promised types are
// asked one at a time, in arrival order; later requests for a type being
// fetched are answered with the same data.
//
// Changes by other programs are posted as "TLLocalPasteboardModified" on the
// notification center, on the bridge's thread; changes the bridge made
// itself are skipped. Clipboard contents never reach the log: types and byte
// counts only.
//
// Threads: any, except that reading the contents of another owner
// (copyClipboard, dataForType) is refused on the bridge's own thread. The
// bridge's thread, "TLClipboardHelper", serves the selection; m_lock guards
// the connection and every member of Native, and is released around calls to
// the promise data source, the notification center and the waits.
#pragma once

#include <memory>

#include "ArborFoundation/Core/ZObject.h"
#include "Engine/TLP/Clipboard/MTLClipboardBridge.h"

class ZFakeWindow;
class ZNotificationCenter;
class ZThread;

class TLClipboardHelperX11 : public ZObject, public MTLClipboardBridge {
    Z_DECLARE_CLASS();

public:
    // How long a paste of a promised type may wait for its data.
    static constexpr double kPromiseWaitSeconds = 10.0;

    // The registry's creator: bound to the shared helper window on $DISPLAY,
    // posting on the default center; unbound (every call failing) without
    // a window.
    static ZRef<ZObject> create();
    // Bound to the window on the display (null: $DISPLAY), posting on the
    // center (retained). kZErrFail when the window has no handle or the
    // display, its XFixes or the bridge's thread cannot be had.
    static ZResult createWithWindow(ZFakeWindow* window, const char* displayName, ZNotificationCenter* center,
                                    ZRef<TLClipboardHelperX11>& out);

    void* conformsTo(ZClassName name) override;

    // Ends the thread, refuses what is pending and gives up the selection;
    // later calls fail. The destructor calls it.
    void stop();

    // MTLClipboardBridge.
    ZResult startListening() override;
    bool isListening() override;
    void setPromiseDataSource(MSystemClipboardPromiseKeeperDataSource* source) override;
    ZRef<ZArray> promiseTypes(ZArray* offered) override;
    void cancelPromisesAndEmpty(bool wakeRenderer) override;
    ZRef<TLClipboard> copyClipboard(bool withData) override;
    ZRef<ZDictionary> dataForType(ZString* type) override;
    ZResult fillClipboard(TLClipboard* clipboard) override;
    ZResult fillPromisedType(TLClipboard* clipboard, ZString* type) override;

    struct Native;

protected:
    TLClipboardHelperX11();
    ~TLClipboardHelperX11() override;

private:
    // The thread's body: serves events until stop().
    void eventLoop();

    std::unique_ptr<Native> m_native;
    ZRef<ZThread> m_thread;  // joined by stop()
};
