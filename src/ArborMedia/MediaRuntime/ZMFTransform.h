// ZMFTransform: a media transform of the in-process media runtime, with the
// operations its users call: attributes, available and chosen types, stream
// information, messages, input and output, codec properties, the event
// queue of an asynchronous transform, and shutdown. Every operation answers
// a ZMFStatus. This base answers kZMFNotImplemented for everything but
// attributes; a transform overrides what it supports.
//
// MMFAsyncCallback: what an asynchronous transform calls, on its own event
// thread, once an event is ready after beginGetEvent; the callback takes the
// event with endGetEvent.
//
// ZMFActivate: an enumerated transform before it is made: its attributes
// (name, flags, class id) and activate.
//
// Threads: each implementation says which; the base holds no state but the
// attribute store.
#pragma once

#include <cstdint>

#include "ArborMedia/MediaRuntime/ZMFAttributes.h"
#include "ArborMedia/MediaRuntime/ZMFRuntimeTypes.h"

class ZMFSample;

class MMFAsyncCallback : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();

    virtual void invoke() = 0;
};

struct ZMFOutputBuffer {
    ZRef<ZMFSample> sample;  // in: the caller's sample, or null when the transform provides one
    uint32_t status = 0;     // out: kZMFOutputIncomplete, kZMFOutputNoSample
};

class ZMFTransform : public ZObject {
    Z_DECLARE_CLASS();

public:
    void* conformsTo(ZClassName name) override;

    ZMFAttributes* attributes() { return m_attributes.get(); }

    virtual ZMFStatus inputAvailableType(uint32_t index, ZRef<ZMFMediaType>& out);
    virtual ZMFStatus outputAvailableType(uint32_t index, ZRef<ZMFMediaType>& out);
    virtual ZMFStatus setInputType(ZMFMediaType* type);
    virtual ZMFStatus setOutputType(ZMFMediaType* type);
    virtual ZMFStatus outputStreamInfo(ZMFOutputStreamInfo* out);
    virtual ZMFStatus streamCount(uint32_t* outInputs, uint32_t* outOutputs);
    virtual ZMFStatus processMessage(ZMFMessage message, ZObject* parameter);
    virtual ZMFStatus processInput(ZMFSample* sample);
    virtual ZMFStatus processOutput(ZMFOutputBuffer* buffer);

    // Codec properties: isSupported answers kZMFOK or kZMFFalse.
    virtual ZMFStatus isSupported(const ZMFGuid& api);
    virtual ZMFStatus setValue(const ZMFGuid& api, const ZMFVariant& value);
    virtual ZMFStatus value(const ZMFGuid& api, ZMFVariant* out);

    // Event generator (asynchronous transforms).
    virtual bool hasEventGenerator();
    virtual ZMFStatus beginGetEvent(MMFAsyncCallback* callback);
    virtual ZMFStatus endGetEvent(uint32_t* outType, ZMFStatus* outStatus);

    // Stops the transform's own threads; later calls answer kZMFShutdown.
    virtual ZMFStatus shutdown();
    virtual ZMFStatus shutdownStatus(ZMFStatus* out);

protected:
    ZMFTransform();
    ~ZMFTransform() override;

private:
    ZRef<ZMFAttributes> m_attributes;
};

class ZMFActivate : public ZMFAttributes {
    Z_DECLARE_CLASS();

public:
    using Maker = ZRef<ZMFTransform> (*)(const ZMFActivate& activate, void* context);

    // An activation object whose activate calls maker with itself and context
    // (a context the maker understands, kept alive by its owner).
    static ZRef<ZMFActivate> create(Maker maker, void* context);
    void* conformsTo(ZClassName name) override;

    // kZMFFail when the maker makes nothing.
    ZMFStatus activate(ZRef<ZMFTransform>& out);

protected:
    ZMFActivate() = default;
    ~ZMFActivate() override = default;

private:
    Maker m_maker = nullptr;
    void* m_context = nullptr;
};
