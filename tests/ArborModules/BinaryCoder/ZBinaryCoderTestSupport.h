// Helpers shared by the coder tests: byte vectors of an encoder's output, a
// recording output stream, and a small record class.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Streams/ZOutputStream.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborModules/BinaryCoder/MDataCoding.h"
#include "ArborModules/BinaryCoder/MDataDecoder.h"
#include "ArborModules/BinaryCoder/MDataEncoder.h"
#include "ArborModules/BinaryCoder/ZBinaryEncoder.h"

namespace coder_test {

using Bytes = std::vector<uint8_t>;

inline Bytes bytesOf(const ZBinaryEncoder& encoder) {
    const ZMutableData* data = encoder.data();
    const auto* p = static_cast<const uint8_t*>(data->bytes());
    return p ? Bytes(p, p + data->length()) : Bytes();
}

// Keeps every write as one entry; fails with failCode from write number
// failAt on (counted from 0).
class RecordingStream : public ZOutputStream {
    Z_DECLARE_CLASS();

public:
    static ZRef<RecordingStream> create() { return ZRef<RecordingStream>(new RecordingStream); }

    ZResult write(const void* bytes, uint64_t length) override {
        if (m_writes.size() >= m_failAt)
            return m_failCode;
        const auto* p = static_cast<const uint8_t*>(bytes);
        m_writes.emplace_back(p, p + length);
        return kZOK;
    }

    Bytes all() const {
        Bytes out;
        for (const Bytes& w : m_writes)
            out.insert(out.end(), w.begin(), w.end());
        return out;
    }

    std::vector<Bytes> m_writes;
    size_t m_failAt = SIZE_MAX;
    ZResult m_failCode = kZErrEOF;

protected:
    ~RecordingStream() override = default;
};

// A record with an integer, a text and a list of integers (repeated field).
class TestRecord : public ZObject, public MDataCoding {
    Z_DECLARE_CLASS();

public:
    static ZRef<TestRecord> create() { return ZRef<TestRecord>(new TestRecord); }

    void* conformsTo(ZClassName name) override {
        if (name == kClassName)
            return static_cast<TestRecord*>(this);
        if (void* p = ZObject::conformsTo(name))
            return p;
        if (name == MDataCoding::kClassName)
            return static_cast<MDataCoding*>(this);
        return nullptr;
    }

    ZResult encodeWithCoder(MDataEncoder& encoder) override {
        ZResult r = encoder.encodeInt32(m_number, 1);
        if (r.ok() && m_name)
            r = encoder.encodeString(m_name.get(), 2);
        for (size_t i = 0; r.ok() && i < m_list.size(); ++i)
            r = encoder.encodeInt64(m_list[i], 3);
        return r;
    }

    ZResult decodeWithCoder(MDataDecoder& decoder) override {
        ZResult r = decoder.decodeInt32(&m_number, 1, 0);
        if (r.failed())
            return r;
        if (decoder.occurrenceCount(2) > 0) {
            r = decoder.decodeString(m_name, 2, 0);
            if (r.failed())
                return r;
        }
        m_list.clear();
        for (uint64_t i = 0; i < decoder.occurrenceCount(3); ++i) {
            int64_t v = 0;
            r = decoder.decodeInt64(&v, 3, static_cast<int64_t>(i));
            if (r.failed())
                return r;
            m_list.push_back(v);
        }
        return kZOK;
    }

    int32_t m_number = 0;
    ZRef<ZString> m_name;
    std::vector<int64_t> m_list;

protected:
    ~TestRecord() override = default;
};

}  // namespace coder_test
