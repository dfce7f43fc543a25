// ZVSOpenCL: the tile codec's classification and DCT on an OpenCL device.
// The runtime (the ICD loader, "libOpenCL.so.1") is bound by name at run
// time, once per process, and never unloaded; the program is kept as a zlib
// stream and inflated once per object. The device is the first GPU with
// image support (a CPU device is no offload); a shareable sample is a GPU texture made with the shared
// flag, whose pixels the kernel reads as a read-only BGRA image.
//
// One object per encoder: its context, queue, program, kernel, the result
// records of every tile and the divisor table, released at destruction.
// Threads: one thread calls every operation; each command is waited for
// before the call returns.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ArborFoundation/Core/ZResult.h"

class MObject;
class ZMediaSample;
struct ZVSTileRecord;

class ZVSOpenCL {
public:
    static constexpr uint32_t kTilesPerWorkgroup = 192;
    static constexpr uint32_t kBytesPerTile = 390;

    // logOwner is the object named in log lines (borrowed; may be null).
    explicit ZVSOpenCL(const MObject* logOwner);
    ~ZVSOpenCL();
    ZVSOpenCL(const ZVSOpenCL&) = delete;
    ZVSOpenCL& operator=(const ZVSOpenCL&) = delete;

    // Binds the runtime's entry points: kZOK, or -1 when the library or one
    // of its functions is missing. The first call binds; later calls answer
    // the same.
    static ZResult loadOpenCL();
    // Whether a device can be found: a probe whose context is released at
    // once. False when the runtime is not bound.
    static bool isOpenCLAvailable();

    // Probes again and keeps the context, builds the program and makes the
    // result records for a grid of columns x rows tiles. -1 on any failure;
    // what was made stays until destruction.
    ZResult init(int32_t columns, int32_t rows);
    bool isActive() const { return m_isActive; }
    // The device's name, known after init.
    const std::string& deviceName() const { return m_deviceName; }
    // Uploads the divisors (natural order): entry p is luminance x 65536 +
    // chrominance. -1 when not active or the upload fails.
    ZResult uploadDivisors(const uint16_t luminance[64], const uint16_t chrominance[64]);

    // Whether the sample's pixels can be handed to the device: a GPU texture
    // of 4-byte BGRA pixels made with the shared flag.
    static bool canShareSample(ZMediaSample* sample);

    // Classifies the tiles of the rectangle (pixels) of a frame of
    // frameWidth x frameHeight: the rectangle is clipped to the frame (-5
    // when it starts at or past the right or bottom edge); previous, when
    // given, is the frame before, and checkPrevious lets unchanged tiles be
    // found. Reads every tile's record into tiles (a grid columns wide):
    // kinds, colours, masks, coefficients and hashes; unchanged tiles keep
    // their record; every tile of the rectangle gets dirty cleared. -1 on
    // any failure, with the records as they were.
    ZResult runKernel(ZMediaSample* sample, ZMediaSample* previous, bool checkPrevious, int32_t x, int32_t y,
                      int32_t width, int32_t height, int32_t frameWidth, int32_t frameHeight, ZVSTileRecord* tiles,
                      int32_t columns);

    // The work-groups one launch uses for a rectangle of width x height
    // pixels.
    static uint32_t workgroupsFor(int32_t width, int32_t height);
    // The program text as the device gets it.
    static std::string programSource();

    // For tests: the raw result records (columns x rows x kBytesPerTile
    // bytes), read or filled on the device. -1 when not active or on failure.
    ZResult readRecords(std::vector<uint8_t>& out);
    ZResult fillRecords(uint8_t value);
    // For tests: builds this text in place of the program (empty: the
    // program again). Process-wide; set it before init.
    static void setProgramSourceForTesting(const std::string& source);
    // For tests and benchmarks of the kernel itself: CPU devices (PoCL's,
    // the only ones on a machine without a GPU runtime) are taken as well.
    // Process-wide; set it before the probe.
    static void setAcceptsCPUDeviceForTesting(bool accepts);

private:
    struct Native;
    // Releases every object made, in order: divisors, records, kernel,
    // queue, program, context.
    void release();

    const MObject* m_logOwner;
    std::unique_ptr<Native> m_native;
    bool m_isActive = false;
    std::string m_deviceName;
    int32_t m_columns = 0;
    int32_t m_rows = 0;
};
