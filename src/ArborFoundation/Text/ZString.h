// PLACEHOLDER: the string owner replaces this file with the full class.
#pragma once

#include "ArborFoundation/Core/ZObject.h"

class ZString : public ZObject {
    Z_DECLARE_CLASS();
    static ZRef<ZString> stringWithUTF8String(const char* utf8);

protected:
    ~ZString() override = default;
};
