#include "ArborFoundation/System/ZDebugTextOutput.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/Text/ZString.h"

namespace {

// Records each piece the debug output is given, separately.
class PieceRecorder {
public:
    PieceRecorder() { ZDebugSetWriter(&PieceRecorder::write, this); }
    ~PieceRecorder() { ZDebugSetWriter(nullptr, nullptr); }
    std::vector<std::string> pieces() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_pieces;
    }

private:
    static void write(void* context, const char* utf8, size_t length) {
        auto* self = static_cast<PieceRecorder*>(context);
        std::lock_guard<std::mutex> guard(self->m_lock);
        self->m_pieces.emplace_back(utf8, length);
    }
    std::mutex m_lock;
    std::vector<std::string> m_pieces;
};

using Pieces = std::vector<std::string>;

TEST(ZDebugTextOutputTest, OnlyCompleteLinesAreWritten) {
    PieceRecorder recorder;
    ZRef<ZDebugTextOutput> output = ZDebugTextOutput::create();
    MTextOutput* text = ZConformsTo<MTextOutput>(output.get());
    ASSERT_NE(text, nullptr);

    EXPECT_TRUE(text->writeUTF8String("abc").ok());
    EXPECT_EQ(recorder.pieces(), Pieces{});
    EXPECT_TRUE(text->writeUTF8String("\n").ok());
    EXPECT_EQ(recorder.pieces(), Pieces{"abc\n"});

    EXPECT_TRUE(text->writeUTF8String("one\ntwo\nthr").ok());
    EXPECT_EQ(recorder.pieces(), (Pieces{"abc\n", "one\n", "two\n"}));
    EXPECT_TRUE(text->writeString(ZString::stringWithUTF8String("ee\n\n").get()).ok());
    EXPECT_EQ(recorder.pieces(), (Pieces{"abc\n", "one\n", "two\n", "three\n", "\n"}));

    // Formatted and single-unit writes end in the same buffer.
    EXPECT_TRUE(text->writeFormat(ZString::constant("%d-%s").get(), 5, "x").ok());
    EXPECT_TRUE(text->writeCharacter(u'\n').ok());
    ZRef<ZString> source = ZString::stringWithUTF8String("[range]\n");
    EXPECT_TRUE(text->writeStringRange(source.get(), ZMakeRange(1, 5)).ok());
    EXPECT_TRUE(text->writeCharacter(u'\n').ok());
    EXPECT_EQ(recorder.pieces().back(), "range\n");
    EXPECT_EQ(recorder.pieces()[5], "5-x\n");
}

TEST(ZDebugTextOutputTest, UnitsAreWrittenAsUTF8) {
    PieceRecorder recorder;
    ZRef<ZDebugTextOutput> output = ZDebugTextOutput::create();
    const ZChar units[] = {u'\u00e9', 0xD83D, 0xDE00, u' ', 0xD800, u'x', u'\n'};
    EXPECT_TRUE(output->writeCharacters(units, sizeof units / sizeof units[0]).ok());
    // An unpaired surrogate shows as U+FFFD; the rest of the line survives.
    EXPECT_EQ(recorder.pieces(), Pieces{"\xC3\xA9\xF0\x9F\x98\x80 \xEF\xBF\xBDx\n"});
    EXPECT_TRUE(output->writeCString(nullptr, kZStringEncodingUTF8).ok());
    EXPECT_TRUE(output->writeCharacters(nullptr, 3).ok());
    // Malformed UTF-8 adds nothing (the decoder reports it on the debug
    // output itself), so the next line comes out alone.
    EXPECT_TRUE(output->writeCString("\xFF\xFEy", kZStringEncodingUTF8).ok());
    EXPECT_TRUE(output->writeCString("z\n", kZStringEncodingUTF8).ok());
    EXPECT_EQ(recorder.pieces().back(), "z\n");
}

TEST(ZDebugTextOutputTest, SharedInstanceIsMadeOnce) {
    std::vector<MTextOutput*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = ZDebugTextOutput::shared().get(); });
    for (std::thread& t : threads)
        t.join();
    for (MTextOutput* p : seen)
        EXPECT_EQ(p, seen[0]);
    ZRef<MTextOutput> shared = ZDebugTextOutput::shared();
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared.get(), seen[0]);
    EXPECT_STREQ(shared->className(), "ZDebugTextOutput");
    EXPECT_NE(ZConformsTo<ZDebugTextOutput>(shared.get()), nullptr);
}

TEST(ZDebugTextOutputTest, WritesFromManyThreadsStayWhole) {
    PieceRecorder recorder;
    ZRef<MTextOutput> output = ZDebugTextOutput::shared();
    constexpr int kThreads = 6;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&output, t] {
            for (int i = 0; i < kLines; ++i) {
                std::string line = "thread " + std::to_string(t) + " line " + std::to_string(i) + "\n";
                EXPECT_TRUE(output->writeUTF8String(line.c_str()).ok());
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    std::vector<std::string> pieces = recorder.pieces();
    ASSERT_EQ(pieces.size(), static_cast<size_t>(kThreads * kLines));
    std::set<std::string> distinct(pieces.begin(), pieces.end());
    EXPECT_EQ(distinct.size(), pieces.size());
    for (const std::string& piece : pieces)
        EXPECT_EQ(piece.rfind("thread ", 0), 0u) << piece;
}

}  // namespace
