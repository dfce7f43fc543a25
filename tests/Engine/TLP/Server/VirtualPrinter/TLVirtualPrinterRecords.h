// The records the print system's backend sends to the job intake, built for
// the intake's tests, and a probe that keeps what the intake hands out.
#pragma once

#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Text/ZStringToUTF8.h"
#include "Engine/TLP/Server/VirtualPrinter/TLVirtualPrinterJob.h"
#include "Engine/TLP/Server/VirtualPrinter/TLVirtualPrinterJobAttributes.h"

namespace TLVirtualPrinterTest {

inline void putU32(std::string& out, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out[offset + i] = static_cast<char>(value >> (8 * i));
}

inline std::string u32(uint32_t value) {
    std::string out(4, '\0');
    putU32(out, 0, value);
    return out;
}

inline std::string u64(uint64_t value) { return u32(static_cast<uint32_t>(value)) + u32(static_cast<uint32_t>(value >> 32)); }

inline std::string handshake(uint32_t version = 2) { return u32(version) + std::string("WIN\0", 4); }

// A job header of 486 bytes.
inline std::string header(uint32_t dataLength, const std::string& format, const std::string& label = "doc label",
                          const std::string& jobName = "report.pdf", uint32_t jobId = 7) {
    std::string out(486, '\0');
    putU32(out, 0, jobId);
    putU32(out, 8, dataLength);
    out[17] = 1;
    out.replace(18, label.size(), label);
    out.replace(60, jobName.size(), jobName);
    out.replace(462, format.size(), format);
    for (int i = 0; i < 16; ++i)
        out[466 + i] = static_cast<char>(i);
    putU32(out, 482, 0x11223344u);
    return out;
}

inline std::string printerRecord(const std::string& name = "Telvane_Printer") {
    std::string out(140, '\0');
    out.replace(0, std::min<size_t>(name.size(), 140), name.substr(0, 140));
    return out;
}

// A whole connection's bytes for one job.
inline std::string jobRecords(const std::string& format, const std::string& data) {
    return handshake() + std::string("PP\0\0", 4) + header(static_cast<uint32_t>(data.size()), format) +
           printerRecord() + data;
}

inline std::string text(const ZString* s) { return ZStringToUTF8(s, "<null>"); }

inline std::string bytesOf(const ZData* data) {
    return data ? std::string(static_cast<const char*>(data->bytes()), data->length()) : "<none>";
}

// Keeps every job, log text and refused version the intake reports.
class Probe : public ZObject {
public:
    static constexpr char kClassName[] = "TLVirtualPrinterProbe";
    ZClassName className() const override { return kClassName; }

    struct Job {
        std::string printer;
        ZRef<TLVirtualPrinterJob> job;
    };
    void onJob(ZString* printer, TLVirtualPrinterJob* job) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_jobs.push_back({text(printer), ZRef<TLVirtualPrinterJob>(job)});
    }
    void onLog(ZString* log) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_logs.push_back(text(log));
    }
    void onVersion(int64_t received, int64_t expected) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_versions.push_back({received, expected});
    }
    std::vector<Job> jobs() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_jobs;
    }
    std::vector<std::string> logs() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_logs;
    }
    std::vector<std::pair<int64_t, int64_t>> versions() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_versions;
    }

private:
    std::mutex m_lock;  // guards the lists
    std::vector<Job> m_jobs;
    std::vector<std::string> m_logs;
    std::vector<std::pair<int64_t, int64_t>> m_versions;
};

}  // namespace TLVirtualPrinterTest
