// Result codes: 0 success, negative failure, a count where a call says so.
#pragma once

#include <cstdint>

class [[nodiscard]] ZResult {
public:
    constexpr ZResult() = default;
    // Implicit, so that a function can return a code constant directly.
    constexpr ZResult(int32_t code) : m_code(code) {}

    constexpr int32_t code() const { return m_code; }
    constexpr bool ok() const { return m_code >= 0; }
    constexpr bool failed() const { return m_code < 0; }

    friend constexpr bool operator==(ZResult a, ZResult b) { return a.m_code == b.m_code; }

private:
    int32_t m_code = 0;
};

enum : int32_t {
    kZOK = 0,
    // General.
    kZErrFail = -1,
    kZErrTimeout = -2,
    kZErrCancelled = -3,
    kZErrOverflow = -4,
    kZErrInvalidArguments = -5,
    kZErrIncomplete = -6,
    kZErrNotImplemented = -7,
    kZErrNoPermission = -8,
    kZErrNotFound = -9,
    kZErrInsufficientData = -10,
    // A file or handle held by someone else; it has no text of its own.
    kZErrSharingViolation = -15,
    // Sockets and streams.
    kZErrAddressInUse = -100,
    kZErrInProgress = -101,  // would block
    kZErrEmpty = -102,       // no data yet
    kZErrEOF = -103,         // end of stream, or closed
    kZErrConnectionRefused = -104,
    kZErrHostUnreachable = -105,
    kZErrResetByPeer = -106,
    kZErrHostDown = -107,
    kZErrBufferFull = -110,
    kZErrNotReady = -120,
    // Compression.
    kZErrZlib = -130,
    kZErrZlibBuffer = -131,
    // Files.
    kZErrFileIO = -500,
    kZErrFileAccessDenied = -501,
    kZErrFileBusy = -502,
    kZErrFileExists = -503,
    kZErrFileReadOnlyFS = -504,
    kZErrFileInsufficientPermissions = -505,
    kZErrFileNotFound = -506,
    // Services.
    kZErrServiceExists = -550,
    kZErrServiceMarkedForDelete = -551,
    kZErrServiceDoesNotExist = -552,
    kZErrServiceAlreadyRunning = -553,
    // HTTP.
    kZErrHTTPNoInternet = -605,
};

// The English text of a code; "Unknown" for codes without one. Never null.
const char* ZResultName(ZResult code);

// Win32 error numbers onto codes (the table every stored code was made with).
ZResult ZResultFromWin32Error(uint32_t win32Error);
// errno values onto the same codes: the Linux counterparts of the Win32 map
// and of the socket error map; everything else is kZErrFail.
ZResult ZResultFromErrno(int err);
// ZResultFromErrno of the calling thread's errno.
ZResult ZResultFromLastError();

// Prints "Fail %s:%d with %d (%s)" on the debug output when the code is
// negative and the debug level is at least 3; returns the code unchanged.
ZResult ZCheckResultAt(ZResult code, const char* file, int line);
#define ZCheckResult(expr) ZCheckResultAt((expr), __FILE__, __LINE__)

// Returns the failure of `expr` to the caller, noted with file and line
// through ZCheckResultAt; a success goes on to the next statement.
#define Z_RETURN_IF_FAILED(expr)                                            \
    do {                                                                    \
        const ZResult zReturnIfFailedResult_ = ZCheckResult(expr);          \
        if (zReturnIfFailedResult_.failed())                                \
            return zReturnIfFailedResult_;                                  \
    } while (0)
