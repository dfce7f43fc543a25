#include "ArborMedia/Media/ZMediaSample.h"

#include "ArborMedia/Media/ZMediaCodingValue.h"

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborMedia/Media/ZMediaSampleBuffer.h"
#include "ArborMedia/Media/ZMediaType.h"
#include "ArborModules/BinaryCoder/MDataDecoder.h"
#include "ArborModules/BinaryCoder/MDataEncoder.h"

Z_DEFINE_CLASS_NAME(ZMediaSample);
Z_DEFINE_CLASS_NAME(ZMutableMediaSample);

namespace {

bool hasTimestampFlag(uint64_t flags) {
    return (flags & (kZMediaSampleHasTimestamp | kZMediaSampleTimestampAlt)) != 0;
}

}  // namespace

// --- ZMediaSample

ZMediaSample::ZMediaSample() = default;

ZMediaSample::~ZMediaSample() = default;

ZRef<ZMediaSample> ZMediaSample::init() { return ZRef<ZMediaSample>(new ZMediaSample()); }

ZRef<ZMediaSample> ZMediaSample::sampleWithBuffer(ZMediaType* type, ZMediaSampleBuffer* buffer, uint64_t flags,
                                                  double timestamp, const ZDictionary* attachments) {
    ZRef<ZMediaSample> sample(new ZMediaSample());
    sample->m_type.reset(type);
    sample->m_buffer.reset(buffer);
    sample->m_timestamp = timestamp;
    sample->m_flags = timestamp >= 0.0 ? flags | kZMediaSampleHasTimestamp : flags;
    if (attachments) {
        sample->m_attachments = ZMutableDictionary::dictionaryWithDictionary(attachments);
        if (!sample->m_attachments)
            return nullptr;
    }
    return sample;
}

ZRef<ZMediaSample> ZMediaSample::sampleWithBytes(ZMediaType* type, const void* bytes, uint64_t length,
                                                 uint64_t flags, double timestamp, const ZDictionary* attachments) {
    ZRef<ZMediaSampleBuffer> buffer = ZMediaSampleBuffer::initWithBytes(bytes, length, /*isWritable=*/false);
    if (!buffer)
        return nullptr;
    return sampleWithBuffer(type, buffer.get(), flags, timestamp, attachments);
}

double ZMediaSample::timestamp() const { return (m_flags & kZMediaSampleHasTimestamp) ? m_timestamp : -1.0; }

ZRef<ZDictionary> ZMediaSample::attachments() const { return ZRef<ZDictionary>(m_attachments.get()); }

ZRef<ZObject> ZMediaSample::attachmentForKey(const char* key) const {
    if (!m_attachments || !key)
        return nullptr;
    ZRef<ZString> name = ZString::stringWithUTF8String(key);
    return name ? m_attachments->objectForKey(name.get()) : nullptr;
}

ZRef<ZString> ZMediaSample::description() const {
    const long long length = m_buffer ? static_cast<long long>(m_buffer->length()) : 0;
    ZRef<ZMutableString> text = ZMutableString::stringWithFormat(
        "ZMediaSample: %lld bytes, flags: %llu, ", length, static_cast<unsigned long long>(m_flags));
    if (m_type)
        text->appendString(m_type->description().get());
    else
        text->appendCString("(null)", kZStringEncodingUTF8);
    return text;
}

ZRef<ZObject> ZMediaSample::mutableCopy() const {
    ZRef<ZMediaSampleBuffer> buffer = ZMediaSampleBuffer::initWithBytes(
        m_buffer ? m_buffer->bytes() : nullptr, m_buffer ? m_buffer->length() : 0, /*isWritable=*/true);
    if (!buffer)
        return nullptr;
    ZRef<ZMutableMediaSample> copy = ZMutableMediaSample::initWithBuffer(buffer.get());
    copy->setType(m_type.get());
    copy->setTimestamp(m_timestamp);
    copy->setFlags(m_flags);
    return copy;
}

void* ZMediaSample::conformsTo(ZClassName name) {
    return ZConformsToChain<ZMediaSample, ZObject, MDataCoding>(this, name);
}

ZResult ZMediaSample::encodeWithCoder(MDataEncoder& encoder) {
    Z_RETURN_IF_FAILED(encoder.encodeUInt32(static_cast<uint32_t>(m_flags), 0));
    if (hasTimestampFlag(m_flags))
        Z_RETURN_IF_FAILED(encoder.encodeDouble(m_timestamp, 1));
    const uint64_t length = m_buffer ? m_buffer->length() : 0;
    Z_RETURN_IF_FAILED(encoder.encodeBytes(length ? m_buffer->bytes() : nullptr, length, 3));
    if (!m_attachments)
        return kZOK;
    ZRef<MDataEncoder> nested;
    Z_RETURN_IF_FAILED(encoder.nestedEncoder(nested));
    ZDictionaryIterator pairs(m_attachments.get(), /*keys=*/true);
    ZRef<ZObject> value;
    int64_t field = 0;
    while (ZRef<ZObject> key = pairs.nextPair(value)) {
        Z_RETURN_IF_FAILED(nested->encodeObject(key.get(), field));
        Z_RETURN_IF_FAILED(nested->encodeObject(ZMediaCodingValue(value.get()), field + 1));
        field += 2;
    }
    return encoder.encodeNested(nested.get(), 4);
}

ZResult ZMediaSample::decodeWithCoder(MDataDecoder& decoder) {
    uint32_t flags = 0;
    Z_RETURN_IF_FAILED(decoder.decodeUInt32(&flags, 0, 0));
    m_flags = flags;
    if (hasTimestampFlag(m_flags))
        Z_RETURN_IF_FAILED(decoder.decodeDouble(&m_timestamp, 1, 0));
    ZRef<ZData> data;
    Z_RETURN_IF_FAILED(decoder.decodeData(data, 3, 0));
    ZRef<ZMediaSampleBuffer> buffer =
        ZMediaSampleBuffer::initWithBytes(data->bytes(), data->length(), /*isWritable=*/false);
    if (!buffer)
        return kZErrFail;
    m_buffer = std::move(buffer);
    if (decoder.occurrenceCount(4) == 0)
        return kZOK;
    ZRef<MDataDecoder> nested;
    Z_RETURN_IF_FAILED(decoder.decodeNested(nested, 4, 0));
    ZRef<ZMutableDictionary> attachments = ZMutableDictionary::dictionary();
    if (!attachments)
        return kZErrFail;
    // Pairs run while a key field is present; each key has its value after it.
    for (int64_t field = 0; nested->occurrenceCount(field) > 0; field += 2) {
        ZRef<ZString> key;
        Z_RETURN_IF_FAILED(nested->decodeString(key, field, 0));
        ZRef<ZObject> value;
        const ZResult read = nested->decodeValue(value, field + 1, 0);
        // A coded object cannot come back as a plain value.
        if (read.failed())
            return read == kZErrNotFound ? read : ZResult(kZErrFail);
        Z_RETURN_IF_FAILED(attachments->setObjectForKey(value.get(), key.get()));
    }
    m_attachments = std::move(attachments);
    return kZOK;
}

// --- ZMutableMediaSample

ZMutableMediaSample::ZMutableMediaSample() = default;

ZMutableMediaSample::~ZMutableMediaSample() = default;

ZRef<ZMutableMediaSample> ZMutableMediaSample::init() { return initWithBuffer(nullptr); }

ZRef<ZMutableMediaSample> ZMutableMediaSample::initWithBuffer(ZMediaSampleBuffer* buffer) {
    ZRef<ZMutableMediaSample> sample(new ZMutableMediaSample());
    if (buffer) {
        sample->m_buffer.reset(buffer);
    } else {
        sample->m_buffer = ZMediaSampleBuffer::initWithBytes(nullptr, 0, /*isWritable=*/true);
        if (!sample->m_buffer)
            return nullptr;
    }
    return sample;
}

ZRef<ZMutableMediaSample> ZMutableMediaSample::sampleWithBuffer(ZMediaType* type, ZMediaSampleBuffer* buffer,
                                                                uint64_t flags, double timestamp) {
    ZRef<ZMutableMediaSample> sample = initWithBuffer(buffer);
    if (!sample)
        return nullptr;
    sample->m_type.reset(type);
    sample->m_timestamp = timestamp;
    sample->m_flags = timestamp >= 0.0 ? flags | kZMediaSampleHasTimestamp : flags & ~uint64_t{kZMediaSampleHasTimestamp};
    return sample;
}

void ZMutableMediaSample::setType(ZMediaType* type) { m_type.reset(type); }

void ZMutableMediaSample::setBuffer(ZMediaSampleBuffer* buffer) { m_buffer.reset(buffer); }

ZResult ZMutableMediaSample::setLength(uint64_t n) { return m_buffer ? m_buffer->setLength(n) : kZErrFail; }

ZResult ZMutableMediaSample::setAttachment(const ZString* key, MObject* object) {
    if (!key || !object)
        return kZErrInvalidArguments;
    if (!m_attachments) {
        m_attachments = ZMutableDictionary::dictionary();
        if (!m_attachments)
            return kZErrFail;
    }
    return m_attachments->setObjectForKey(object, const_cast<ZString*>(key));
}

ZResult ZMutableMediaSample::setAttachment(const char* key, MObject* object) {
    ZRef<ZString> name = key ? ZString::stringWithUTF8String(key) : nullptr;
    return setAttachment(name.get(), object);
}

ZRef<ZString> ZMutableMediaSample::description() const {
    const long long length = m_buffer ? static_cast<long long>(m_buffer->length()) : 0;
    ZRef<ZMutableString> text = ZMutableString::stringWithFormat("ZMutableMediaSample %lld ", length);
    if (m_type)
        text->appendString(m_type->description().get());
    else
        text->appendCString("(null)", kZStringEncodingUTF8);
    if (m_attachments)
        text->appendFormat(" attch: %llu", static_cast<unsigned long long>(m_attachments->count()));
    return text;
}

void* ZMutableMediaSample::conformsTo(ZClassName name) {
    return ZConformsToChain<ZMutableMediaSample, ZMediaSample>(this, name);
}
