// TLPSoundPipeInfo: one way of producing a sound format offered to the
// viewer: the PCM type the capture delivers, optionally the PCM type a
// converter makes of it, and optionally the compressed type an encoder makes
// of that. Immutable after creation; any thread.
#pragma once

#include "ArborFoundation/Core/ZObject.h"

class ZMediaType;

class TLPSoundPipeInfo : public ZObject {
    Z_DECLARE_CLASS();

public:
    // Every type is retained; converted and encoded may be null.
    static ZRef<TLPSoundPipeInfo> create(ZMediaType* sourceType, ZMediaType* convertedType, ZMediaType* encodedType);

    void* conformsTo(ZClassName name) override;

    ZMediaType* sourceType() const { return m_sourceType.get(); }
    ZMediaType* convertedType() const { return m_convertedType.get(); }
    ZMediaType* encodedType() const { return m_encodedType.get(); }
    // The encoded type when set, else the converted type when set, else the
    // source type.
    ZMediaType* outputType() const;

protected:
    TLPSoundPipeInfo() = default;
    ~TLPSoundPipeInfo() override;

private:
    ZRef<ZMediaType> m_sourceType;
    ZRef<ZMediaType> m_convertedType;
    ZRef<ZMediaType> m_encodedType;
};
