#include "ArborModules/Reports/ZEDID.h"

#include "ArborFoundation/Text/ZString.h"

namespace {

constexpr size_t kDescriptorLength = 18;
constexpr size_t kBaseDescriptors[] = {54, 72, 90, 108};
constexpr size_t kExtensionCountOffset = 126;
constexpr size_t kTextOffset = 5;
constexpr size_t kTextLength = 13;
constexpr uint8_t kSerialTag = 0xFF;
constexpr uint8_t kNameTag = 0xFC;
constexpr uint8_t kHeader[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// Calls visit with each descriptor in the search order until it answers
// true. Base descriptors lie within the 128 bytes checked by the caller;
// slots after them are taken only while a whole slot lies within the data.
template <typename Visit>
void forEachDescriptor(const uint8_t* bytes, size_t size, Visit visit) {
    for (size_t offset : kBaseDescriptors) {
        if (visit(bytes + offset))
            return;
    }
    const size_t slots = bytes[kExtensionCountOffset];
    for (size_t i = 0; i < slots; ++i) {
        const size_t offset = ZEDID::kBlockLength + kDescriptorLength * i;
        // The extension count may claim more than was read.
        if (offset > size || size - offset < kDescriptorLength)
            return;
        if (visit(bytes + offset))
            return;
    }
}

bool isEDID(const uint8_t* bytes, size_t size) {
    if (!bytes || size < ZEDID::kBlockLength)
        return false;
    for (size_t i = 0; i < sizeof kHeader; ++i) {
        if (bytes[i] != kHeader[i])
            return false;
    }
    return true;
}

// The 13 text bytes of a display descriptor with the tag, or null.
const uint8_t* displayText(const uint8_t* descriptor, uint8_t tag) {
    if (descriptor[0] != 0 || descriptor[1] != 0 || descriptor[2] != 0 || descriptor[3] != tag || descriptor[4] != 0)
        return nullptr;
    return descriptor + kTextOffset;
}

ZRef<ZString> utf8(const uint8_t* bytes, size_t length) {
    return ZString::stringWithBytes(bytes, length, kZStringEncodingUTF8);
}

}  // namespace

ZRef<ZString> ZEDID::serialNumber(const uint8_t* bytes, size_t size) {
    if (!isEDID(bytes, size))
        return nullptr;
    ZRef<ZString> serial;
    forEachDescriptor(bytes, size, [&](const uint8_t* descriptor) {
        const uint8_t* text = displayText(descriptor, kSerialTag);
        if (!text)
            return false;
        size_t length = kTextLength;
        while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == '\n'))
            --length;
        ZRef<ZString> candidate = utf8(text, length);
        if (!candidate || candidate->length() <= 1)
            return false;
        serial = candidate;
        return true;
    });
    return serial;
}

ZRef<ZString> ZEDID::monitorName(const uint8_t* bytes, size_t size) {
    if (!isEDID(bytes, size))
        return nullptr;
    ZRef<ZString> name;
    forEachDescriptor(bytes, size, [&](const uint8_t* descriptor) {
        const uint8_t* text = displayText(descriptor, kNameTag);
        if (!text)
            return false;
        size_t length = kTextLength;
        while (length > 0 && text[length - 1] == ' ')
            --length;
        if (length > 0 && text[length - 1] == '\n') {
            // A single character before the line feed is not a name.
            if (length == 2)
                return false;
            name = utf8(text, length - 1);
        } else {
            name = utf8(text, kTextLength);
        }
        return true;
    });
    return name;
}

bool ZEDID::resolution(const uint8_t* bytes, size_t size, int32_t& width, int32_t& height) {
    if (!isEDID(bytes, size))
        return false;
    bool found = false;
    forEachDescriptor(bytes, size, [&](const uint8_t* d) {
        // A detailed timing has a pixel clock; the first one ends the search.
        if (d[0] == 0 && d[1] == 0)
            return false;
        const int32_t w = (d[4] >> 4) << 8 | d[2];
        const int32_t h = (d[7] >> 4) << 8 | d[5];
        if (w >= 1 && h >= 1) {
            width = w;
            height = h;
            found = true;
        }
        return true;
    });
    return found;
}
