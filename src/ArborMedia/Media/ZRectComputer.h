// ZRectComputer: finds what changed between two frames of one capture source
// by comparing them in blocks of 8 x 8 pixels (32-bit pixels, every byte
// counts), for capture paths that get no change information of their own.
//
// The answer is a region of whole blocks: x, y, width and height are
// multiples of 8, and blocks of the last column or row may reach up to 7
// pixels past the frame's edge. The comparison itself never reads past the
// frame: the last block column and row are clipped to it.
//
// Threads: setCurrentFrame and changedRegion are safe from any thread. The
// frames must not be written while the computer holds them.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZMediaSampleBuffer;
class ZRegion;

class ZRectComputer : public ZObject {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZRectComputer> init();

    // Keeps the frame (retained) as the current one. kZErrInvalidArguments,
    // with nothing changed, for a null frame, a negative size, rows shorter
    // than width x 4 bytes, or a buffer shorter than bytesPerRow x height.
    ZResult setCurrentFrame(ZMediaSampleBuffer* frame, int64_t width, int64_t height, int64_t bytesPerRow);
    // A new region with what changed from the previous frame to the current
    // one: the whole frame for the first frame and after a change of size or
    // row length. The current frame then becomes the previous one. Empty when
    // no frame was set; null when memory is short.
    ZRef<ZRegion> changedRegion();

    void* conformsTo(ZClassName name) override;

protected:
    ZRectComputer();
    ~ZRectComputer() override;

private:
    // Marks the blocks of the current frame that differ from the previous one.
    void compareBlocksLocked(int64_t columns, int64_t rows);

    std::mutex m_lock;                      // guards every member below
    std::vector<uint8_t> m_blockMap;        // 1 per changed block, row-major; reused
    ZRef<ZMediaSampleBuffer> m_previousFrame;
    int64_t m_lastWidth = 0;
    int64_t m_lastHeight = 0;
    int64_t m_lastBytesPerRow = 0;
    ZRef<ZMediaSampleBuffer> m_currentFrame;
    int64_t m_width = 0;
    int64_t m_height = 0;
    int64_t m_bytesPerRow = 0;
};
