// ZSmartDiskLinux: the SMART requests of the storage report, sent to a disk
// node as ATA PASS-THROUGH (16) commands through the SCSI generic ioctl
// (SG_IO), which the ATA, SATA and USB-bridge drivers translate:
//
//   smartVersion      IDENTIFY DEVICE; SMART commands are possible when the
//                     disk says it supports the SMART feature set
//   returnStatus      SMART RETURN STATUS (features 0xDA, registers 0x4F /
//                     0xC2, drive/head 0xA0); whether the disk predicts its
//                     failure comes back in the registers
//   readData          SMART READ DATA (0xD0) or READ THRESHOLDS (0xD1): one
//                     512-byte sector, drive/head 0xA0 for an even drive
//                     number and 0xB0 for an odd one
//
// A disk whose driver has no pass-through (virtio, loop, NVMe) refuses the
// first request. Failures answer a positive system error code (errno, or EIO
// for a command the disk or the bridge rejected). One thread at a time.
#pragma once

#include <cstdint>
#include <string>

class ZSmartDiskLinux {
public:
    ZSmartDiskLinux() = default;
    ~ZSmartDiskLinux();
    ZSmartDiskLinux(const ZSmartDiskLinux&) = delete;
    ZSmartDiskLinux& operator=(const ZSmartDiskLinux&) = delete;

    // Opens the node for reading and writing: 0 or the error.
    int open(const std::string& node);
    void close();

    // 0 with capable set, or the error. The disk's own model and firmware
    // texts of the same answer go to model and firmware when given (empty
    // when the disk tells none).
    int smartVersion(bool& isCapable, std::string* model = nullptr, std::string* firmware = nullptr);
    // 0 with predictsFailure set, or the error (also when the registers
    // say neither healthy nor failing).
    int returnStatus(bool& predictsFailure);
    // 0 with the 512-byte sector in out, or the error.
    int readData(uint8_t features, uint32_t driveNumber, uint8_t out[512]);

    // The command block of a SMART request: ATA PASS-THROUGH (16), command
    // 0xB0, registers 0x4F / 0xC2, the drive/head of the drive number; a
    // read of one sector (protocol PIO data-in, sector count 1, sector
    // number 1) or, for readsSector false, a non-data command that returns
    // its registers.
    static void smartCommandBlock(uint8_t features, uint32_t driveNumber, bool readsSector, uint8_t block[16]);
    // A text of the IDENTIFY DEVICE answer: the words from firstWord on, each
    // word's two bytes high byte first, without the blanks and zeros around it.
    static std::string identifyText(const uint8_t identify[512], int firstWord, int wordCount);
    // 0xA0 for an even drive number, 0xB0 for an odd one.
    static uint8_t driveHead(uint32_t driveNumber) { return driveNumber % 2 == 0 ? 0xA0 : 0xB0; }

private:
    // Sends the block; reads length bytes into data (none for 0). The sense
    // data goes to sense (32 bytes). 0, or the error.
    int send(const uint8_t block[16], uint8_t* data, uint32_t length, uint8_t sense[32], bool wantsRegisters);

    int m_fd = -1;
};
