// TLPaneResultRelay: brings the integer results that the agent client hands
// to its result lists (a gateway check's answer, the answer to an "enableSAS"
// request) from the client's thread to the GUI thread, in order, and to the
// window's action only while it is attached. The window detaches before it
// goes, so a result in flight finds nothing and is dropped.
//
// resultAsFirst, resultAsSecond: any thread. Everything else: GUI thread.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

#include "ArborFoundation/Core/ZObject.h"

class TLPaneResultRelay : public ZObject {
    Z_DECLARE_CLASS();

public:
    static ZRef<TLPaneResultRelay> create(std::function<void(int32_t)> onResult);
    void* conformsTo(ZClassName name) override;

    // Forgets the action; results queued for the GUI thread then do nothing.
    void detach();

    // List entries: the result as the first argument (the SAS answer list),
    // or as the second after the sender (the gateway check list).
    void resultAsFirst(int32_t result);
    void resultAsSecond(MObject* sender, int32_t result);

protected:
    TLPaneResultRelay();
    ~TLPaneResultRelay() override;

private:
    void deliver();

    std::mutex m_lock;              // guards m_results
    std::deque<int32_t> m_results;  // results posted and not yet delivered
    std::function<void(int32_t)> m_onResult;  // GUI thread; cleared by detach
};
