#include "Engine/TLP/Server/VirtualPrinter/TLVirtualPrinterConnection.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Identifiers/ZGUID.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "Engine/TLP/Server/VirtualPrinter/TLVirtualPrinterServer.h"
#include "Engine/TLP/Server/VirtualPrinter/TLVirtualPrinterSystem.h"
#include "Engine/TLP/Server/VirtualPrinter/TLVirtualPrinterRecords.h"

using namespace TLVirtualPrinterTest;

namespace {

// A connection without a socket: the test hands it each read's bytes.
struct Fixture {
    ZRef<TLVirtualPrinterServer> server =
        TLVirtualPrinterServer::createWithSystem(ZCreateInstance<TLVirtualPrinterSystem>().get());
    ZRef<Probe> probe = ZMakeRef(new Probe);
    ZRef<TLVirtualPrinterConnection> connection = TLVirtualPrinterConnection::create(server.get(), nullptr);

    Fixture() {
        server->jobCallbacks.add(ZSelector::createWithMethod(probe.get(), &Probe::onJob));
        server->logCallbacks.add(ZSelector::createWithMethod(probe.get(), &Probe::onLog));
        server->driverVersionCallbacks.add(ZSelector::createWithMethod(probe.get(), &Probe::onVersion));
    }
    ZResult feed(const std::string& bytes) {
        return connection->receiveBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    // The renditions of the only job, by name, with its format name.
    std::string summary() {
        std::vector<Probe::Job> jobs = probe->jobs();
        if (jobs.size() != 1)
            return "jobs: " + std::to_string(jobs.size());
        TLVirtualPrinterJob* job = jobs[0].job.get();
        std::string out = text(job->attributes()->formatName.get());
        for (const char* name : {"XPS", "PDF", "PS"})
            if (ZRef<ZData> data = job->renditionNamed(name))
                out += std::string(" ") + name + "=" + bytesOf(data.get());
        return out;
    }
};

}  // namespace

TEST(TLVirtualPrinterConnectionTest, JobRecordsGiveOneJobWhateverTheReads) {
    const std::string xdf = u64(3) + "xps" + u64(4) + "%PDF";
    struct Case {
        const char* name;
        std::string records;
        uint64_t readSize;  // 0: all in one read
        std::string expected;
    } cases[] = {
        {"pdf whole", jobRecords(std::string("PDF\0", 4), "hello"), 0, "PDF PDF=hello"},
        {"pdf one-byte reads", jobRecords(std::string("PDF\0", 4), "hello"), 1, "PDF PDF=hello"},
        {"pdf in reads of 1400", jobRecords(std::string("PDF\0", 4), std::string(5000, 'p')), 1400,
         "PDF PDF=" + std::string(5000, 'p')},
        {"xdf 3 + 4 in 23", jobRecords(std::string("XDF\0", 4), xdf), 0, "XPS+PDF XPS=xps PDF=%PDF"},
        {"xps", jobRecords(std::string("XPS\0", 4), "x"), 0, "XPS XPS=x"},
        {"ps", jobRecords(std::string("PS\0\0", 4), "ps"), 7, "PS PS=ps"},
        {"unknown format", jobRecords("ABCD", "data"), 0, "UNDEFINED"},
        {"empty job", jobRecords(std::string("PDF\0", 4), ""), 0, "PDF PDF="},
        // The XDF parts must lie within the data: 16 + XPS + PDF.
        {"xdf xps overruns", jobRecords(std::string("XDF\0", 4), u64(100) + "xps" + u64(4) + "%PDF"), 0, "XPS+PDF"},
        {"xdf pdf overruns", jobRecords(std::string("XDF\0", 4), u64(3) + "xps" + u64(5) + "%PDF"), 0, "XPS+PDF"},
        {"xdf huge lengths", jobRecords(std::string("XDF\0", 4), u64(~0ull) + "xps" + u64(~0ull - 2) + "%PDF"), 0,
         "XPS+PDF"},
        {"xdf shorter than its lengths", jobRecords(std::string("XDF\0", 4), u64(0)), 0, "XPS+PDF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        const uint64_t step = c.readSize == 0 ? c.records.size() : c.readSize;
        for (uint64_t at = 0; at < c.records.size(); at += step)
            ASSERT_EQ(f.feed(c.records.substr(at, step)), kZOK);
        EXPECT_EQ(f.summary(), c.expected);
        EXPECT_EQ(f.connection->state(), TLVirtualPrinterConnection::kDelivered);
    }
}

TEST(TLVirtualPrinterConnectionTest, JobCarriesHeaderFieldsAndPrinterName) {
    Fixture f;
    ASSERT_EQ(f.feed(jobRecords(std::string("PDF\0", 4), "12345")), kZOK);
    std::vector<Probe::Job> jobs = f.probe->jobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].printer, "Telvane_Printer");
    TLVirtualPrinterJob* job = jobs[0].job.get();
    EXPECT_EQ(job->jobId(), 7u);
    EXPECT_EQ(text(job->guid()->string().get()), "03020100-0504-0706-0809-0A0B0C0D0E0F");
    TLVirtualPrinterJobAttributes* attributes = job->attributes();
    EXPECT_EQ(text(attributes->label.get()), "doc label");
    EXPECT_EQ(text(attributes->jobName.get()), "report.pdf");
    EXPECT_EQ(attributes->headerValue, 0x11223344u);
    EXPECT_TRUE(attributes->isFlagSet);
    EXPECT_EQ(attributes->fixedValue0, 97);
    EXPECT_EQ(attributes->fixedValue1, 1);
    EXPECT_EQ(attributes->fixedValue2, 2);
}

TEST(TLVirtualPrinterConnectionTest, RecordsCutAnywhereGiveTheSameJob) {
    const std::string records = jobRecords(std::string("PDF\0", 4), "abcdefgh");
    for (size_t cut = 1; cut < records.size(); ++cut) {
        Fixture f;
        ASSERT_EQ(f.feed(records.substr(0, cut)), kZOK);
        ASSERT_EQ(f.feed(records.substr(cut)), kZOK);
        ASSERT_EQ(f.summary(), "PDF PDF=abcdefgh") << "cut at " << cut;
    }
}

TEST(TLVirtualPrinterConnectionTest, FieldsWithoutTerminatorEndAtTheirSize) {
    Fixture f;
    std::string records = handshake() + std::string("PP\0\0", 4) + header(1, std::string("PDF\0", 4)) +
                          std::string(140, 'A') + "x";
    // Label and job name fill their fields with no NUL.
    records.replace(12 + 18, 42, std::string(42, 'L'));
    records.replace(12 + 60, 402, std::string(402, 'N'));
    ASSERT_EQ(f.feed(records), kZOK);
    std::vector<Probe::Job> jobs = f.probe->jobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].printer, std::string(140, 'A'));
    EXPECT_EQ(text(jobs[0].job->attributes()->label.get()), std::string(42, 'L'));
    EXPECT_EQ(text(jobs[0].job->attributes()->jobName.get()), std::string(402, 'N'));
}

TEST(TLVirtualPrinterConnectionTest, HandshakeTagAndLogSteps) {
    struct Case {
        const char* name;
        std::vector<std::string> reads;
        std::vector<std::pair<int64_t, int64_t>> versions;
        std::vector<std::string> logs;
        size_t jobs;
    } cases[] = {
        {"version 1 then 2",
         {handshake(1), handshake(2) + std::string("PP\0\0", 4) + header(1, std::string("PDF\0", 4)) +
                            printerRecord() + "z"},
         {{1, 2}},
         {},
         1},
        {"wrong platform tag", {u32(2) + "LNX" + std::string(1, '\0')}, {{2, 2}}, {}, 0},
        {"log in two reads", {handshake() + std::string("LOG\0", 4) + "first", "second"}, {}, {"first", "second"}, 0},
        {"unknown tag dropped, then a job",
         {handshake() + "XYZ" + std::string(1, '\0'),
          std::string("PP\0\0", 4) + header(2, std::string("PDF\0", 4)) + printerRecord() + "ok"},
         {},
         {},
         1},
        {"bytes after a job are ignored", {jobRecords(std::string("PDF\0", 4), "a") + "trailing"}, {}, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        for (const std::string& read : c.reads)
            ASSERT_EQ(f.feed(read), kZOK);
        EXPECT_EQ(f.probe->versions(), c.versions);
        EXPECT_EQ(f.probe->logs(), c.logs);
        EXPECT_EQ(f.probe->jobs().size(), c.jobs);
    }
}

TEST(TLVirtualPrinterConnectionTest, OverlongJobIsRefusedAtItsHeader) {
    for (uint32_t length : {0xFFFFFFFFu, static_cast<uint32_t>(TLVirtualPrinterConnection::kMaxJobDataLength + 1)}) {
        Fixture f;
        const std::string records = handshake() + std::string("PP\0\0", 4) + header(length, std::string("PDF\0", 4));
        EXPECT_EQ(f.feed(records), kZErrOverflow) << length;
        EXPECT_TRUE(f.probe->jobs().empty());
    }
    // The limit itself is accepted and waits for its data.
    Fixture f;
    const std::string records = handshake() + std::string("PP\0\0", 4) +
                                header(static_cast<uint32_t>(TLVirtualPrinterConnection::kMaxJobDataLength),
                                       std::string("PDF\0", 4)) +
                                printerRecord();
    EXPECT_EQ(f.feed(records), kZOK);
    EXPECT_EQ(f.connection->state(), TLVirtualPrinterConnection::kAwaitingData);
}
