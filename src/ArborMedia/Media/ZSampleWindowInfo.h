// ZSampleWindowInfo: one window over a captured frame, an entry of the
// "windowList" attachment that the video channel forwards to the viewer.
//
// Coding: 0 window number (u32), 1 flag (u8), 2 first value (u32), 3-6 the
// frame x, y, width, height (floats), 7 second value (u32), 8 the name
// (string, only when there is one). The two extra flags and the third value
// are not coded.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborModules/BinaryCoder/MDataCoding.h"

class ZString;

struct ZWindowFrame {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

class ZSampleWindowInfo : public ZObject, public MDataCoding {
    Z_DECLARE_CLASS();

public:
    // Every member zero, no name: the form decoded into.
    static ZRef<ZSampleWindowInfo> init();
    static ZRef<ZSampleWindowInfo> initWithValues(uint32_t windowNumber, bool flag, ZWindowFrame frame,
                                                  uint32_t firstValue, uint8_t extraFlag0, uint8_t extraFlag1,
                                                  uint32_t secondValue, int32_t thirdValue, const ZString* name);

    uint32_t windowNumber() const { return m_windowNumber; }
    bool flag() const { return m_flag; }
    ZWindowFrame frame() const { return m_frame; }
    uint32_t firstValue() const { return m_firstValue; }
    uint8_t extraFlag(int index) const { return m_extraFlags[index & 1]; }
    uint32_t secondValue() const { return m_secondValue; }
    int32_t thirdValue() const { return m_thirdValue; }
    // May be null.
    ZString* name() const { return m_name.get(); }

    void* conformsTo(ZClassName name) override;

    ZResult encodeWithCoder(MDataEncoder& encoder) override;
    ZResult decodeWithCoder(MDataDecoder& decoder) override;

protected:
    ZSampleWindowInfo();
    ~ZSampleWindowInfo() override;

private:
    uint32_t m_windowNumber = 0;
    bool m_flag = false;
    ZWindowFrame m_frame;
    uint32_t m_firstValue = 0;
    uint8_t m_extraFlags[2] = {0, 0};
    uint32_t m_secondValue = 0;
    int32_t m_thirdValue = 0;
    ZRef<ZString> m_name;
};
