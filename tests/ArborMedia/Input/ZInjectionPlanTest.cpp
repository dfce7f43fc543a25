#include "ArborMedia/Input/ZInjectionPlan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using Requests = std::vector<ZInputRequest>;

// Requests as short text: "move 3,4", "button 1 down", "key 17 up",
// "char 1f600 down", "rel 0,0", "sas", "lock".
std::string describe(const Requests& requests) {
    std::string text;
    char line[64];
    for (const ZInputRequest& r : requests) {
        const char* state = r.isDown ? "down" : "up";
        switch (r.kind) {
        case ZInputRequest::kMotion: std::snprintf(line, sizeof line, "move %d,%d", r.a, r.b); break;
        case ZInputRequest::kRelativeMotion: std::snprintf(line, sizeof line, "rel %d,%d", r.a, r.b); break;
        case ZInputRequest::kButton: std::snprintf(line, sizeof line, "button %d %s", r.a, state); break;
        case ZInputRequest::kKey: std::snprintf(line, sizeof line, "key %d %s", r.a, state); break;
        case ZInputRequest::kCharacter: std::snprintf(line, sizeof line, "char %x %s", r.a, state); break;
        case ZInputRequest::kSecureAttention: std::snprintf(line, sizeof line, "sas"); break;
        case ZInputRequest::kLockWorkstation: std::snprintf(line, sizeof line, "lock"); break;
        }
        text += text.empty() ? "" : "; ";
        text += line;
    }
    return text;
}

TEST(ZInjectionPlanTest, MouseMovesOnlyWhenThePositionChangesAndSendsEveryChangedButton) {
    ZInjectionPlan plan;
    EXPECT_EQ(plan.lastPosition().x, -1.0);
    const struct {
        double x, y;
        uint8_t buttons;
        const char* expected;
    } steps[] = {
        {10.7, 20.2, 0, "move 10,20"},
        {10.7, 20.2, 0, ""},  // same place, no buttons: nothing at all
        {10.7, 20.2, kZMouseButtonLeft, "button 1 down"},
        {11, 20, kZMouseButtonLeft | kZMouseButtonRight | kZMouseButtonMiddle, "move 11,20; button 3 down; button 2 down"},
        {11, 20, kZMouseButtonExtra1 | kZMouseButtonExtra2,
         "button 1 up; button 3 up; button 2 up; button 8 down; button 9 down"},  // both extras at once
        {11, 20, kZMouseButtonExtra2 | 0xE0, "button 8 up"},  // bits above the extras press nothing
        {11, 20, 0, "button 9 up"},
    };
    for (const auto& step : steps) {
        Requests out;
        plan.mouse({step.x, step.y}, step.buttons, out);
        EXPECT_EQ(describe(out), step.expected) << step.x << "," << step.y << " " << int(step.buttons);
    }
    EXPECT_EQ(plan.lastPosition().x, 11.0);
}

TEST(ZInjectionPlanTest, OutsidePositionsAreClamped) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double value;
        int32_t clamped;
    } cases[] = {{nan, 0}, {inf, 32767}, {-inf, -32767}, {1e300, 32767}, {-1e300, -32767},
                 {32767.9, 32767}, {-0.5, 0}, {-1.5, -1}, {1234.99, 1234}};
    for (const auto& c : cases)
        EXPECT_EQ(ZInjectionPlan::clampCoordinate(c.value), c.clamped) << c.value;
    ZInjectionPlan plan;
    Requests out;
    plan.mouse({nan, inf}, 0, out);
    plan.mouse({nan, inf}, 0, out);  // NaN is stored as 0: no second move
    EXPECT_EQ(describe(out), "move 0,32767");
}

TEST(ZInjectionPlanTest, WheelClicksPerHundredTwentyUnitsKeepingTheRest) {
    ZInjectionPlan plan;
    const struct {
        double h, v;
        bool precise;
        const char* expected;
    } steps[] = {
        {0, 11.9, false, ""},  // 119 units: nothing yet; the position is stored unsent
        {0, 0.1, false, "button 4 down; button 4 up"},  // 1 more: a click up; the position was already taken
        {0, 120, true, "button 4 down; button 4 up"},
        {0, -25, false, "button 5 down; button 5 up; button 5 down; button 5 up"},  // -250: two down, -10 kept
        {0, 1, false, ""},                      // -10 + 10 = 0
        {-12, 0, false, "button 7 down; button 7 up"},  // horizontal is negated: right
        {12, 0, false, "button 6 down; button 6 up"},
        {0, 0.25, true, ""},                    // rounds to 0 units
        {0, 119.5, true, "button 4 down; button 4 up"},  // rounds half up to 120
    };
    for (const auto& step : steps) {
        Requests out;
        plan.scroll({5, 5}, {step.h, step.v}, step.precise, out);
        EXPECT_EQ(describe(out), step.expected) << step.h << "," << step.v;
    }
}

TEST(ZInjectionPlanTest, HugeOrUndefinedWheelAmountsAreBounded) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (double amount : {1e300, -1e300, inf, -inf, nan, 1e12}) {
        ZInjectionPlan plan;
        Requests out;
        plan.scroll({0, 0}, {amount, amount}, true, out);
        size_t expected = std::isnan(amount) ? 0 : 2 * 2 * ZInjectionPlan::kMaxWheelClicks;
        EXPECT_EQ(out.size(), expected + (expected ? 1 : 0)) << amount;  // the move comes with clicks
    }
}

TEST(ZInjectionPlanTest, KeysTrackModifiersSecureAttentionAndLock) {
    const struct {
        std::vector<std::pair<uint16_t, bool>> keys;
        const char* expected;
    } cases[] = {
        // Ctrl+Alt+Del: the sequence and the Delete press.
        {{{162, true}, {164, true}, {46, true}}, "key 162 down; key 164 down; sas; key 46 down"},
        // Any other modifier held as well: no sequence.
        {{{17, true}, {18, true}, {16, true}, {46, true}}, "key 17 down; key 18 down; key 16 down; key 46 down"},
        // Win+L locks instead of sending L, on release too.
        {{{91, true}, {76, true}, {76, false}}, "key 91 down; lock; lock"},
        // L with Win and Shift: a plain L.
        {{{92, true}, {160, true}, {76, true}}, "key 92 down; key 160 down; key 76 down"},
        // Pressing and releasing Ctrl leaves nothing held.
        {{{163, true}, {163, false}, {65, true}}, "key 163 down; key 163 up; key 65 down"},
    };
    for (const auto& c : cases) {
        ZInjectionPlan plan;
        Requests out;
        for (auto [key, isDown] : c.keys)
            plan.key(key, isDown, out);
        EXPECT_EQ(describe(out), c.expected);
    }
}

TEST(ZInjectionPlanTest, KeySymbolsTranslateOrFail) {
    ZInjectionPlan plan;
    Requests out;
    EXPECT_EQ(plan.keysym(0x1000061, true, out), kZOK);
    EXPECT_EQ(plan.keysym(0xFF9D, true, out), kZErrFail);  // keypad begin: in no table
    EXPECT_EQ(plan.keysym(0xFFE3, true, out), kZOK);
    EXPECT_EQ(describe(out), "key 65 down; key 162 down");
}

TEST(ZInjectionPlanTest, ReleasingModifiersLetsGoOfDeleteToo) {
    ZInjectionPlan plan;
    Requests out;
    plan.key(17, true, out);
    plan.key(160, true, out);
    plan.key(46, true, out);
    out.clear();
    plan.releaseModifiers(out);
    EXPECT_EQ(describe(out), "key 16 up; key 160 up; key 161 up; key 17 up; key 162 up; key 163 up; key 46 up");
    EXPECT_EQ(plan.modifiers(), 0);
    // A later Ctrl+Alt alone is no secure attention sequence.
    out.clear();
    plan.key(17, true, out);
    plan.key(18, true, out);
    EXPECT_EQ(describe(out), "key 17 down; key 18 down");
    out.clear();
    plan.releaseModifiers(out);
    plan.releaseModifiers(out);  // nothing held the second time
    EXPECT_EQ(describe(out), "key 17 up; key 162 up; key 163 up; key 18 up; key 164 up; key 165 up");
}

TEST(ZInjectionPlanTest, ReleasingAllLetsGoOfEveryKeyAndButtonHeld) {
    ZInjectionPlan plan;
    Requests out;
    plan.key(66, true, out);    // B, held
    plan.key(65, true, out);    // A, released below
    plan.key(160, true, out);   // left Shift
    plan.key(65, false, out);
    plan.key(112, true, out);   // F1
    plan.mouse({5, 5}, kZMouseButtonLeft | kZMouseButtonExtra2, out);
    out.clear();
    plan.releaseAll(out);
    EXPECT_EQ(describe(out), "key 16 up; key 160 up; key 161 up; key 66 up; key 112 up; button 1 up; button 9 up");
    EXPECT_EQ(plan.modifiers(), 0);
    EXPECT_EQ(plan.buttons(), 0);
    EXPECT_EQ(plan.heldKeyCount(), 0u);
    // Nothing is held any more; a later mask of 0 changes nothing either.
    out.clear();
    plan.releaseAll(out);
    plan.mouse({5, 5}, 0, out);
    EXPECT_EQ(describe(out), "");
    // Released modifiers are not released again; Win+L's L is never down.
    plan.key(91, true, out);
    plan.key(76, true, out);
    plan.key(91, false, out);
    plan.key(17, true, out);
    plan.releaseModifiers(out);
    out.clear();
    plan.releaseAll(out);
    EXPECT_EQ(describe(out), "");
}

TEST(ZInjectionPlanTest, TextJoinsSurrogatePairsAndDropsUnpairedOnes) {
    const struct {
        std::u16string text;
        const char* expected;
    } cases[] = {
        {u"", ""},
        {u"a\u00e9", "char 61 down; char 61 up; char e9 down; char e9 up"},
        {u"\U0001F600", "char 1f600 down; char 1f600 up"},
        {u"\xD83D", ""},                   // high surrogate at the end
        {u"\xDE00x", "char 78 down; char 78 up"},  // low surrogate alone
        {u"\xD83D\xD83D\xDE00", "char 1f600 down; char 1f600 up"},  // high, then a pair
    };
    for (const auto& c : cases) {
        ZInjectionPlan plan;
        Requests out;
        plan.text(c.text.data(), c.text.size(), out);
        EXPECT_EQ(describe(out), c.expected);
        EXPECT_EQ(plan.modifiers(), 0);
    }
}

}  // namespace
