// Collects the shared logger's memory lines while alive (the debug output is
// turned off for that time), for tests that check what was logged.
#pragma once

#include <string>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Logging/ZLogger.h"
#include "ArborFoundation/Text/ZString.h"

class ZLogCapture {
public:
    ZLogCapture() {
        ZLogger::cleanup();
        m_logger = ZLogger::shared();
        m_logger->setDebugOutput(nullptr);
    }
    ~ZLogCapture() {
        m_logger = nullptr;
        ZLogger::cleanup();
    }
    ZLogCapture(const ZLogCapture&) = delete;
    ZLogCapture& operator=(const ZLogCapture&) = delete;

    // Every line so far, each ended by a line feed.
    std::string text() {
        std::string all;
        ZRef<ZArray> lines = m_logger->memoryLog();
        for (uint64_t i = 0; lines && i < lines->count(); ++i)
            all += std::string(ZConformsTo<ZString>(lines->objectAtIndexUnretained(i))->UTF8String()) + "\n";
        return all;
    }

private:
    ZRef<ZLogger> m_logger;
};
