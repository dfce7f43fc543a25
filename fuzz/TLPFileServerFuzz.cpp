// Arbitrary bytes as what a viewer sends on a file channel, or as one body
// of a file-channel message.
//
// First byte below 0x80: the rest goes through the module base (cut into
// reads of 1 to 32 bytes as the first byte says) to the file server's
// dispatcher (file and folder operations, receive and send sessions, tasks
// on worker threads that stop ends), with one writable share on a
// temporary folder made for this process (named "/dev/fd/1000" in
// requests); every operation must stay inside it. First byte 0x80 or above:
// the second byte picks a coder, the rest is its body; what decodes must
// encode, decode again and encode to the same bytes.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Common/ZByteBuffer.h"
#include "ArborFoundation/Common/ZWriteByteBuffer.h"
#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/Text/ZString.h"
#include "Engine/TLP/File/MTLPFileShareProvider.h"
#include "Engine/TLP/File/TLPFileProto.h"
#include "Engine/TLP/File/TLPFileServer.h"
#include "Engine/TLP/File/TLPFileServerShare.h"
#include "ArborFoundation/Streams/ZOutputStream.h"

namespace {

void discard(void*, const char*, size_t) {}

// Where the replies go: nowhere.
class NullOutput : public ZOutputStream {
public:
    ZResult write(const void*, uint64_t) override { return kZOK; }
};

class FuzzShares : public ZObject, public MTLPFileShareProvider {
public:
    static constexpr char kClassName[] = "FuzzShares";
    ZClassName className() const override { return kClassName; }
    void* conformsTo(ZClassName name) override {
        return ZConformsToChain<FuzzShares, ZObject, MTLPFileShareProvider>(this, name);
    }
    ZRef<ZArray> shares() override { return list; }
    ZRef<ZMutableArray> list = ZMutableArray::array();
};

// The share's folder: a new temporary folder, removed at exit, reached as
// "/dev/fd/1000" so that inputs can name paths in it.
constexpr int kShareDescriptor = 1000;
constexpr char kSharePath[] = "/dev/fd/1000";

struct ShareFolder {
    std::string path;
    ShareFolder() {
        char folder[] = "/tmp/tfzXXXXXX";
        if (!mkdtemp(folder))
            abort();
        path = folder;
        int fd = open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0 || dup2(fd, kShareDescriptor) != kShareDescriptor)
            abort();
        close(fd);
    }
    ~ShareFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

ZRef<FuzzShares> makeShares() {
    static ShareFolder folder;
    ZRef<FuzzShares> shares(new FuzzShares);
    ZRef<TLPFileServerShare> share =
        TLPFileServerShare::create(ZString::constant("fuzz").get(), ZString::constant(kSharePath).get(),
                                   kTLPFileShareReadable | kTLPFileShareWritable, nullptr);
    if (!share || shares->list->addObject(share.get()).failed())
        abort();
    return shares;
}

template <typename Body>
void roundTrip(const uint8_t* data, size_t size) {
    Body first;
    ZByteBuffer in(data, size);
    if (first.decode(in).failed())
        return;
    ZRef<ZWriteByteBuffer> encoded = ZWriteByteBuffer::create();
    // A value that decoded has an encoding.
    if (first.encode(*encoded).failed())
        __builtin_trap();
    Body second;
    ZByteBuffer again(encoded->bytes(), encoded->length());
    if (second.decode(again).failed() || again.remaining() != 0)
        __builtin_trap();
    ZRef<ZWriteByteBuffer> reencoded = ZWriteByteBuffer::create();
    if (second.encode(*reencoded).failed() || reencoded->length() != encoded->length() ||
        memcmp(reencoded->bytes(), encoded->bytes(), encoded->length()) != 0)
        __builtin_trap();
}

void fuzzCoder(uint8_t which, const uint8_t* data, size_t size) {
    switch (which % 18) {
    case 0: roundTrip<TLPFileMessageServerCapsBody>(data, size); break;
    case 1: roundTrip<TLPFileMessageStatusBody>(data, size); break;
    case 2: roundTrip<TLPFileMessageOpenBody>(data, size); break;
    case 3: roundTrip<TLPFileMessageOpenReplyBody>(data, size); break;
    case 4: roundTrip<TLPFileMessageReadBody>(data, size); break;
    case 5: roundTrip<TLPFileMessageReadReplyBody>(data, size); break;
    case 6: roundTrip<TLPFileMessageWriteBody>(data, size); break;
    case 7: roundTrip<TLPFileMessageWriteReplyBody>(data, size); break;
    case 8: roundTrip<TLPFileMessageReadDirBody>(data, size); break;
    case 9: roundTrip<TLPFileMessagePathStatsBody>(data, size); break;
    case 10: roundTrip<TLPFileMessageSharesBody>(data, size); break;
    case 11: roundTrip<TLPFileMessageStartReceiveBody>(data, size); break;
    case 12: roundTrip<TLPFileMessageStartSendBody>(data, size); break;
    case 13: roundTrip<TLPFileMessageSessionFinishBody>(data, size); break;
    case 14: roundTrip<TLPFileMessageSessionStatsBody>(data, size); break;
    case 15: roundTrip<TLPFileMessageCreateItemBody>(data, size); break;
    case 16: roundTrip<TLPFileMessageFileDataBody>(data, size); break;
    default: roundTrip<TLPFileMessageLevelUpBody>(data, size); break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (ZDebugSetWriter(&discard, nullptr), ZDebugSetLevel(0), true);
    (void)quiet;
    static ZRef<FuzzShares> shares = makeShares();
    if (size < 2)
        return 0;
    if (data[0] & 0x80) {
        fuzzCoder(data[1], data + 2, size - 2);
        return 0;
    }
    const size_t cut = 1 + data[0] % 32;
    ZRef<ZObject> object = TLPFileServer::create();
    ZRef<TLPFileServer> module(ZConformsTo<TLPFileServer>(object.get()));
    ZRef<ZOutputStream> output(new NullOutput);
    module->startWithOutput(output.get(), shares.get());
    for (size_t at = 1; at < size; at += cut)
        module->receiveData(1, data + at, at + cut <= size ? cut : size - at);
    module->stop();
    return 0;
}
