// TLPFileProto: the messages of the file channel, their records and codes.
//
// Each payload is one message: a code byte, a varint request number that
// every reply echoes, then the body. Bodies are positional: i32 is four
// bytes little-endian, varint the zig-zag LEB128 of ZByteBuffer, a string a
// varint byte length and that many bytes of UTF-8 (a length of 0 or less is
// no string, and no string is written as length 0), a record a length and
// exactly that many bytes, read on its own so that trailing fields inside it
// are skipped.
//
// Every message value below decodes its body from a cursor and encodes it
// into a write buffer; neither touches the code byte or the request number,
// which the sender writes first and the dispatcher reads first. Decoding
// reads fields strictly in order and stops at the first that fails: -10 when
// a field runs past the end, -4 when a varint lies outside its range, -5 for
// a string that is not UTF-8. Data fields point into the decoded bytes and
// live only as long as they do.
#pragma once

#include <cstdint>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZByteBuffer;
class ZDictionary;
class ZMutableArray;
class ZString;
class ZWriteByteBuffer;

enum TLPFileMessageCode : uint8_t {
    TLPFileMessageClientCaps = 1,
    TLPFileMessageServerCaps = 2,
    TLPFileMessageStatus = 3,
    TLPFileMessageOpen = 10,
    TLPFileMessageOpenReply = 11,
    TLPFileMessageRead = 12,
    TLPFileMessageReadReply = 13,
    TLPFileMessageWrite = 14,
    TLPFileMessageWriteReply = 15,
    TLPFileMessageClose = 18,
    TLPFileMessageGetIcon = 19,
    TLPFileMessageIcon = 20,
    TLPFileMessageOpenDir = 30,
    TLPFileMessageOpenDirReply = 31,
    TLPFileMessageReadDir = 32,
    TLPFileMessageReadDirReply = 33,
    TLPFileMessageCloseDir = 34,
    TLPFileMessageCreateDir = 36,
    TLPFileMessageDelete = 40,
    TLPFileMessageMove = 42,
    TLPFileMessageGetPathStats = 43,
    TLPFileMessagePathStats = 44,
    TLPFileMessageGetShares = 50,
    TLPFileMessageShares = 51,
    TLPFileMessageStartReceive = 60,
    TLPFileMessageStartSend = 61,
    TLPFileMessageSessionFinish = 62,
    TLPFileMessageSessionCancel = 64,
    TLPFileMessageSessionStats = 65,
    TLPFileMessageCreateItem = 66,
    TLPFileMessageFileData = 67,
    TLPFileMessageLevelUp = 68,
};

// The statuses the channel's replies carry.
enum TLPFileError : int32_t {
    TLPFileErrorNone = 0,
    TLPFileErrorFailure = -1,
    TLPFileErrorEnd = -2,
    TLPFileErrorNoSuchHandle = -3,
    TLPFileErrorAccessDenied = -4,
    TLPFileErrorInvalidArguments = -5,
    TLPFileErrorUnsupported = -6,
    TLPFileErrorNotImplemented = -7,
    TLPFileErrorExists = -8,
    TLPFileErrorNoSuchFile = -9,
    TLPFileErrorMapped507 = -10,
    TLPFileErrorMapped509 = -11,
    TLPFileErrorNotFound = -12,
    TLPFileErrorBusy = -13,
    TLPFileErrorCancelled = -14,
};

// Entry types of a folder listing.
enum TLPFileType : uint8_t {
    TLPFileTypeUnknown = 0,
    TLPFileTypeDirectory = 1,
    TLPFileTypeRegular = 2,
    TLPFileTypeSymbolicLink = 3,
    TLPFileTypeSocket = 4,
    TLPFileTypeCharacterSpecial = 5,
    TLPFileTypeBlockSpecial = 6,
    TLPFileTypeFIFO = 7,
};

// Share flags.
enum : int32_t {
    kTLPFileShareReadable = 1,
    kTLPFileShareWritable = 2,
    kTLPFileShareDrive = 4,
    kTLPFileShareStandardFolder = 8,
    kTLPFileShareHome = 16,
    kTLPFileShareDesktop = 32,
    kTLPFileShareDocuments = 64,
    kTLPFileShareDownloads = 128,
    kTLPFileShareMusic = 256,
    kTLPFileSharePictures = 512,
    kTLPFileShareVideos = 1024,
    kTLPFileShareVolumes = 2048,
};

// The type code of a file manager type value (kZFileManagerFileType...);
// unknown for null or any other value.
TLPFileType TLPFileTypeFromFileManagerType(const ZString* type);

// Primitive fields. A string of length 0 or less leaves out untouched and
// succeeds; one that runs past the end fails with -10, the cursor staying
// just after its length.
ZResult TLPReadString(ZByteBuffer& in, ZRef<ZString>& out);
// A null or empty string is written as length 0.
ZResult TLPWriteString(ZWriteByteBuffer& out, const ZString* text);
ZResult TLPReadByte(ZByteBuffer& in, uint8_t& out);
ZResult TLPWriteByte(ZWriteByteBuffer& out, uint8_t value);
ZResult TLPWriteInt32(ZWriteByteBuffer& out, int32_t value);
// Points at the next length bytes and moves past them; -10 when fewer remain.
ZResult TLPReadData(ZByteBuffer& in, uint64_t length, const uint8_t*& out);
// The record that starts at the cursor after its length has been read: a
// cursor over exactly those bytes, the outer cursor moved past them. -4 for
// a negative length, -10 when the record runs past the end.
ZResult TLPReadRecord(ZByteBuffer& in, int64_t length, ZByteBuffer& record);
// The scratch buffer's bytes appended as a record: varint length, bytes.
ZResult TLPWriteRecord(ZWriteByteBuffer& out, const ZWriteByteBuffer& record);

// Totals of a tree: bytes, files, forks, folders, links (five uvarints).
struct TLPFileStats {
    uint64_t bytes = 0;
    uint64_t files = 0;
    uint64_t forks = 0;
    uint64_t folders = 0;
    uint64_t links = 0;
    ZResult decode(ZByteBuffer& in);
    ZResult encode(ZWriteByteBuffer& out) const;
};

// One share as the share list carries it.
struct TLPFileShareRecord {
    ZRef<ZString> name;
    ZRef<ZString> path;  // "/" form; client paths begin with it
    int32_t flags = 0;
    ZRef<ZString> nativePath;
};

// One entry of a folder listing (message 33).
struct TLPFileDirEntry {
    enum : int64_t { kHasSize = 1, kIsHidden = 2, kHasLinkTargetType = 4 };
    int64_t flags = 0;
    uint8_t type = TLPFileTypeUnknown;
    ZRef<ZString> name;
    int64_t size = 0;            // with kHasSize
    uint8_t linkTargetType = 0;  // with kHasLinkTargetType
    // The entry's own fields, without the length in front of it.
    ZResult decode(ZByteBuffer& in);
    ZResult encode(ZWriteByteBuffer& out) const;
};

// The attribute record of message 66: a u32varint mask, then the dates (bit
// 0 creation, 1 modification, 2 attribute change, 3 access, 4 backup) as
// varint milliseconds since 2001-01-01 UTC, then bit 5's POSIX permissions
// as a u32varint. The dictionary uses the file manager's keys.
namespace TLPFileAttributes {
ZResult decode(ZByteBuffer& in, ZRef<ZDictionary>& out);
// A date that is not a number is refused with -5; one beyond the range of
// 64-bit milliseconds travels as the nearest end of it.
ZResult encode(ZWriteByteBuffer& out, const ZDictionary* attributes);
}  // namespace TLPFileAttributes

struct TLPFileMessageServerCapsBody {
    int32_t word = 1;
    std::vector<int64_t> codes;  // each 0-255
    bool hasSeparator = false;
    int64_t separator = 0;
    static constexpr uint8_t code() { return TLPFileMessageServerCaps; }
    ZResult decode(ZByteBuffer& in);
    ZResult encode(ZWriteByteBuffer& out) const;
};

struct TLPFileMessageStatusBody {
    enum : int64_t { kHasText = 1, kHasPath = 2 };
    int32_t status = 0;
    ZRef<ZString> text;
    ZRef<ZString> path;
    static constexpr uint8_t code() { return TLPFileMessageStatus; }
    // The status must fit 32 bits (-4 otherwise).
    ZResult decode(ZByteBuffer& in);
    ZResult encode(ZWriteByteBuffer& out) const;
};

struct TLPFileMessageOpenBody {
    uint8_t mode = 0;
    uint8_t access = 0;  // 1 read, 2 write
    ZRef<ZString> path;
    static constexpr uint8_t code() { return TLPFileMessageOpen; }
    ZResult decode(ZByteBuffer& in);
    ZResult encode(ZWriteByteBuffer& out) const;
};

struct TLPFileMessageOpenReplyBody {
    int32_t status = 0;
    int32_t handle = 0;
    int64_t size = 0;
    static constexpr uint8_t code() { return TLPFileMessageOpenReply; }
    ZResult decode(ZByteBuffer& in);
    ZResult encode(ZWriteByteBuffer& out) const;
};

struct TLPFileMessageReadBody {
    int32_t handle = 0;
    uint64_t offset = 0;
    uint64_t length = 0;
    static constexpr uint8_t code() { return TLPFileMessageRead; }
    ZResult decode(ZByteBuffer& in);
    ZResult encode(ZWriteByteBuffer& out) const;
};

struct TLPFileMessageReadReplyBody {
    int32_t status = 0;
    const uint8_t* data = nullptr;
    uint64_t length = 0;
    static constexpr uint8_t code() { return TLPFileMessageReadReply; }
    ZResult decode(ZByteBuffer& in);
    ZResult encode(ZWriteByteBuffer& out) const;
};

struct TLPFileMessageWriteBody {
    int32_t handle = 0;
    uint64_t offset = 0;
    const uint8_t* data = nullptr;
    uint64_t length = 0;
    static constexpr uint8_t code() { return TLPFileMessageWrite; }
    ZResult decode(ZByteBuffer& in);
    ZResult encode(ZWriteByteBuffer& out) const;
};

struct TLPFileMessageWriteReplyBody {
    int32_t status = 0;
    uint64_t written = 0;
    static constexpr uint8_t code() { return TLPFileMessageWriteReply; }
    ZResult decode(ZByteBuffer& in);
    ZResult encode(ZWriteByteBuffer& out) const;
};

struct TLPFileMessageReadDirBody {
    int32_t handle = 0;
    uint32_t maximum = 0;
    static constexpr uint8_t code() { return TLPFileMessageReadDir; }
    ZResult decode(ZByteBuffer& in);
    ZResult encode(ZWriteByteBuffer& out) const;
};

struct TLPFileMessagePathStatsBody {
    TLPFileStats stats;
    bool isFinal = false;
    static constexpr uint8_t code() { return TLPFileMessagePathStats; }
    ZResult decode(ZByteBuffer& in);
    ZResult encode(ZWriteByteBuffer& out) const;
};

struct TLPFileMessageSharesBody {
    std::vector<TLPFileShareRecord> shares;
    static constexpr uint8_t code() { return TLPFileMessageShares; }
    ZResult decode(ZByteBuffer& in);
    ZResult encode(ZWriteByteBuffer& out) const;
};

struct TLPFileMessageStartReceiveBody {
    ZRef<ZString> destination;
    static constexpr uint8_t code() { return TLPFileMessageStartReceive; }
    ZResult decode(ZByteBuffer& in);
    ZResult encode(ZWriteByteBuffer& out) const;
};

struct TLPFileMessageStartSendBody {
    ZRef<ZMutableArray> paths;  // strings; a missing one is the empty string
    static constexpr uint8_t code() { return TLPFileMessageStartSend; }
    // A negative count is refused with -4.
    ZResult decode(ZByteBuffer& in);
    ZResult encode(ZWriteByteBuffer& out) const;
};

// Messages without a body.
template <uint8_t kCode>
struct TLPFileMessageEmptyBody {
    static constexpr uint8_t code() { return kCode; }
    ZResult decode(ZByteBuffer&) { return kZOK; }
    ZResult encode(ZWriteByteBuffer&) const { return kZOK; }
};
using TLPFileMessageSessionFinishBody = TLPFileMessageEmptyBody<TLPFileMessageSessionFinish>;
using TLPFileMessageLevelUpBody = TLPFileMessageEmptyBody<TLPFileMessageLevelUp>;

struct TLPFileMessageSessionStatsBody {
    TLPFileStats stats;
    static constexpr uint8_t code() { return TLPFileMessageSessionStats; }
    ZResult decode(ZByteBuffer& in);
    ZResult encode(ZWriteByteBuffer& out) const;
};

struct TLPFileMessageCreateItemBody {
    enum : uint8_t { kFile = 0, kSymbolicLink = 1, kFolder = 2 };
    uint8_t kind = kFile;
    ZRef<ZString> name;
    ZRef<ZString> linkTarget;  // kind 1
    int64_t size = 0;          // kind 0
    ZRef<ZDictionary> attributes;
    static constexpr uint8_t code() { return TLPFileMessageCreateItem; }
    ZResult decode(ZByteBuffer& in);
    ZResult encode(ZWriteByteBuffer& out) const;
};

struct TLPFileMessageFileDataBody {
    const uint8_t* data = nullptr;
    uint64_t length = 0;
    static constexpr uint8_t code() { return TLPFileMessageFileData; }
    // A negative length is refused with -5.
    ZResult decode(ZByteBuffer& in);
    ZResult encode(ZWriteByteBuffer& out) const;
};
