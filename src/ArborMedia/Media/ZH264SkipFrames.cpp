#include "ArborMedia/Media/ZH264SkipFrames.h"

#include <cstring>

namespace {

constexpr uint8_t kStartCode[] = {0, 0, 0, 1};
constexpr int kNalSlice = 1;
constexpr int kNalIdr = 5;
constexpr int kNalSei = 6;
constexpr int kNalSps = 7;
constexpr int kNalPps = 8;
constexpr int kNalDelimiter = 9;
constexpr uint32_t kSliceP = 0;
constexpr uint32_t kSliceI = 2;

// Bits of an RBSP, most significant first; a read past the end fails the
// reader for good.
class BitReader {
public:
    BitReader(const uint8_t* bytes, size_t length) : m_bytes(bytes), m_bits(length * 8) {}

    bool ok() const { return m_ok; }
    size_t position() const { return m_at; }
    size_t left() const { return m_ok ? m_bits - m_at : 0; }

    uint32_t bits(uint32_t count) {
        uint32_t value = 0;
        for (uint32_t i = 0; i < count; ++i)
            value = (value << 1) | bit();
        return value;
    }
    uint32_t bit() {
        if (!m_ok || m_at >= m_bits) {
            m_ok = false;
            return 0;
        }
        const uint32_t value = (m_bytes[m_at / 8] >> (7 - m_at % 8)) & 1;
        ++m_at;
        return value;
    }
    // ue(v); values past 32 bits fail.
    uint32_t ue() {
        uint32_t zeros = 0;
        while (m_ok && bit() == 0) {
            if (++zeros > 31) {
                m_ok = false;
                return 0;
            }
        }
        if (!m_ok)
            return 0;
        return static_cast<uint32_t>((uint64_t{1} << zeros) - 1 + bits(zeros));
    }
    int32_t se() {
        const uint32_t code = ue();
        return (code & 1) ? static_cast<int32_t>((code + 1) / 2) : -static_cast<int32_t>(code / 2);
    }

private:
    const uint8_t* m_bytes;
    size_t m_bits;
    size_t m_at = 0;
    bool m_ok = true;
};

void setBits(std::vector<uint8_t>& rbsp, size_t at, uint32_t count, uint32_t value) {
    for (uint32_t i = 0; i < count; ++i) {
        const size_t bit = at + i;
        const uint8_t mask = static_cast<uint8_t>(0x80 >> (bit % 8));
        if ((value >> (count - 1 - i)) & 1)
            rbsp[bit / 8] |= mask;
        else
            rbsp[bit / 8] &= static_cast<uint8_t>(~mask);
    }
}

uint32_t mask(uint32_t bits) { return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1; }

}  // namespace

bool ZH264SkipFrames::nalUnits(const std::vector<uint8_t>& frame, std::vector<Unit>& units) {
    units.clear();
    const size_t n = frame.size();
    size_t at = 0;
    auto startCodeAt = [&](size_t i) { return i + 3 <= n && frame[i] == 0 && frame[i + 1] == 0 && frame[i + 2] == 1; };
    // The first start code.
    while (at < n && frame[at] == 0 && !startCodeAt(at))
        ++at;
    if (!startCodeAt(at))
        return n == 0;
    at += 3;
    for (;;) {
        size_t end = at;
        while (end < n && !startCodeAt(end))
            ++end;
        size_t unitEnd = end;
        // The zero before a four-byte start code is not the unit's.
        while (unitEnd > at && end < n && frame[unitEnd - 1] == 0)
            --unitEnd;
        if (unitEnd <= at)
            return false;
        units.push_back(Unit{at, unitEnd});
        if (end >= n)
            return true;
        at = end + 3;
    }
}

void ZH264SkipFrames::unescape(const uint8_t* bytes, size_t length, std::vector<uint8_t>& rbsp) {
    rbsp.clear();
    rbsp.reserve(length);
    int zeros = 0;
    for (size_t i = 0; i < length; ++i) {
        const uint8_t b = bytes[i];
        if (zeros >= 2 && b == 3) {
            zeros = 0;
            continue;
        }
        rbsp.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
}

void ZH264SkipFrames::escape(const std::vector<uint8_t>& rbsp, std::vector<uint8_t>& out) {
    int zeros = 0;
    for (uint8_t b : rbsp) {
        if (zeros >= 2 && b <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
}

bool ZH264SkipFrames::setParameterSets(const uint8_t* annexB, size_t length) {
    m_hasSets = false;
    m_isFollowing = false;
    m_template.clear();
    m_offset = 0;
    m_hasLast = false;
    std::vector<uint8_t> frame(annexB, annexB + length);
    std::vector<Unit> units;
    if (!nalUnits(frame, units))
        return false;
    bool hasSps = false, hasPps = false;
    uint32_t spsId = 0;
    std::vector<uint8_t> rbsp;
    for (const Unit& unit : units) {
        const int type = frame[unit.start] & 0x1F;
        unescape(frame.data() + unit.start + 1, unit.end - unit.start - 1, rbsp);
        BitReader r(rbsp.data(), rbsp.size());
        if (type == kNalSps) {
            if (hasSps)
                return false;  // one of each only
            const uint32_t profile = r.bits(8);
            r.bits(16);  // constraint flags and level
            spsId = r.ue();
            static constexpr uint32_t kHighProfiles[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
            for (uint32_t high : kHighProfiles) {
                if (profile != high)
                    continue;
                const uint32_t chroma = r.ue();
                if (chroma == 3 && r.bit())
                    return false;  // separate colour planes
                r.ue();
                r.ue();
                r.bit();
                if (r.bit())
                    return false;  // scaling matrices
            }
            m_log2MaxFrameNum = r.ue() + 4;
            if (r.ue() != 0)
                return false;  // pic_order_cnt_type other than 0
            m_log2MaxPocLsb = r.ue() + 4;
            r.ue();  // max_num_ref_frames
            r.bit();  // gaps_in_frame_num_value_allowed_flag
            const uint32_t width = r.ue() + 1, height = r.ue() + 1;
            if (!r.bit())
                return false;  // fields
            if (!r.ok() || m_log2MaxFrameNum > 16 || m_log2MaxPocLsb > 16)
                return false;
            m_macroblocks = width * height;
            hasSps = true;
        } else if (type == kNalPps) {
            if (hasPps)
                return false;
            r.ue();  // pps id
            if (r.ue() != spsId || !hasSps)
                return false;
            if (r.bit())
                return false;  // CABAC
            m_hasBottomFieldPoc = r.bit() != 0;
            if (r.ue() != 0)
                return false;  // slice groups
            r.ue();
            r.ue();
            if (r.bit())
                return false;  // weighted prediction
            r.bits(2);
            r.se();
            r.se();
            r.se();
            m_hasDeblockingControl = r.bit() != 0;
            r.bit();
            if (r.bit())
                return false;  // redundant pictures
            if (!r.ok())
                return false;
            hasPps = true;
        }
    }
    m_hasSets = hasSps && hasPps;
    return m_hasSets;
}

bool ZH264SkipFrames::parseSlice(const std::vector<uint8_t>& rbsp, int nalType, int nalRefIdc, Slice& slice) const {
    if (nalRefIdc == 0)
        return false;  // non-reference pictures share numbers: not followed
    BitReader r(rbsp.data(), rbsp.size());
    const uint32_t firstMacroblock = r.ue();
    const uint32_t type = r.ue() % 5;
    r.ue();  // pps id: there is one
    slice.isIdr = nalType == kNalIdr;
    slice.frameNumBit = r.position();
    slice.frameNum = r.bits(m_log2MaxFrameNum);
    if (slice.isIdr)
        r.ue();  // idr_pic_id
    slice.pocBit = r.position();
    slice.poc = r.bits(m_log2MaxPocLsb);
    if (m_hasBottomFieldPoc)
        r.se();
    if (type != kSliceP && type != kSliceI)
        return false;  // B, SP and SI slices: not followed
    if (type == kSliceP) {
        if (r.bit())
            r.ue();  // num_ref_idx_l0_active_minus1
        if (r.bit()) {
            for (int i = 0;; ++i) {
                const uint32_t operation = r.ue();
                if (operation == 3)
                    break;
                if (operation > 3 || i > 32 || !r.ok())
                    return false;
                r.ue();
            }
        }
    }
    if (slice.isIdr) {
        r.bit();  // no_output_of_prior_pics_flag
        if (r.bit())
            return false;  // long-term reference
    } else if (r.bit()) {
        return false;  // adaptive marking
    }
    r.se();  // slice_qp_delta
    if (m_hasDeblockingControl && r.ue() != 1) {
        r.se();
        r.se();
    }
    if (!r.ok())
        return false;
    slice.dataBit = r.position();
    // The slice data of a P slice that skips every macroblock: one skip run
    // over the whole picture, then the stop bit and zeros.
    slice.isAllSkip = false;
    if (type == kSliceP && !slice.isIdr && firstMacroblock == 0 && r.ue() == m_macroblocks && r.ok() &&
        r.bit() == 1 && r.ok()) {
        bool isZero = true;
        while (r.left() > 0)
            isZero = isZero && r.bit() == 0;
        slice.isAllSkip = isZero;
    }
    return true;
}

void ZH264SkipFrames::renumbered(const std::vector<uint8_t>& rbsp, uint8_t header, const Slice& slice,
                                 uint32_t frameNum, uint32_t poc, std::vector<uint8_t>& out) const {
    std::vector<uint8_t> patched = rbsp;
    setBits(patched, slice.frameNumBit, m_log2MaxFrameNum, frameNum & mask(m_log2MaxFrameNum));
    setBits(patched, slice.pocBit, m_log2MaxPocLsb, poc & mask(m_log2MaxPocLsb));
    out.insert(out.end(), std::begin(kStartCode), std::end(kStartCode));
    out.push_back(header);
    escape(patched, out);
}

bool ZH264SkipFrames::takeEncodedFrame(std::vector<uint8_t>& frame, bool isSamePicture) {
    if (!m_hasSets)
        return true;
    std::vector<Unit> units;
    if (!nalUnits(frame, units)) {
        m_template.clear();
        if (m_offset != 0)
            return false;
        m_isFollowing = false;
        return true;
    }
    std::vector<uint8_t> out;
    out.reserve(frame.size() + 16);
    std::vector<uint8_t> rbsp;
    int slices = 0;
    bool isSupported = true;
    bool isAllSkip = false;
    Slice last;
    uint8_t lastHeader = 0;
    std::vector<uint8_t> lastRbsp;
    for (const Unit& unit : units) {
        const uint8_t header = frame[unit.start];
        const int type = header & 0x1F;
        if (type != kNalSlice && type != kNalIdr) {
            if (type != kNalSps && type != kNalPps && type != kNalSei && type != kNalDelimiter)
                isSupported = false;
            out.insert(out.end(), std::begin(kStartCode), std::end(kStartCode));
            out.insert(out.end(), frame.begin() + static_cast<ptrdiff_t>(unit.start),
                       frame.begin() + static_cast<ptrdiff_t>(unit.end));
            continue;
        }
        unescape(frame.data() + unit.start + 1, unit.end - unit.start - 1, rbsp);
        Slice slice;
        if (!parseSlice(rbsp, type, (header >> 5) & 3, slice)) {
            isSupported = false;
            break;
        }
        if (slice.isIdr) {
            m_offset = 0;
            m_isFollowing = true;
        }
        ++slices;
        isAllSkip = slice.isAllSkip;
        const uint32_t frameNum = slice.frameNum + static_cast<uint32_t>(m_offset);
        const uint32_t poc = slice.poc + static_cast<uint32_t>(m_offset) * 2;
        if (m_offset != 0) {
            renumbered(rbsp, header, slice, frameNum, poc, out);
        } else {
            out.insert(out.end(), std::begin(kStartCode), std::end(kStartCode));
            out.insert(out.end(), frame.begin() + static_cast<ptrdiff_t>(unit.start),
                       frame.begin() + static_cast<ptrdiff_t>(unit.end));
        }
        m_lastFrameNum = frameNum & mask(m_log2MaxFrameNum);
        m_lastPoc = poc & mask(m_log2MaxPocLsb);
        m_hasLast = true;
        last = slice;
        lastHeader = header;
        lastRbsp.swap(rbsp);
    }
    if (!isSupported) {
        m_template.clear();
        m_hasLast = false;
        if (m_offset != 0)
            return false;
        m_isFollowing = false;
        return true;
    }
    if (m_offset != 0)
        frame.swap(out);
    // The library has settled on the picture once it skips every macroblock,
    // or answers the picture with the frame it made for it before: it has
    // nothing left to add, and a frame that skips everything shows the same.
    std::vector<uint8_t> numberless;
    const bool isCandidate = isSamePicture && m_isFollowing && slices == 1 && !last.isIdr;
    if (isCandidate) {
        numberless = lastRbsp;
        setBits(numberless, last.frameNumBit, m_log2MaxFrameNum, 0);
        setBits(numberless, last.pocBit, m_log2MaxPocLsb, 0);
    }
    if (isCandidate && (isAllSkip || numberless == m_lastSame)) {
        makeTemplate(lastRbsp, lastHeader, last);
    } else {
        m_template.clear();
    }
    m_lastSame.swap(numberless);
    return true;
}

void ZH264SkipFrames::makeTemplate(const std::vector<uint8_t>& rbsp, uint8_t header, const Slice& slice) {
    // The slice's header, then one skip run over the whole picture, the stop
    // bit and zeros.
    std::vector<uint8_t> bits;
    for (size_t i = 0; i < slice.dataBit; ++i)
        bits.push_back(static_cast<uint8_t>((rbsp[i / 8] >> (7 - i % 8)) & 1));
    uint32_t zeros = 0;
    const uint64_t run = uint64_t{m_macroblocks} + 1;
    while ((run >> (zeros + 1)) != 0)
        ++zeros;
    for (uint32_t i = 0; i < zeros; ++i)
        bits.push_back(0);
    for (uint32_t i = zeros + 1; i-- > 0;)
        bits.push_back(static_cast<uint8_t>((run >> i) & 1));
    bits.push_back(1);
    while (bits.size() % 8 != 0)
        bits.push_back(0);
    m_template.assign(bits.size() / 8, 0);
    for (size_t i = 0; i < bits.size(); ++i)
        m_template[i / 8] = static_cast<uint8_t>(m_template[i / 8] | (bits[i] << (7 - i % 8)));
    m_templateHeader = header;
    m_templateSlice = slice;
}

bool ZH264SkipFrames::makeRepeat(std::vector<uint8_t>& frame) {
    if (m_template.empty() || !m_isFollowing || !m_hasLast)
        return false;
    frame.clear();
    const uint32_t frameNum = (m_lastFrameNum + 1) & mask(m_log2MaxFrameNum);
    const uint32_t poc = (m_lastPoc + 2) & mask(m_log2MaxPocLsb);
    renumbered(m_template, m_templateHeader, m_templateSlice, frameNum, poc, frame);
    m_lastFrameNum = frameNum;
    m_lastPoc = poc;
    ++m_offset;
    return true;
}
