#include "Engine/TLP/Protocol/TLPChannelZeroRecords.h"

#include <cstring>

#include "ArborFoundation/Common/ZByteBuffer.h"
#include "ArborFoundation/Common/ZWriteByteBuffer.h"

namespace TLPRecordCoding {

ZResult readData(ZByteBuffer& in, std::vector<uint8_t>& out) {
    int64_t n = 0;
    Z_RETURN_IF_FAILED(in.readVarint(&n));
    out.clear();
    // A length of zero or below carries no bytes.
    if (n <= 0)
        return kZOK;
    // The bytes must all be present before any memory is taken for them.
    if (static_cast<uint64_t>(n) > in.remaining())
        return ZCheckResult(kZErrInsufficientData);
    out.assign(in.currentPointer(), in.currentPointer() + n);
    return in.skip(static_cast<uint64_t>(n));
}

ZResult readString(ZByteBuffer& in, std::string& out) {
    std::vector<uint8_t> bytes;
    Z_RETURN_IF_FAILED(readData(in, bytes));
    out.assign(bytes.begin(), bytes.end());
    return kZOK;
}

ZResult readList(ZByteBuffer& in, std::vector<int64_t>& out) {
    int64_t count = 0;
    Z_RETURN_IF_FAILED(in.readVarint(&count));
    // Items are appended as they are read: the count reserves nothing.
    for (int64_t i = 0; i < count; ++i) {
        int64_t item = 0;
        Z_RETURN_IF_FAILED(in.readVarint(&item));
        out.push_back(item);
    }
    return kZOK;
}

ZResult readUInt16(ZByteBuffer& in, uint16_t& out) {
    uint8_t bytes[2];
    Z_RETURN_IF_FAILED(in.readBytes(bytes, sizeof bytes));
    out = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
    return kZOK;
}

ZResult readUInt8(ZByteBuffer& in, uint8_t& out) {
    return ZCheckResult(in.readBytes(&out, 1));
}

ZResult writeData(ZWriteByteBuffer& out, const void* bytes, uint64_t length) {
    Z_RETURN_IF_FAILED(out.writeVarint(static_cast<int64_t>(length)));
    return length ? out.write(bytes, length) : ZResult(kZOK);
}

ZResult writeList(ZWriteByteBuffer& out, const std::vector<int64_t>& items) {
    Z_RETURN_IF_FAILED(out.writeVarint(static_cast<int64_t>(items.size())));
    for (int64_t item : items)
        Z_RETURN_IF_FAILED(out.writeVarint(item));
    return kZOK;
}

ZResult writeInt32(ZWriteByteBuffer& out, int32_t value) {
    const uint32_t v = static_cast<uint32_t>(value);
    const uint8_t bytes[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                              static_cast<uint8_t>(v >> 24)};
    return out.write(bytes, sizeof bytes);
}

ZResult writeUInt16(ZWriteByteBuffer& out, uint16_t value) {
    const uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    return out.write(bytes, sizeof bytes);
}

ZResult writeUInt8(ZWriteByteBuffer& out, uint8_t value) {
    return out.write(&value, 1);
}

}  // namespace TLPRecordCoding

using namespace TLPRecordCoding;

namespace {
ZResult writeString(ZWriteByteBuffer& out, const std::string& text) {
    return writeData(out, text.data(), text.size());
}
}  // namespace

ZResult TLPRelayReplyRecord::decode(ZByteBuffer& in) {
    Z_RETURN_IF_FAILED(in.readInt32(&status));
    return readUInt8(in, isEncrypted);
}

ZResult TLPRelayReplyRecord::encode(ZWriteByteBuffer& out) const {
    Z_RETURN_IF_FAILED(writeInt32(out, status));
    return writeUInt8(out, isEncrypted);
}

ZResult TLPEncryptionStatusRecord::decode(ZByteBuffer& in) {
    Z_RETURN_IF_FAILED(in.readInt32(&status));
    uint8_t reserved = 0;
    return readUInt8(in, reserved);
}

ZResult TLPEncryptionStatusRecord::encode(ZWriteByteBuffer& out) const {
    Z_RETURN_IF_FAILED(writeInt32(out, status));
    return writeUInt8(out, 0);
}

ZResult TLPVirtualDispatcherReplyRecord::decode(ZByteBuffer& in) {
    return ZCheckResult(in.readInt32(&status));
}

ZResult TLPVirtualDispatcherReplyRecord::encode(ZWriteByteBuffer& out) const {
    return writeInt32(out, status);
}

ZResult TLPAuthMethodsRecord::decode(ZByteBuffer& in) {
    return readData(in, methods);
}

ZResult TLPAuthMethodsRecord::encode(ZWriteByteBuffer& out) const {
    return writeData(out, methods.data(), methods.size());
}

ZResult TLPDHChallengeRecord::encode(ZWriteByteBuffer& out) const {
    // Both numbers are written at the one length the header announces.
    if (prime.size() != serverPublic.size() || prime.size() > UINT16_MAX)
        return ZCheckResult(kZErrInvalidArguments);
    Z_RETURN_IF_FAILED(writeUInt16(out, generator));
    Z_RETURN_IF_FAILED(writeUInt16(out, static_cast<uint16_t>(prime.size())));
    Z_RETURN_IF_FAILED(out.write(prime.data(), prime.size()));
    return out.write(serverPublic.data(), serverPublic.size());
}

ZResult TLPDHChallengeRecord::decode(ZByteBuffer& in) {
    uint16_t length = 0;
    Z_RETURN_IF_FAILED(readUInt16(in, generator));
    Z_RETURN_IF_FAILED(readUInt16(in, length));
    // Both numbers must be present before either is copied.
    if (in.remaining() / 2 < length)
        return ZCheckResult(kZErrInsufficientData);
    prime.assign(in.currentPointer(), in.currentPointer() + length);
    serverPublic.assign(in.currentPointer() + length, in.currentPointer() + 2 * length);
    return in.skip(2u * length);
}

ZResult TLPDHResponseRecord::decode(ZByteBuffer& in) {
    Z_RETURN_IF_FAILED(in.readBytes(credentials, sizeof credentials));
    return ZCheckResult(in.readBytes(clientPublic, sizeof clientPublic));
}

ZResult TLPDHResponseRecord::encode(ZWriteByteBuffer& out) const {
    Z_RETURN_IF_FAILED(out.write(credentials, sizeof credentials));
    return out.write(clientPublic, sizeof clientPublic);
}

ZResult TLPAuthResultRecord::decode(ZByteBuffer& in) {
    uint8_t flag = 0;
    Z_RETURN_IF_FAILED(in.readInt32(&result));
    Z_RETURN_IF_FAILED(readUInt8(in, flag));
    hasToken = flag != 0;
    if (hasToken)
        Z_RETURN_IF_FAILED(in.readBytes(token, sizeof token));
    hasMessage = false;
    message.clear();
    // A body that ends after the token has no message.
    if (in.remaining() == 0)
        return kZOK;
    Z_RETURN_IF_FAILED(readUInt8(in, flag));
    hasMessage = flag != 0;
    if (hasMessage)
        Z_RETURN_IF_FAILED(readString(in, message));
    return kZOK;
}

ZResult TLPAuthResultRecord::encode(ZWriteByteBuffer& out) const {
    Z_RETURN_IF_FAILED(writeInt32(out, result));
    Z_RETURN_IF_FAILED(writeUInt8(out, hasToken ? 1 : 0));
    if (hasToken)
        Z_RETURN_IF_FAILED(out.write(token, sizeof token));
    Z_RETURN_IF_FAILED(writeUInt8(out, hasMessage ? 1 : 0));
    return hasMessage ? writeString(out, message) : ZResult(kZOK);
}

ZResult TLPDHResponse2Record::decode(ZByteBuffer& in) {
    int64_t n = 0;
    Z_RETURN_IF_FAILED(in.readVarint(&n));
    // The length is checked against the record's range before any byte.
    if (n < 0 || n > kMaxLength)
        return ZCheckResult(kZErrOverflow);
    if (static_cast<uint64_t>(n) > in.remaining())
        return ZCheckResult(kZErrInsufficientData);
    response.assign(in.currentPointer(), in.currentPointer() + n);
    return in.skip(static_cast<uint64_t>(n));
}

ZResult TLPDHResponse2Record::encode(ZWriteByteBuffer& out) const {
    if (response.size() > static_cast<uint64_t>(kMaxLength))
        return ZCheckResult(kZErrOverflow);
    return writeData(out, response.data(), response.size());
}

ZResult TLPClientInfoRecord::decode(ZByteBuffer& in) {
    Z_RETURN_IF_FAILED(readString(in, platform));
    Z_RETURN_IF_FAILED(readString(in, platformVersion));
    // Each later field is optional: the body may end before it.
    if (in.remaining() == 0)
        return kZOK;
    Z_RETURN_IF_FAILED(readList(in, features));
    if (in.remaining() == 0)
        return kZOK;
    Z_RETURN_IF_FAILED(readString(in, label));
    if (in.remaining() == 0)
        return kZOK;
    return readList(in, supportedCommands);
}

ZResult TLPClientInfoRecord::encode(ZWriteByteBuffer& out) const {
    Z_RETURN_IF_FAILED(writeString(out, platform));
    Z_RETURN_IF_FAILED(writeString(out, platformVersion));
    Z_RETURN_IF_FAILED(writeList(out, features));
    Z_RETURN_IF_FAILED(writeString(out, label));
    return writeList(out, supportedCommands);
}

ZResult TLPServerInfoRecord::decode(ZByteBuffer& in) {
    Z_RETURN_IF_FAILED(readString(in, platform));
    Z_RETURN_IF_FAILED(readString(in, platformVersion));
    if (in.remaining() == 0)
        return kZOK;
    Z_RETURN_IF_FAILED(readList(in, features));
    if (in.remaining() == 0)
        return kZOK;
    return readList(in, supportedCommands);
}

ZResult TLPServerInfoRecord::encode(ZWriteByteBuffer& out) const {
    Z_RETURN_IF_FAILED(writeString(out, platform));
    Z_RETURN_IF_FAILED(writeString(out, platformVersion));
    Z_RETURN_IF_FAILED(writeList(out, features));
    return writeList(out, supportedCommands);
}

ZResult TLPSelectSessionResultRecord::decode(ZByteBuffer& in) {
    return ZCheckResult(in.readVarint(&result));
}

ZResult TLPSelectSessionResultRecord::encode(ZWriteByteBuffer& out) const {
    return out.writeVarint(result);
}

ZResult TLPOpenChannelRecord::decode(ZByteBuffer& in) {
    Z_RETURN_IF_FAILED(in.readVarint(&channel));
    return readData(in, serviceName);
}

ZResult TLPOpenChannelRecord::encode(ZWriteByteBuffer& out) const {
    Z_RETURN_IF_FAILED(out.writeVarint(channel));
    return writeData(out, serviceName.data(), serviceName.size());
}

ZResult TLPChannelStatusRecord::decode(ZByteBuffer& in) {
    Z_RETURN_IF_FAILED(in.readVarint(&channel));
    return ZCheckResult(in.readVarint(&status));
}

ZResult TLPChannelStatusRecord::encode(ZWriteByteBuffer& out) const {
    Z_RETURN_IF_FAILED(out.writeVarint(channel));
    return out.writeVarint(status);
}

ZResult TLPCloseChannelRecord::decode(ZByteBuffer& in) {
    return ZCheckResult(in.readVarint(&channel));
}

ZResult TLPCloseChannelRecord::encode(ZWriteByteBuffer& out) const {
    return out.writeVarint(channel);
}

ZResult TLPNetworkInfoRecord::decode(ZByteBuffer& in) {
    Z_RETURN_IF_FAILED(in.readInt32(&isValid));
    return ZCheckResult(in.readVarint(&rtt));
}

ZResult TLPNetworkInfoRecord::encode(ZWriteByteBuffer& out) const {
    Z_RETURN_IF_FAILED(writeInt32(out, isValid));
    return out.writeVarint(rtt);
}

ZResult TLPErrorRecord::decode(ZByteBuffer& in) {
    Z_RETURN_IF_FAILED(in.readVarint(&code));
    return readString(in, text);
}

ZResult TLPErrorRecord::encode(ZWriteByteBuffer& out) const {
    Z_RETURN_IF_FAILED(out.writeVarint(code));
    return writeString(out, text);
}
