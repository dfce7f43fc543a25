#include "Engine/TLP/Sound/TLPSoundPipeInfo.h"

#include "ArborMedia/Media/ZMediaType.h"

Z_DEFINE_CLASS_NAME(TLPSoundPipeInfo);

ZRef<TLPSoundPipeInfo> TLPSoundPipeInfo::create(ZMediaType* sourceType, ZMediaType* convertedType,
                                                ZMediaType* encodedType) {
    ZRef<TLPSoundPipeInfo> pipe(new TLPSoundPipeInfo);
    pipe->m_sourceType.reset(sourceType);
    pipe->m_convertedType.reset(convertedType);
    pipe->m_encodedType.reset(encodedType);
    return pipe;
}

TLPSoundPipeInfo::~TLPSoundPipeInfo() = default;

void* TLPSoundPipeInfo::conformsTo(ZClassName name) { return ZConformsToChain<TLPSoundPipeInfo, ZObject>(this, name); }

ZMediaType* TLPSoundPipeInfo::outputType() const {
    if (m_encodedType)
        return m_encodedType.get();
    if (m_convertedType)
        return m_convertedType.get();
    return m_sourceType.get();
}
