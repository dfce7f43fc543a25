// TLVirtualPrinterBackend: the CUPS backend "tvpr" of the virtual printer.
// CUPS runs it as root for each job with (job id, user, title, copies,
// options[, file]) and the job's PDF in the file or on standard input; it
// sends the job to the job intake of that user: the port recorded in the
// user's own hive (read with the user's rights), on 127.0.0.1, and only to
// a listener the user owns. Run without arguments it names its device.
//
// Exit codes are CUPS's: 0 sent, 1 failed (the job is dropped, the queue
// goes on).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TLVirtualPrinterBackend {
public:
    static constexpr int kExitOK = 0;
    static constexpr int kExitFailed = 1;

    // The backend's main: arguments as CUPS passes them, the job's bytes
    // from inputFd when no file is named, the device line to output.
    static int run(int argc, char** argv, int inputFd, std::string& output);

    // The records of one job as the intake reads them.
    static std::vector<uint8_t> jobRecords(uint32_t jobId, const std::string& title, const std::string& printer,
                                           const std::vector<uint8_t>& pdf);
};
