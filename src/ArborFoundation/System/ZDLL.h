// ZDLL: a shared library loaded at run time and the functions found in it.
// The platform back end is registered under "ZDLL". The loader never logs:
// a caller that misses a library or a function logs that itself and turns
// the feature off. A loaded library stays loaded for the life of the process,
// also after the object is gone.
//
// Threads: no shared state; one object belongs to one user at a time.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZString;

class ZDLL : public ZObject {
    Z_DECLARE_CLASS();

public:
    // A new, empty loader of the registered back end, or null.
    static ZRef<ZDLL> dll();

    void* conformsTo(ZClassName name) override;

    // Loads the library by file name or path: kZOK, or -1 when it cannot be
    // loaded (the loader is then empty). The base answers -1.
    virtual ZResult load(const ZString* path);
    // The entry point of the named function, or null when nothing is loaded
    // or the library has no such function.
    virtual void* symbol(const ZString* name) const;
    // The entry point exported under the ordinal, or null.
    virtual void* symbolWithOrdinal(uint32_t ordinal) const;

protected:
    ZDLL() = default;
    ~ZDLL() override = default;
};
