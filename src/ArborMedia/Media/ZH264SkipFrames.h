// ZH264SkipFrames: repeats of an unchanged picture in an H.264 stream
// without running the encoder. Given the same picture again and again, an
// encoder settles: it sends P frames that skip every macroblock, or the same
// frame each time, whose macroblocks add nothing it can still improve. Once
// the encoder answered a repeated picture so (a lone all-skip slice, or the
// frame it made for that picture before), that slice's header over slice
// data that skips every macroblock is kept as a template, and further
// repeats are the template with the next frame_num and pic_order_cnt_lsb;
// such a frame shows its reference unchanged. (For an encoder that settles
// on all-skip frames the repeats are the very frames it would make.) The
// encoder, which never saw those repeats, numbers its next frames from its
// own count: its slices are then renumbered by the repeats made since its
// last IDR frame.
//
// Followed only for streams this can renumber safely: one SPS and PPS,
// frames (no fields), pic_order_cnt_type 0, CAVLC, no slice groups, no
// weighted prediction or redundant pictures, every slice a reference with
// sliding-window marking. Anything else leaves the frames as the encoder
// made them and makes no repeats (isFollowing turns false until the next
// IDR frame, where numbering starts again).
//
// Frames are Annex B: NAL units each after a 4-byte start code 00 00 00 01.
//
// Threads: no lock; one encoder's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class ZH264SkipFrames {
public:
    // Reads the encoder's SPS and PPS (Annex B). False when the stream is
    // not one this follows; nothing is renumbered or made then.
    bool setParameterSets(const uint8_t* annexB, size_t length);

    // An encoded frame of the encoder, in place: its slices get the stream's
    // numbers. isSamePicture: the encoder was given the picture it coded
    // before, so a settled frame gives the template. False when a
    // slice could not be renumbered although repeats were made since the
    // last IDR frame: the frame cannot go out, and the caller has the
    // encoder make an IDR frame instead.
    bool takeEncodedFrame(std::vector<uint8_t>& frame, bool isSamePicture);

    // The next repeat of the last picture, or false without a template.
    bool makeRepeat(std::vector<uint8_t>& frame);

    bool hasTemplate() const { return !m_template.empty(); }
    // The template goes (the encoder's settings changed, so its own repeat
    // might differ): the next repeated picture goes through the encoder.
    void dropTemplate() {
        m_template.clear();
        m_lastSame.clear();
    }

    bool isFollowing() const { return m_isFollowing; }
    // Repeats made since the encoder's last IDR frame.
    int64_t repeatsSinceIdr() const { return m_offset; }

    // The NAL units of an Annex B frame: the first byte (the unit's header)
    // and the end of each, start codes left out; false when the bytes are
    // not start codes and units.
    struct Unit {
        size_t start;
        size_t end;
    };
    static bool nalUnits(const std::vector<uint8_t>& frame, std::vector<Unit>& units);

    // Escaping of NAL unit payloads (emulation prevention bytes).
    static void unescape(const uint8_t* bytes, size_t length, std::vector<uint8_t>& rbsp);
    static void escape(const std::vector<uint8_t>& rbsp, std::vector<uint8_t>& out);

private:
    // Where the numbers of a slice lie in its RBSP (bits after the NAL
    // header byte), and what the slice is.
    struct Slice {
        size_t frameNumBit = 0;
        size_t pocBit = 0;
        size_t dataBit = 0;  // where the slice data starts
        uint32_t frameNum = 0;
        uint32_t poc = 0;
        bool isIdr = false;
        bool isAllSkip = false;
    };
    bool parseSlice(const std::vector<uint8_t>& rbsp, int nalType, int nalRefIdc, Slice& slice) const;
    // The slice NAL unit (header byte and escaped payload) with the numbers.
    // The template: the slice's header over slice data that skips every
    // macroblock.
    void makeTemplate(const std::vector<uint8_t>& rbsp, uint8_t header, const Slice& slice);
    void renumbered(const std::vector<uint8_t>& rbsp, uint8_t header, const Slice& slice, uint32_t frameNum,
                    uint32_t poc, std::vector<uint8_t>& out) const;

    bool m_hasSets = false;
    bool m_isFollowing = false;
    uint32_t m_log2MaxFrameNum = 0;
    uint32_t m_log2MaxPocLsb = 0;
    uint32_t m_macroblocks = 0;
    bool m_hasBottomFieldPoc = false;
    bool m_hasDeblockingControl = false;
    int64_t m_offset = 0;  // repeats since the encoder's last IDR frame
    uint32_t m_lastFrameNum = 0;  // the stream's numbers of the last frame out
    uint32_t m_lastPoc = 0;
    bool m_hasLast = false;
    // The library's last frame for a repeated picture, its numbers zeroed
    // (empty when the last frame was of another picture).
    std::vector<uint8_t> m_lastSame;
    // The template: RBSP and header byte of a lone all-skip slice, and its
    // layout.
    std::vector<uint8_t> m_template;
    uint8_t m_templateHeader = 0;
    Slice m_templateSlice;
};
