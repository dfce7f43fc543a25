#include "Platform/Device/ZSmartDiskLinux.h"

#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr uint8_t kATAPassThrough16 = 0x85;
constexpr uint8_t kProtocolNonData = 3;
constexpr uint8_t kProtocolPIOIn = 4;
constexpr uint8_t kCommandSmart = 0xB0;
constexpr uint8_t kCommandIdentify = 0xEC;
constexpr uint8_t kFeatureReturnStatus = 0xDA;
constexpr uint8_t kSmartLow = 0x4F;
constexpr uint8_t kSmartHigh = 0xC2;
constexpr uint32_t kSectorBytes = 512;
constexpr unsigned kTimeoutMilliseconds = 15000;

}  // namespace

ZSmartDiskLinux::~ZSmartDiskLinux() { close(); }

int ZSmartDiskLinux::open(const std::string& node) {
    close();
    m_fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    return m_fd < 0 ? errno : 0;
}

void ZSmartDiskLinux::close() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

void ZSmartDiskLinux::smartCommandBlock(uint8_t features, uint32_t driveNumber, bool readsSector, uint8_t block[16]) {
    std::memset(block, 0, 16);
    block[0] = kATAPassThrough16;
    if (readsSector) {
        block[1] = kProtocolPIOIn << 1;
        block[2] = 0x0E;  // from the device, length in blocks, given by the sector count
        block[6] = 1;     // sector count
        block[8] = 1;     // sector number (LBA low)
    } else {
        block[1] = kProtocolNonData << 1;
        block[2] = 0x20;  // return the registers (check condition)
    }
    block[4] = features;
    block[10] = kSmartLow;
    block[12] = kSmartHigh;
    block[13] = driveHead(driveNumber);
    block[14] = kCommandSmart;
}

int ZSmartDiskLinux::send(const uint8_t block[16], uint8_t* data, uint32_t length, uint8_t sense[32],
                          bool wantsRegisters) {
    if (m_fd < 0)
        return EBADF;
    std::memset(sense, 0, 32);
    uint8_t command[16];
    std::memcpy(command, block, sizeof command);
    sg_io_hdr_t request{};
    request.interface_id = 'S';
    request.cmd_len = sizeof command;
    request.cmdp = command;
    request.dxfer_direction = length > 0 ? SG_DXFER_FROM_DEV : SG_DXFER_NONE;
    request.dxferp = data;
    request.dxfer_len = length;
    request.sbp = sense;
    request.mx_sb_len = 32;
    request.timeout = kTimeoutMilliseconds;
    if (ioctl(m_fd, SG_IO, &request) < 0)
        return errno;
    if (request.host_status != 0)
        return EIO;
    // A check condition (0x02) carries the registers when they were asked
    // for; otherwise it is a rejected command.
    if (request.status == 0 || (wantsRegisters && request.status == 0x02))
        return 0;
    return EIO;
}

std::string ZSmartDiskLinux::identifyText(const uint8_t identify[512], int firstWord, int wordCount) {
    std::string text;
    for (int word = firstWord; word < firstWord + wordCount && word < 256; ++word) {
        text += static_cast<char>(identify[2 * word + 1]);
        text += static_cast<char>(identify[2 * word]);
    }
    const size_t start = text.find_first_not_of(std::string(" \0", 2));
    if (start == std::string::npos)
        return {};
    const size_t end = text.find_last_not_of(std::string(" \0", 2));
    return text.substr(start, end - start + 1);
}

int ZSmartDiskLinux::smartVersion(bool& isCapable, std::string* model, std::string* firmware) {
    isCapable = false;
    if (model)
        model->clear();
    if (firmware)
        firmware->clear();
    uint8_t block[16] = {};
    block[0] = kATAPassThrough16;
    block[1] = kProtocolPIOIn << 1;
    block[2] = 0x0E;
    block[6] = 1;
    block[13] = 0xA0;
    block[14] = kCommandIdentify;
    uint8_t identify[kSectorBytes] = {};
    uint8_t sense[32];
    if (int error = send(block, identify, sizeof identify, sense, false))
        return error;
    // Word 82 bit 0: the SMART feature set is supported (words are
    // little-endian). Words 82 of 0 or 0xFFFF tell nothing.
    const uint16_t word82 = static_cast<uint16_t>(identify[164] | identify[165] << 8);
    isCapable = word82 != 0xFFFF && (word82 & 1) != 0;
    // Words 27-46: the model; words 23-26: the firmware revision.
    if (model)
        *model = identifyText(identify, 27, 20);
    if (firmware)
        *firmware = identifyText(identify, 23, 4);
    return 0;
}

int ZSmartDiskLinux::returnStatus(bool& predictsFailure) {
    predictsFailure = false;
    uint8_t block[16];
    smartCommandBlock(kFeatureReturnStatus, 0, /*readsSector=*/false, block);
    uint8_t sense[32];
    if (int error = send(block, nullptr, 0, sense, /*wantsRegisters=*/true))
        return error;
    // Descriptor sense data with the ATA status return descriptor (code 9)
    // at its start: LBA mid at byte 9, LBA high at byte 11 of the descriptor.
    if ((sense[0] & 0x7F) != 0x72 || sense[8] != 0x09)
        return EIO;
    const uint8_t mid = sense[8 + 9];
    const uint8_t high = sense[8 + 11];
    if (mid == kSmartLow && high == kSmartHigh)
        return 0;
    if (mid == 0xF4 && high == 0x2C) {
        predictsFailure = true;
        return 0;
    }
    return EIO;
}

int ZSmartDiskLinux::readData(uint8_t features, uint32_t driveNumber, uint8_t out[512]) {
    uint8_t block[16];
    smartCommandBlock(features, driveNumber, /*readsSector=*/true, block);
    uint8_t sense[32];
    return send(block, out, kSectorBytes, sense, false);
}
