#include "Engine/TLP/TLPRecording.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Files/ZFileInputStream.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Engine/TLP/Protocol/TLPVersion.h"
#include "Engine/TLP/TLPTestSupport.h"
#include "Engine/TLP/TLPTransportSrc.h"
#include "Support/ZPeerCommand.h"
#include "Support/ZTemporaryDirectory.h"

using namespace TLPTest;

namespace {

ZRef<ZString> str(const std::string& text) { return ZString::stringWithUTF8String(text.c_str()); }

int64_t intValue(ZDictionary* d, const char* key) {
    ZRef<ZObject> value = d->objectForKey(ZString::constant(key).get());
    ZNumber* number = ZConformsTo<ZNumber>(value);
    return number ? number->longLongValue() : -1;
}

// Plays a recording back on a clock the test moves; the end record drops
// the stream as an owner does, since the trailer follows it.
struct Ender : ZObject {
    ZRef<TLPTransportSrc> src;
    ZRef<Recorder> recorder;
    void ended() {
        recorder->add("end");
        src->dropStream();
    }
};

struct Playback {
    ZRef<ManualClock> clock = ManualClock::create(50000000);
    ZRef<TLPTransportSrc> src = TLPTransportSrc::initWithDest(nullptr, clock.get());
    ZRef<Recorder> recorder = Recorder::create();
    ZRef<Ender> ender{new Ender};
    TLPVersion version;
    ZRef<ZDictionary> info;
    ZResult open(const std::string& path) {
        ZRef<ZFileInputStream> stream = ZFileInputStream::streamWithPath(str(path).get());
        if (!stream)
            return kZErrFileNotFound;
        src->addChannelHandler(4, recorder.get(), nullptr);
        ender->src = src;
        ender->recorder = recorder;
        src->addListener(TLPTransportSrcList::kRecordedEnd, ZSelector::createWithMethod(ender.get(), &Ender::ended));
        src->addListener(TLPTransportSrcList::kErrors, ZSelector::createWithMethod(recorder.get(), &Recorder::error));
        return src->startPlayback(stream.get(), version, info);
    }
    bool dataCount(size_t n) {
        return waitUntil([&] {
            size_t data = 0;
            for (const std::string& e : recorder->events())
                data += e[0] == 'd';
            return data == n;
        });
    }
    void stop() {
        src->cancel();
        src->waitUntilReaderEnds();
        ender->src = nullptr;
    }
    ~Playback() { stop(); }
};

}  // namespace

// Ours, read by the Python peer: header, record 80 04 D0 0F 08 06 + bytes,
// the end record and a trailer holding the caller's entries and "duration".
TEST(TLPRecordingTest, PythonReadsOurRecording) {
    ZTemporaryDirectory dir;
    const std::string path = dir / "session.tlpr";
    ZRef<ManualClock> clock = ManualClock::create(7000000);
    ZRef<TLPRecording> recording;
    ASSERT_EQ(TLPRecording::createAtPath(str(path).get(), recording, clock.get()), kZOK);
    ASSERT_EQ(recording->writeVersionHeader(1, 4, 0), kZOK);
    ASSERT_EQ(recording->writeVersionHeader(9, 9, 9), kZOK);  // written once only
    ASSERT_EQ(recording->writeMarker(), kZOK);                 // starts the clock at 0
    clock->advance(1000);
    ASSERT_EQ(recording->writeChannelData(2, "abc", 3), kZOK);
    recording->pauseClock();
    clock->advance(10000000);  // ten paused seconds leave no gap
    recording->resumeClock();
    ZRef<ZData> parameters = ZData::dataWithBytes("\x01\x02", 2);
    ASSERT_EQ(recording->writeChannelOpen(5, parameters.get()), kZOK);
    clock->advance(2500000);
    ASSERT_EQ(recording->writeChannelClose(5), kZOK);
    ZRef<ZMutableDictionary> info = ZMutableDictionary::dictionary();
    ASSERT_EQ(info->setObjectForKey(str("test").get(), str("who").get()), kZOK);
    ASSERT_EQ(recording->close(info.get()), kZOK);
    EXPECT_EQ(recording->writeMarker(), kZOK);  // nothing after close

    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ZPeerOutput peer = ZRunPeerCommand(peerCommand("read-recording " + path));
    ASSERT_TRUE(peer.ok);
    EXPECT_EQ(peer.lines(), (std::vector<std::string>{
                                "version 544c503030312e3030342e30303000",
                                "record 131 0 0 ",
                                "record 128 2 1000 06616263",
                                "record 129 0 1000 0a040102",
                                "record 130 0 2501000 0a",
                                "record 132 0 2501000 ",
                                "trailer 2 duration=2501 who='test'",
                            }));

    // Our own playback reads the same version and trailer.
    Playback playback;
    ASSERT_EQ(playback.open(path), kZOK);
    EXPECT_EQ(playback.version.minorVersion, 4);
    ASSERT_TRUE(playback.info);
    EXPECT_EQ(intValue(playback.info.get(), "duration"), 2501);
    playback.stop();
}

TEST(TLPRecordingTest, ARecordingFileIsNewAndNeverALink) {
    ZTemporaryDirectory dir;
    ZRef<TLPRecording> recording;
    ASSERT_TRUE(ZWriteFile(dir / "existing", "keep"));
    EXPECT_EQ(TLPRecording::createAtPath(str(dir / "existing").get(), recording).code(), kZErrFileExists);
    EXPECT_EQ(ZReadFile(dir / "existing"), "keep");
    ASSERT_EQ(symlink((dir / "target").c_str(), (dir / "link").c_str()), 0);
    EXPECT_TRUE(TLPRecording::createAtPath(str(dir / "link").get(), recording).failed());
    EXPECT_NE(access((dir / "target").c_str(), F_OK), 0);
    EXPECT_FALSE(recording);
}

TEST(TLPRecordingTest, CloseStillEndsTheRecordingWhenTheFlushFails) {
    struct NoFlush : ZTestOutputStream, MOutputStreamFlush {
        void* conformsTo(ZClassName name) override {
            return name == MOutputStreamFlush::kClassName ? static_cast<MOutputStreamFlush*>(this)
                                                          : ZTestOutputStream::conformsTo(name);
        }
        ZResult flush() override { return kZErrFail; }
    };
    LogCapture log;
    ZRef<NoFlush> stream(new NoFlush);
    ZRef<TLPRecording> recording = TLPRecording::create(stream.get());
    EXPECT_EQ(recording->close(nullptr).code(), kZErrFail);
    EXPECT_EQ(log.count("Failed to flush"), 1u);
    const size_t written = stream->text().size();
    EXPECT_EQ(recording->writeMarker(), kZOK);
    EXPECT_EQ(stream->text().size(), written);
}

// A recording the Python peer wrote plays back paced by its time stamps:
// packets at 0, 10, 20, 320 and 330 ms, the end at 340 ms.
TEST(TLPRecordingTest, PlaybackAtTwiceTheSpeed) {
    ZTemporaryDirectory dir;
    ASSERT_TRUE(ZRunPeerCommand(peerCommand("write-recording " + (dir / "peer.tlpr"))).ok);
    Playback p;
    ASSERT_EQ(p.open(dir / "peer.tlpr"), kZOK);
    EXPECT_EQ(intValue(p.info.get(), "duration"), 340);
    ASSERT_EQ(p.src->setPlaybackRate(2, 1), kZOK);
    ASSERT_EQ(p.src->start(), kZOK);
    ASSERT_TRUE(p.dataCount(1));
    p.clock->advance(5000);
    ASSERT_TRUE(p.dataCount(2));
    p.clock->advance(5000);
    ASSERT_TRUE(p.dataCount(3));
    // 300 ms of recording in 150 ms.
    p.clock->advance(149999);
    EXPECT_EQ(p.src->playbackTime(), 319998);
    p.clock->advance(1);
    ASSERT_TRUE(p.dataCount(4));
    p.clock->advance(10000);
    ASSERT_TRUE(waitUntil([&] { return p.recorder->has("end"); }));
    p.src->waitUntilReaderEnds();
    EXPECT_EQ(p.recorder->events(),
              (std::vector<std::string>{"d4:\x02" + std::string(1, '\0'), "d4:\x02\x01", "d4:\x02\x02", "d4:\x02\x03",
                                        "d4:\x02\x04", "end"}));
}

// Pausing freezes the clock (the packet being paced still goes); resuming
// continues from the frozen value, so nothing is skipped.
TEST(TLPRecordingTest, PauseAndResumePlayback) {
    ZTemporaryDirectory dir;
    ASSERT_TRUE(ZRunPeerCommand(peerCommand("write-recording " + (dir / "peer.tlpr"))).ok);
    Playback p;
    ASSERT_EQ(p.open(dir / "peer.tlpr"), kZOK);
    ASSERT_EQ(p.src->start(), kZOK);
    ASSERT_TRUE(p.dataCount(1));
    p.clock->advance(20000);
    ASSERT_TRUE(p.dataCount(3));
    p.src->pause();
    EXPECT_TRUE(p.src->isPaused());
    ASSERT_TRUE(p.dataCount(4));
    p.clock->advance(10000000);
    EXPECT_EQ(p.src->playbackTime(), 20000);
    p.src->resume();
    EXPECT_EQ(p.src->playbackTime(), 20000);
    p.clock->advance(309999);
    EXPECT_EQ(p.src->playbackTime(), 329999);
    p.clock->advance(1);
    ASSERT_TRUE(p.dataCount(5));
    p.stop();
}

// A packet more than 0.1 s late re-anchors the clock at its time stamp, so
// the packets after it keep their spacing instead of rushing.
TEST(TLPRecordingTest, ALatePacketReanchorsTheClock) {
    ZTemporaryDirectory dir;
    ASSERT_TRUE(ZRunPeerCommand(peerCommand("write-recording " + (dir / "peer.tlpr"))).ok);
    Playback p;
    ASSERT_EQ(p.open(dir / "peer.tlpr"), kZOK);
    ASSERT_EQ(p.src->start(), kZOK);
    ASSERT_TRUE(p.dataCount(1));
    p.clock->advance(5000000);
    ASSERT_TRUE(p.dataCount(2));
    ASSERT_TRUE(waitUntil([&] { return p.src->playbackTime() == 10000; }));
    p.clock->advance(9999);
    EXPECT_EQ(p.recorder->count(), 2u);
    p.clock->advance(1);
    ASSERT_TRUE(p.dataCount(3));
    p.stop();
}

TEST(TLPRecordingTest, UnreadablePlaybackInformation) {
    ZTemporaryDirectory dir;
    const std::string header("TLP001.004.000\0", 15);
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"trailer length beyond the file", header + "\x84\x00\x00" + std::string("\xff\xff\x00\x00", 4)},
        {"no trailer at all", header},
        {"bad version string", std::string("XLP001.004.000\0", 15) + std::string("\x01\x00\x00\x00", 4)},
        {"trailer version not 2", header + "\x06" + std::string("\x01\x00\x00\x00", 4)},
        {"trailer not a dictionary", header + "\x04zz" + std::string("\x03\x00\x00\x00", 4)},
    };
    for (const Case& c : cases) {
        const std::string path = dir / (std::string("bad-") + std::to_string(&c - cases));
        ASSERT_TRUE(ZWriteFile(path, c.bytes));
        Playback p;
        EXPECT_EQ(p.open(path).code(), TLPTransportSrc::kErrBadPlaybackInfo) << c.name;
        p.stop();
    }
}
