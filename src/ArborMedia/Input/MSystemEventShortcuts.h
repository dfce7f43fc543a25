// MSystemEventShortcuts: an optional interface of an input injector that can
// run named shortcuts (a system key combination or action). The X11 injector
// does not offer it.
#pragma once

#include <vector>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZString;

class MSystemEventShortcuts : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();

    // The names performShortcut accepts, in the order to show them.
    virtual std::vector<ZRef<ZString>> supportedShortcuts() = 0;
    // Runs the shortcut: kZOK, or a failure for a name it does not know.
    virtual ZResult performShortcut(const ZString* name) = 0;

protected:
    ~MSystemEventShortcuts() override = default;
};
