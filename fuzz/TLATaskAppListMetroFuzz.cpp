// Reads arbitrary package manifests as the store application list does (the
// XML parser with the task as its delegate); nothing may crash, hang or
// leak, a tile colour read from the text is opaque, and the scale is never
// negative.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Shared/Tasks/TLATask.h"
#include "Agent/Tasks/TLATaskAppListMetro.h"
#include "ArborFoundation/Text/ZString.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ZRef<TLATaskAppListMetro> task(
        ZConformsTo<TLATaskAppListMetro>(TLATask::taskForTag(ZString::constant("appsMetroRequest").get())));
    if (!task)
        std::abort();
    const std::string text(reinterpret_cast<const char*>(data), size);
    (void)task->readManifestText(text);  // hostile text may fail to parse; the state is checked below
    TLStoreManifest manifest = task->manifest();
    if (manifest.tileColour[3] != 0xFF || manifest.scale < 0)
        std::abort();
    for (const ZRef<ZString>& value : {manifest.displayName, manifest.publisherName, manifest.logo, manifest.squareLogo}) {
        if (value && value->length() > size)
            std::abort();
    }
    if (manifest.displayName)
        (void)TLATaskAppListMetro::resourceKey(manifest.displayName.get());  // any answer will do; it must not crash
    return 0;
}
