// Arbitrary bytes as a run of injector calls on one plan: each call takes an
// operation byte and its arguments (doubles copied raw, so NaN, infinities
// and huge values come up). Whatever the input, every planned request must
// be one a back end can carry out: coordinates within the clamp, buttons
// 1..9, characters whole code points, a bounded number of wheel clicks per
// call, and nothing held after releasing the modifiers. The same bytes also
// go through the monochrome cursor conversion.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ArborFoundation/Core/ZDebug.h"
#include "ArborMedia/Imaging/ZBitmapGeneric.h"
#include "ArborMedia/Input/ZCursorImage.h"
#include "ArborMedia/Input/ZInjectionPlan.h"

namespace {

void discard(void*, const char*, size_t) {}

void check(bool condition) {
    if (!condition)
        __builtin_trap();
}

// Reads arguments from the input, zeros once it runs out.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool atEnd() const { return m_at >= m_size; }
    template <typename T>
    T read() {
        T value{};
        size_t n = sizeof(T) <= m_size - m_at ? sizeof(T) : m_size - m_at;
        std::memcpy(&value, m_data + m_at, n);
        m_at += n;
        return value;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

void checkRequests(const std::vector<ZInputRequest>& requests, size_t maxClicks) {
    size_t clicks = 0;
    for (const ZInputRequest& r : requests) {
        switch (r.kind) {
        case ZInputRequest::kMotion:
            check(r.a >= -ZInjectionPlan::kMaxCoordinate && r.a <= ZInjectionPlan::kMaxCoordinate);
            check(r.b >= -ZInjectionPlan::kMaxCoordinate && r.b <= ZInjectionPlan::kMaxCoordinate);
            break;
        case ZInputRequest::kButton:
            check(r.a >= 1 && r.a <= 9);
            if (r.a >= 4 && r.a <= 7 && r.isDown)
                ++clicks;
            break;
        case ZInputRequest::kCharacter:
            check(r.a >= 0 && r.a <= 0x10FFFF && !(r.a >= 0xD800 && r.a <= 0xDFFF));
            break;
        default:
            break;
        }
    }
    check(clicks <= maxClicks);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (ZDebugSetWriter(&discard, nullptr), ZDebugSetLevel(0), true);
    (void)quiet;
    ZInjectionPlan plan;
    Reader reader(data, size);
    for (int calls = 0; calls < 256 && !reader.atEnd(); ++calls) {
        std::vector<ZInputRequest> out;
        size_t maxClicks = 0;
        switch (reader.read<uint8_t>() % 7) {
        case 0: {
            ZPoint position{reader.read<double>(), reader.read<double>()};
            plan.mouse(position, reader.read<uint8_t>(), out);
            break;
        }
        case 1: {
            ZPoint position{reader.read<double>(), reader.read<double>()};
            ZPoint delta{reader.read<double>(), reader.read<double>()};
            plan.scroll(position, delta, (reader.read<uint8_t>() & 1) != 0, out);
            maxClicks = 2 * ZInjectionPlan::kMaxWheelClicks;
            break;
        }
        case 2: {
            uint32_t keysym = reader.read<uint32_t>();
            (void)plan.keysym(keysym, (reader.read<uint8_t>() & 1) != 0, out);  // unknown symbols plan nothing
            break;
        }
        case 3: {
            uint16_t key = reader.read<uint16_t>();
            plan.key(key, (reader.read<uint8_t>() & 1) != 0, out);
            break;
        }
        case 4: {
            std::vector<char16_t> units(reader.read<uint8_t>() % 16);
            for (char16_t& unit : units)
                unit = reader.read<char16_t>();
            plan.text(units.data(), units.size(), out);
            break;
        }
        case 5:
            plan.releaseModifiers(out);
            check(plan.modifiers() == 0);
            break;
        case 6:
            plan.relativeMove(reader.read<int32_t>(), reader.read<int32_t>(), out);
            break;
        }
        checkRequests(out, maxClicks);
    }

    if (size >= 4) {
        ZIntSize cursorSize{data[0] % 70, data[1] % 70};
        ZRef<ZBitmapGeneric> bitmap =
            ZCursorImage::bitmapFromMonochromeMask(data + 4, size - 4, data[2] % 16, cursorSize);
        if (bitmap)
            check(bitmap->size() == cursorSize);
    }
    return 0;
}
