// ZDLLPosix: run-time loading with dlopen. Registered as the implementation
// of "ZDLL" (priority 1). A library is found as dlopen finds it (a file name
// such as "libm.so.6" is looked for along the loader's search path) and is
// never closed. ELF libraries have no ordinals, so symbolWithOrdinal always
// answers null.
#pragma once

#include "ArborFoundation/System/ZDLL.h"

class ZDLLPosix : public ZDLL {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZObject> create();

    void* conformsTo(ZClassName name) override;

    // Binds every symbol at once (RTLD_NOW), so a library with missing
    // dependencies fails here rather than at a later call. A second load
    // replaces the library the object refers to.
    ZResult load(const ZString* path) override;
    void* symbol(const ZString* name) const override;
    void* symbolWithOrdinal(uint32_t ordinal) const override;

protected:
    ZDLLPosix() = default;
    // Leaves the library loaded.
    ~ZDLLPosix() override = default;

private:
    void* m_module = nullptr;  // dlopen's handle; null until a load succeeds
};
