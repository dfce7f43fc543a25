// TLPSplitterAudioIn: one consumer's capture source over a shared capture
// (TLPAudioInSplitter). It offers the one shared PCM type, accepts any
// output type without changing anything, and delivers the shared samples
// while its play state is 1; state codes arrive whatever its play state.
// Its owner registers selectors as with any capture source.
//
// Threads: as ZAudioIn; the callbacks come from the shared capture's thread.
#pragma once

#include <cstdint>

#include "ArborMedia/Audio/ZAudioIn.h"

class TLPAudioInSplitter;

class TLPSplitterAudioIn : public ZAudioIn {
    Z_DECLARE_CLASS();

public:
    // A consumer of the splitter (retained) delivering the shared type.
    static ZRef<TLPSplitterAudioIn> create(TLPAudioInSplitter* splitter, ZMediaType* sharedType);

    void* conformsTo(ZClassName name) override;

    // ZAudioIn. setDevice answers kZErrNotImplemented; setOutputType accepts
    // any type and changes nothing.
    ZResult setDevice(ZAudioDevice* device) override;
    ZRef<ZArray> outputTypes() override;
    ZResult setOutputType(ZMediaType* type) override;
    ZResult setPlayState(int32_t state) override;

    int32_t playState();

protected:
    TLPSplitterAudioIn() = default;
    ~TLPSplitterAudioIn() override;

private:
    ZRef<TLPAudioInSplitter> m_splitter;
    int32_t m_playState = kZAudioInStopped;  // guarded by m_lock
    ZRef<ZMediaType> m_sharedType;
};
