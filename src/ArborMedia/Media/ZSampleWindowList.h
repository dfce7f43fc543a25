// ZSampleWindowList: the windows over a captured frame (ZSampleWindowInfo),
// attached to its sample under "windowList".
//
// Coding: each window as one occurrence of field 0, a nested record. A list
// without windows fails both ways, and a failed decode leaves the list as it
// was.
#pragma once

#include "ArborFoundation/Core/ZObject.h"
#include "ArborModules/BinaryCoder/MDataCoding.h"

class ZArray;
class ZMutableArray;

class ZSampleWindowList : public ZObject, public MDataCoding {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZSampleWindowList> init();
    // A list holding a copy of the given array; null when memory is short.
    static ZRef<ZSampleWindowList> initWithArray(const ZArray* windows);

    // The windows themselves (ZSampleWindowInfo entries).
    ZMutableArray* windows() const { return m_windows.get(); }

    void* conformsTo(ZClassName name) override;

    ZResult encodeWithCoder(MDataEncoder& encoder) override;
    ZResult decodeWithCoder(MDataDecoder& decoder) override;

protected:
    ZSampleWindowList();
    ~ZSampleWindowList() override;

private:
    ZRef<ZMutableArray> m_windows;
};
