// ZMediaSample: one unit of media data in flight (a frame, a block of PCM, an
// encoded access unit): its media type, a timestamp, flags, string-keyed
// attachments and a data buffer. ZMutableMediaSample adds the setters.
//
// The binary coding carries flags (field 0, low 32 bits), the timestamp
// (field 1, when flag 8 or 16 is set), the bytes (field 3) and the
// attachments (field 4, a nested record of key/value pairs in fields 2k and
// 2k + 1); the media type travels separately.
//
// Threads: no lock. A sample is filled by one thread, then handed on and
// only read.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"
#include "ArborModules/BinaryCoder/MDataCoding.h"

class ZDictionary;
class ZMediaSampleBuffer;
class ZMediaType;
class ZMutableDictionary;
class ZString;

enum : uint64_t {
    kZMediaSampleHasTimestamp = 8,
    // Counts with 8 as a timestamp being present; nothing sets it.
    kZMediaSampleTimestampAlt = 16,
    kZMediaSampleDiscontinuity = 32,
};

// Attachment keys.
inline constexpr char kZMediaSampleAttachmentRects[] = "rects";
inline constexpr char kZMediaSampleAttachmentLatency[] = "latency";
inline constexpr char kZMediaSampleAttachmentWindowList[] = "windowList";
inline constexpr char kZMediaSampleAttachmentDebugInfo[] = "debugInfo";
// A true number: the sample's buffer is the one of the sample its source
// handed out before, still holding the same picture.
inline constexpr char kZMediaSampleAttachmentUnchanged[] = "unchanged";

class ZMediaSample : public ZObject, public MDataCoding {
    Z_DECLARE_CLASS();

public:
    // A new sample over the buffer (retained, not copied) with a copy of the
    // attachments; flag 8 is added when the timestamp is 0 or more.
    static ZRef<ZMediaSample> sampleWithBuffer(ZMediaType* type, ZMediaSampleBuffer* buffer, uint64_t flags,
                                               double timestamp, const ZDictionary* attachments);
    // The same over a new plain buffer holding a copy of the bytes; null when
    // memory is short.
    static ZRef<ZMediaSample> sampleWithBytes(ZMediaType* type, const void* bytes, uint64_t length,
                                              uint64_t flags, double timestamp, const ZDictionary* attachments);
    // An empty sample to decode into.
    static ZRef<ZMediaSample> init();

    ZMediaType* type() const { return m_type.get(); }
    uint64_t flags() const { return m_flags; }
    ZMediaSampleBuffer* buffer() const { return m_buffer.get(); }
    // The timestamp when flag 8 is set, else -1.0.
    double timestamp() const;
    // The timestamp as stored, whatever the flags say.
    double storedTimestamp() const { return m_timestamp; }
    // The attachment dictionary, or null before the first attachment.
    ZRef<ZDictionary> attachments() const;
    // One attachment, or null.
    ZRef<ZObject> attachmentForKey(const char* key) const;

    ZRef<ZString> description() const override;
    // A new ZMutableMediaSample: the same type object, flags and timestamp, a
    // new writable buffer with a copy of the bytes, no attachments.
    ZRef<ZObject> mutableCopy() const override;
    void* conformsTo(ZClassName name) override;

    ZResult encodeWithCoder(MDataEncoder& encoder) override;
    // The first failure is returned; what was read before it stays set.
    ZResult decodeWithCoder(MDataDecoder& decoder) override;

protected:
    ZMediaSample();
    ~ZMediaSample() override;

    ZRef<ZMediaType> m_type;
    double m_timestamp = -1.0;
    uint64_t m_flags = 0;
    ZRef<ZMutableDictionary> m_attachments;  // null until the first attachment
    ZRef<ZMediaSampleBuffer> m_buffer;
};

class ZMutableMediaSample : public ZMediaSample {
    Z_DECLARE_CLASS();

public:
    // Timestamp -1.0, flags 0, a new empty writable buffer.
    static ZRef<ZMutableMediaSample> init();
    // Over the buffer (retained), or a new empty writable one for null.
    static ZRef<ZMutableMediaSample> initWithBuffer(ZMediaSampleBuffer* buffer);
    // The same with the type, flags and timestamp; flag 8 follows the sign of
    // the timestamp (set for 0 or more, cleared otherwise).
    static ZRef<ZMutableMediaSample> sampleWithBuffer(ZMediaType* type, ZMediaSampleBuffer* buffer,
                                                      uint64_t flags, double timestamp);

    void setType(ZMediaType* type);
    void setTimestamp(double timestamp) { m_timestamp = timestamp; }
    void setFlags(uint64_t flags) { m_flags = flags; }
    void setBuffer(ZMediaSampleBuffer* buffer);
    // Sets the buffer's length, contents kept up to n.
    ZResult setLength(uint64_t n);
    // Stores the object (retained) under the key, replacing an earlier one;
    // a null key or object is refused with kZErrInvalidArguments.
    ZResult setAttachment(const ZString* key, MObject* object);
    ZResult setAttachment(const char* key, MObject* object);

    ZRef<ZString> description() const override;
    void* conformsTo(ZClassName name) override;

protected:
    ZMutableMediaSample();
    ~ZMutableMediaSample() override;
};
