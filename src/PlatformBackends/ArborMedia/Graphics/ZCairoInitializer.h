// ZCairoInitializer: the one-time set-up of the graphics libraries behind the
// platform bitmap and fonts: fontconfig's configuration and a FreeType
// library. Registered by class name and used as the registry's shared
// instance; every bitmap and font made here takes it first.
//
// Nothing is torn down at exit: fonts, layouts and surfaces that outlive the
// registry's shared instances may still reach fontconfig and FreeType.
//
// Threads: any thread. FreeType faces are opened and read under withFreeType.
#pragma once

#include <functional>

#include "ArborFoundation/Core/ZObject.h"

struct FT_LibraryRec_;

class ZCairoInitializer : public ZObject {
    Z_DECLARE_CLASS();

public:
    // The registry's creator.
    static ZRef<ZObject> create();
    // The shared instance, set up; null when a library cannot start.
    static ZRef<ZCairoInitializer> shared();

    void* conformsTo(ZClassName name) override;

    // Runs the work with the FreeType library under the lock FreeType asks
    // for when one library serves several threads.
    void withFreeType(const std::function<void(FT_LibraryRec_* library)>& work);

protected:
    ZCairoInitializer() = default;
    ~ZCairoInitializer() override = default;
};
