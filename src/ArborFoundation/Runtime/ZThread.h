// A named library thread. The class registry cancels and joins the threads
// registered with it when the program ends.
#pragma once

#include "ArborFoundation/Core/ZResult.h"
#include "ArborFoundation/Runtime/MCancellable.h"

class ZThread : public ZObject, public MCancellable {
public:
    Z_DECLARE_CLASS_NAME();
    ZClassName className() const override { return kClassName; }
    void* conformsTo(ZClassName name) override;

    // The thread's name: a literal, never copied.
    virtual const char* name() = 0;
    // Waits for the thread's body to return.
    virtual ZResult join() = 0;

protected:
    ~ZThread() override = default;
};
