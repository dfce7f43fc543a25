#include "Service/Host/Tasks/TLATaskUploadLogs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Compression/ZGZipStream.h"
#include "ArborFoundation/Compression/ZZLibHelper.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Runtime/ZThread.h"
#include "ArborFoundation/Streams/ZDataOutputStream.h"
#include "ArborFoundation/System/ZSystemDirectories.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"

Z_DEFINE_CLASS_NAME(TLATaskUploadLogs);
Z_REGISTER_IMPLEMENTATION(TLATaskUploadLogs, TLATask, &TLATaskUploadLogs::create, 1);

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;
constexpr const char* kLogTag = "TLATaskUploadLogs";

ZRef<ZString> K(const char* literal) { return ZString::constant(literal); }

// The path with every link resolved, or "" when it cannot be resolved.
std::string resolved(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real)
        return "";
    std::string text(real);
    std::free(real);
    return text;
}

// Closes the descriptor when it goes.
struct FileDescriptor {
    int fd = -1;
    ~FileDescriptor() {
        if (fd >= 0)
            ::close(fd);
    }
};

// The file's bytes as they are now, up to its size when opened (a log that
// keeps growing is read once); false on a read error.
bool readAll(int fd, uint64_t size, std::vector<unsigned char>& bytes) {
    bytes.resize(size);
    uint64_t filled = 0;
    while (filled < size) {
        const ssize_t n = ::read(fd, bytes.data() + filled, size - filled);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;  // shortened meanwhile: what is there
        filled += static_cast<uint64_t>(n);
    }
    bytes.resize(filled);
    return true;
}

}  // namespace

ZRef<ZObject> TLATaskUploadLogs::create() { return ZRef<ZObject>(new TLATaskUploadLogs); }

TLATaskUploadLogs::TLATaskUploadLogs() = default;
TLATaskUploadLogs::~TLATaskUploadLogs() = default;

void* TLATaskUploadLogs::conformsTo(ZClassName name) { return ZConformsToChain<TLATaskUploadLogs, TLATask>(this, name); }

ZRef<ZString> TLATaskUploadLogs::tag() { return K("uploadLogs"); }

namespace {
std::mutex s_testFolderLock;  // guards s_testFolder
std::string s_testFolder;     // "" unless a test set one
}  // namespace

void TLATaskUploadLogs::setLogsFolderForTesting(std::string folder) {
    std::lock_guard<std::mutex> lock(s_testFolderLock);
    s_testFolder = std::move(folder);
}

std::string TLATaskUploadLogs::defaultLogsFolder() {
    {
        std::lock_guard<std::mutex> lock(s_testFolderLock);
        if (!s_testFolder.empty())
            return s_testFolder;
    }
    ZRef<ZSystemDirectories> directories = ZSystemDirectories::create();
    ZRef<ZString> executable = directories ? directories->executablePath() : nullptr;
    const char* text = executable ? executable->UTF8String() : nullptr;
    if (!text)
        return "";
    const std::string path(text);
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return "";
    return path.substr(0, slash) + "/Logs";
}

void TLATaskUploadLogs::setAfterFileHookForTesting(std::function<void(size_t)> hook) {
    Lock lock(m_lock);
    m_afterFileHook = std::move(hook);
}

void TLATaskUploadLogs::startWithParams(ZDictionary* params, double timeout) {
    {
        Lock lock(m_lock);
        m_logsFolder = defaultLogsFolder();
        ZRef<ZArray> given = params ? params->arrayForKey(K("log_paths").get()) : nullptr;
        if (given && given->count() > 0) {
            m_logPaths = given;
        } else {
            // The service's own log and the remote-control agent's; one
            // empty path (read as nothing) when the folder is unknown.
            std::vector<ZRef<ZString>> paths;
            if (m_logsFolder.empty()) {
                paths.push_back(K(""));
            } else {
                for (const char* name : {"/Warden.log", "/AgentRC.log"})
                    paths.push_back(ZString::stringWithUTF8String((m_logsFolder + name).c_str()));
            }
            std::vector<MObject*> objects;
            for (const ZRef<ZString>& path : paths)
                objects.push_back(path.get());
            m_logPaths = ZArray::arrayWithObjectPointers(objects);
        }
    }
    // A failure to start is logged there; with no thread there is no result.
    (void)startWorker(params, timeout, "TLATaskUploadLogs", ZSelector::createWithMethod(this, &TLATaskUploadLogs::run));
}

void TLATaskUploadLogs::cancel() { cancelWorker(); }

void TLATaskUploadLogs::run() {
    ZRef<ZArray> paths;
    std::string folder;
    std::function<void(size_t)> hook;
    {
        Lock lock(m_lock);
        paths = m_logPaths;
        folder = m_logsFolder;
        hook = m_afterFileHook;
    }
    ZRef<ZMutableDictionary> result = TLATask::resultWithStatus(0);
    ZRef<ZMutableDictionary> logs = ZMutableDictionary::dictionary();
    if (!result || !logs) {
        ZLog(kLogTag, this, kZLogWarn, "no result: out of memory");
        return;
    }
    const uint64_t count = paths ? paths->count() : 0;
    for (uint64_t i = 0; i < count; ++i) {
        if (isCancelled() || ZThread::isCurrentThreadCancelled())
            return;
        ZRef<ZObject> element = paths->objectAtIndex(i);
        ZString* path = ZConformsTo<ZString>(element.get());
        if (!path) {
            ZLog(kLogTag, this, kZLogInfo, "log path %u is not a text; skipped.", static_cast<unsigned>(i));
        } else if (ZRef<ZData> gzipped = gzipLogFile(folder, path)) {
            if (logs->setObjectForKey(gzipped.get(), path).failed())
                ZLog(kLogTag, this, kZLogWarn, "log not kept: out of memory");
        }
        if (hook)
            hook(static_cast<size_t>(i));
    }
    if (isCancelled() || ZThread::isCurrentThreadCancelled())
        return;
    if (result->setObjectForKey(logs.get(), K("gzipped_logs").get()).failed()) {
        ZLog(kLogTag, this, kZLogWarn, "no result: out of memory");
        return;
    }
    notifyProgress(result.get(), /*finished=*/true);
}

ZRef<ZData> TLATaskUploadLogs::gzipLogFile(const std::string& folder, const ZString* path) {
    const char* utf8 = path->UTF8String();
    const std::string text = utf8 ? utf8 : "";
    ZLog(kLogTag, this, kZLogDebug, "gzipping log file: [%s].", text.c_str());
    // The path is taken apart as written: absolute, without "." or ".."
    // anywhere, its last part a file name.
    if (text.empty() || text[0] != '/' || text.back() == '/') {
        ZLog(kLogTag, this, kZLogInfo, "refused: not an absolute path to a file.");
        return nullptr;
    }
    size_t start = 1;
    while (start <= text.size()) {
        size_t end = text.find('/', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string part = text.substr(start, end - start);
        if (part == "." || part == "..") {
            ZLog(kLogTag, this, kZLogInfo, "refused: the path names \"%s\".", part.c_str());
            return nullptr;
        }
        start = end + 1;
    }
    const size_t slash = text.rfind('/');
    const std::string name = text.substr(slash + 1);
    // Its folder, resolved, must be the Logs folder itself.
    const std::string logsFolder = folder.empty() ? "" : resolved(folder);
    const std::string parent = resolved(slash == 0 ? "/" : text.substr(0, slash));
    if (logsFolder.empty() || parent != logsFolder) {
        ZLog(kLogTag, this, kZLogInfo, "refused: not in the Logs folder.");
        return nullptr;
    }
    FileDescriptor directory{::open(logsFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (directory.fd < 0) {
        ZLog(kLogTag, this, kZLogInfo, "the Logs folder cannot be opened: errno %d.", errno);
        return nullptr;
    }
    // No link is followed at the last step, and nothing that might block
    // (a FIFO, a device) is waited for.
    FileDescriptor file{::openat(directory.fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    if (file.fd < 0) {
        if (errno == ELOOP)
            ZLog(kLogTag, this, kZLogInfo, "refused: a symbolic link.");
        else
            ZLog(kLogTag, this, kZLogDebug, "no data.");
        return nullptr;
    }
    struct stat info {};
    if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ZLog(kLogTag, this, kZLogInfo, "refused: not a regular file.");
        return nullptr;
    }
    std::vector<unsigned char> bytes;
    if (!readAll(file.fd, static_cast<uint64_t>(info.st_size), bytes) || bytes.empty()) {
        ZLog(kLogTag, this, kZLogDebug, "no data.");
        return nullptr;
    }
    ZLog(kLogTag, this, kZLogDebug, "log size: %u.", static_cast<unsigned>(bytes.size()));
    ZRef<ZData> gzipped = gzipData(bytes.data(), bytes.size());
    if (gzipped)
        ZLog(kLogTag, this, kZLogDebug, "gzipped %u bytes to %u bytes.", static_cast<unsigned>(bytes.size()),
             static_cast<unsigned>(gzipped->length()));
    return gzipped;
}

ZRef<ZData> TLATaskUploadLogs::gzipData(const void* bytes, uint64_t length) {
    ZRef<ZMutableData> buffer = ZMutableData::dataWithCapacity(static_cast<size_t>(length / 4 + 64));
    ZRef<ZDataOutputStream> output = buffer ? ZDataOutputStream::streamWithData(buffer.get()) : nullptr;
    ZRef<ZGZipStream> gzip = ZGZipStream::initWithMode(kZZLibModeGzip);
    if (!output || !gzip) {
        ZLog(kLogTag, nullptr, kZLogInfo, "gzip error: %d.", kZErrFail);
        return nullptr;
    }
    // Both answer kZOK by contract.
    (void)gzip->setCompressionLevel(kCompressionLevel);
    (void)gzip->setOutputStream(output.get());
    ZResult written = gzip->write(bytes, length);
    if (written.failed()) {
        ZLog(kLogTag, nullptr, kZLogInfo, "gzip error: %d.", written.code());
        return nullptr;
    }
    ZResult finished = gzip->flush();
    if (finished.failed()) {
        ZLog(kLogTag, nullptr, kZLogInfo, "gzip flush error: %d.", finished.code());
        return nullptr;
    }
    return buffer;
}
