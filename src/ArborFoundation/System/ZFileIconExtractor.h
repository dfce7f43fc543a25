// ZFileIconExtractor: turns a shortcut or a program path into a PNG image of
// its icon, and numbers the distinct images it has produced so that a task
// sends each image once. The platform back end is registered under
// "ZFileIconExtractor" (the agent's only); create() makes one per user.
//
// Any thread; the numbering is guarded by the object's lock, and the lookups
// run on the caller's thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "ArborFoundation/Core/ZObject.h"

class ZData;
class ZString;

class ZFileIconExtractor : public ZObject {
public:
    Z_DECLARE_CLASS_NAME();
    ZClassName className() const override { return kClassName; }

    // A new extractor of the registered back end, or null.
    static ZRef<ZFileIconExtractor> create();

    void* conformsTo(ZClassName name) override;

    // Asked-for icon size and colour depth; the back ends choose their own.
    virtual void setIconSize(int32_t width, int32_t height, int32_t depth);
    // The PNG data of the icon of the shortcut (may be null) or else of the
    // program (may be null); null when there is none.
    virtual ZRef<ZData> iconForPath(const ZString* shortcutPath, const ZString* programPath) = 0;
    // iconForPath without a shortcut.
    virtual ZRef<ZData> iconForApplication(const ZString* programPath);
    // iconForApplication and the image's number: the same image always has
    // the same number, and isAlreadyKnown tells whether it was seen before.
    // New images are numbered 0, 1, 2... in the order first seen. Null (and
    // the outputs untouched) when there is no icon.
    virtual ZRef<ZData> iconForApplicationWithIndex(const ZString* programPath, bool* isAlreadyKnown,
                                                    uint32_t* index);

protected:
    ZFileIconExtractor() = default;
    ~ZFileIconExtractor() override = default;

private:
    std::mutex m_lock;                                   // guards the two below
    std::unordered_map<std::string, uint32_t> m_numbers;  // image bytes to their number
    uint32_t m_nextNumber = 0;
};
