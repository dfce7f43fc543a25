#include "Engine/TLP/Server/VirtualPrinter/Linux/TLVirtualPrinterBackend.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Identifiers/ZGUID.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Text/ZString.h"
#include "Engine/TLP/Server/VirtualPrinter/Linux/TLVirtualPrinterSystemLinux.h"
#include "Engine/TLP/Server/VirtualPrinter/TLVirtualPrinterConnection.h"
#include "Engine/TLP/Server/VirtualPrinter/TLVirtualPrinterSystem.h"
#include "Platform/PeerCredentials/ZTCPPeerCredentialsLinux.h"
#include "Platform/Registry/ZRegistryKey.h"

namespace {

constexpr const char* kTag = "tvpr";
// How long the intake may take to take the job.
constexpr int kDeliveryTimeoutMilliseconds = 60000;

using Connection = TLVirtualPrinterConnection;

void putU32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Copies text into a NUL-terminated field of size bytes, cut at a character
// boundary so that the field stays UTF-8.
void putText(uint8_t* field, size_t size, const std::string& text) {
    size_t length = std::min(text.size(), size - 1);
    while (length > 0 && length < text.size() && (static_cast<uint8_t>(text[length]) & 0xC0) == 0x80)
        --length;  // not inside a character
    std::memcpy(field, text.data(), length);
}

struct User {
    uid_t uid = 0;
    gid_t gid = 0;
    std::string name;
    std::string home;
};

bool findUser(const char* name, User& user) {
    std::vector<char> buffer(16384);
    struct passwd entry{};
    struct passwd* found = nullptr;
    if (!name || getpwnam_r(name, &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir)
        return false;
    user = {found->pw_uid, found->pw_gid, found->pw_name, found->pw_dir};
    return true;
}

// The port recorded in the user's hive, read with the user's rights so that
// nothing the user can name is opened with root's; 0 when there is none.
int32_t recordedPort(const User& user) {
    const uid_t savedUid = geteuid();
    const gid_t savedGid = getegid();
    if (savedUid == 0 && (setegid(user.gid) != 0 || seteuid(user.uid) != 0))
        return 0;
    int32_t port = 0;
    ZRegistrySetUserRoot(ZString::stringWithUTF8String((user.home + "/.config/telvane/registry").c_str()).get());
    ZRef<ZRegistryKey> key;
    ZRef<ZData> value;
    ZRegistryValueType type = 0;
    if (ZRegistryKey::openKey(ZRegistryHive::currentUser,
                              ZString::stringWithUTF8String(TLVirtualPrinterSystemLinux::kPortsKey).get(), key)
            .ok() &&
        key->queryValue(ZString::stringWithUTF8String(user.name.c_str()).get(), &type, &value).ok() &&
        type == kZRegistryTypeDWord && value && value->length() == 4) {
        const auto* b = static_cast<const uint8_t*>(value->bytes());
        const uint32_t number = b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
        port = number > 0 && number <= 65535 ? static_cast<int32_t>(number) : 0;
    }
    if (savedUid == 0 && (seteuid(savedUid) != 0 || setegid(savedGid) != 0))
        _exit(TLVirtualPrinterBackend::kExitFailed);  // never go on with the wrong rights
    return port;
}

bool readAll(int fd, std::vector<uint8_t>& bytes) {
    uint8_t buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (bytes.size() + static_cast<size_t>(n) > Connection::kMaxJobDataLength)
            return false;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
}

bool sendAll(int fd, const uint8_t* bytes, size_t length) {
    while (length > 0) {
        const ssize_t n = send(fd, bytes, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Sends the records to the user's intake and waits until it has taken them
// (it closes the connection once it has read our end).
bool deliver(int32_t port, uid_t owner, const std::vector<uint8_t>& records) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool isDelivered = false;
    uint32_t listenerOwner = 0;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ZLog(kTag, nullptr, kZLogInfo, "no intake on port %d.", port);
    } else if (ZTCPPeerUserId(fd, listenerOwner).failed() || listenerOwner != owner) {
        // Another user's program on the recorded port never gets the job.
        ZLog(kTag, nullptr, kZLogInfo, "the listener on port %d is not the job user's.", port);
    } else if (sendAll(fd, records.data(), records.size()) && shutdown(fd, SHUT_WR) == 0) {
        pollfd entry{fd, POLLIN, 0};
        char byte = 0;
        isDelivered = poll(&entry, 1, kDeliveryTimeoutMilliseconds) > 0 && recv(fd, &byte, 1, 0) == 0;
    }
    close(fd);
    return isDelivered;
}

}  // namespace

std::vector<uint8_t> TLVirtualPrinterBackend::jobRecords(uint32_t jobId, const std::string& title,
                                                         const std::string& printer, const std::vector<uint8_t>& pdf) {
    std::vector<uint8_t> out(Connection::kHandshakeSize + Connection::kTagSize + Connection::kHeaderSize +
                             Connection::kPrinterRecordSize);
    uint8_t* at = out.data();
    putU32(at, TLVirtualPrinterSystem::kProtocolVersion);
    putU32(at + 4, TLVirtualPrinterSystem::kWindowsPlatformTag);
    at += Connection::kHandshakeSize;
    std::memcpy(at, "PP\0\0", Connection::kTagSize);
    at += Connection::kTagSize;
    putU32(at + Connection::kJobIdOffset, jobId);
    putU32(at + Connection::kDataLengthOffset, static_cast<uint32_t>(pdf.size()));
    putText(at + Connection::kLabelOffset, Connection::kLabelSize, title);
    putText(at + Connection::kJobNameOffset, Connection::kJobNameSize, title);
    std::memcpy(at + Connection::kFormatOffset, "PDF\0", 4);
    if (ZRef<ZGUID> guid = ZGUID::randomGUID())
        if (ZRef<ZData> bytes = guid->data(); bytes && bytes->length() == 16)
            std::memcpy(at + Connection::kGUIDOffset, bytes->bytes(), 16);
    at += Connection::kHeaderSize;
    putText(at, Connection::kPrinterRecordSize, printer);
    out.insert(out.end(), pdf.begin(), pdf.end());
    return out;
}

int TLVirtualPrinterBackend::run(int argc, char** argv, int inputFd, std::string& output) {
    if (argc == 1) {
        output = "direct tvpr \"Telvane Virtual Printer\" \"Telvane Virtual Printer\"\n";
        return kExitOK;
    }
    if (argc < 6 || argc > 7) {
        output = "Usage: tvpr job-id user title copies options [file]\n";
        return kExitFailed;
    }
    User user;
    if (!findUser(argv[2], user)) {
        ZLog(kTag, nullptr, kZLogInfo, "job %s: no local user.", argv[1]);
        return kExitFailed;
    }
    std::vector<uint8_t> pdf;
    int fd = inputFd;
    if (argc == 7) {
        fd = open(argv[6], O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return kExitFailed;
    }
    const bool isRead = readAll(fd, pdf);
    if (argc == 7)
        close(fd);
    if (!isRead) {
        ZLog(kTag, nullptr, kZLogInfo, "job %s cannot be read or is too large.", argv[1]);
        return kExitFailed;
    }
    const int32_t port = recordedPort(user);
    if (port == 0) {
        ZLog(kTag, nullptr, kZLogInfo, "job %s: no intake recorded for its user.", argv[1]);
        return kExitFailed;
    }
    const char* printer = getenv("PRINTER");
    const std::vector<uint8_t> records = jobRecords(static_cast<uint32_t>(strtoul(argv[1], nullptr, 10)), argv[3],
                                                    printer ? printer : "", pdf);
    return deliver(port, user.uid, records) ? kExitOK : kExitFailed;
}
