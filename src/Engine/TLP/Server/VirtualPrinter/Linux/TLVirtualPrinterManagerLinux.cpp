#include "Engine/TLP/Server/VirtualPrinter/Linux/TLVirtualPrinterManagerLinux.h"

#include <cups/cups.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Text/ZStringToUTF8.h"
#include "Engine/TLP/Server/VirtualPrinter/Linux/TLPrinterDriverSupportCUPS.h"
#include "Platform/Printing/ZPrinterListCUPS.h"

extern char** environ;

Z_DEFINE_CLASS_NAME(TLVirtualPrinterManagerLinux);
Z_REGISTER_IMPLEMENTATION(TLVirtualPrinterManagerLinux, TLVirtualPrinterManager, &TLVirtualPrinterManagerLinux::create,
                          1);

namespace {

constexpr const char* kTag = "PrinterManager";
constexpr const char* kAdminTool = "/usr/sbin/lpadmin";

// Each destination of the server as (name, make and model).
template <typename Visit>
void forEachPrinter(const std::string& server, Visit visit) {
    http_t* connection = nullptr;
    if (!server.empty()) {
        connection = httpConnect2(server.c_str(), server[0] == '/' ? 0 : ippPort(), nullptr, AF_UNSPEC,
                                  HTTP_ENCRYPTION_IF_REQUESTED, 1, 5000, nullptr);
        if (!connection)
            return;
    }
    cups_dest_t* dests = nullptr;
    const int count = cupsGetDests2(connection ? connection : CUPS_HTTP_DEFAULT, &dests);
    for (int i = 0; i < count; ++i) {
        if (!dests[i].name || dests[i].instance)
            continue;  // instances are option sets of a printer, not printers
        const char* model = cupsGetOption("printer-make-and-model", dests[i].num_options, dests[i].options);
        visit(std::string(dests[i].name), std::string(model ? model : ""));
    }
    cupsFreeDests(count, dests);
    if (connection)
        httpClose(connection);
}

}  // namespace

ZRef<ZObject> TLVirtualPrinterManagerLinux::create() {
    ZRef<TLPrinterDriverSupportCUPS> support = TLPrinterDriverSupportCUPS::create();
    return ZRef<ZObject>(createWithSupport(support.get(), "").get());
}

ZRef<TLVirtualPrinterManagerLinux> TLVirtualPrinterManagerLinux::createWithSupport(TLPrinterDriverSupportCUPS* support,
                                                                                  const std::string& server) {
    ZRef<TLVirtualPrinterManagerLinux> manager(new (std::nothrow) TLVirtualPrinterManagerLinux());
    if (!manager || !support)
        return nullptr;
    manager->m_support.reset(support);
    manager->m_server = server;
    return manager;
}

TLVirtualPrinterManagerLinux::~TLVirtualPrinterManagerLinux() = default;

void* TLVirtualPrinterManagerLinux::conformsTo(ZClassName name) {
    return ZConformsToChain<TLVirtualPrinterManagerLinux, TLVirtualPrinterManager>(this, name);
}

int32_t TLVirtualPrinterManagerLinux::driverStatus() { return m_support->status(); }

ZResult TLVirtualPrinterManagerLinux::installDriver(void* ownerWindow) { return m_support->install(ownerWindow); }

ZResult TLVirtualPrinterManagerLinux::uninstallDriver() { return m_support->uninstall(); }

int TLVirtualPrinterManagerLinux::runAdmin(std::initializer_list<std::string> arguments) {
    std::vector<std::string> words = {kAdminTool};
    if (!m_server.empty()) {
        words.push_back("-h");
        words.push_back(m_server);
    }
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    const int spawned = posix_spawn(&child, kAdminTool, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool TLVirtualPrinterManagerLinux::printerExists(const ZString* name) {
    const std::string wanted = ZStringToUTF8(name);
    bool isFound = false;
    forEachPrinter(m_server, [&](const std::string& printer, const std::string&) { isFound |= printer == wanted; });
    return isFound;
}

TLVirtualPrinterManagerLinux::PrinterKind TLVirtualPrinterManagerLinux::printerKind(const std::string& name) {
    http_t* connection = nullptr;
    if (!m_server.empty()) {
        connection = httpConnect2(m_server.c_str(), m_server[0] == '/' ? 0 : ippPort(), nullptr, AF_UNSPEC,
                                  HTTP_ENCRYPTION_IF_REQUESTED, 1, 5000, nullptr);
        if (!connection)
            return PrinterKind::kUnknown;
    }
    char uri[HTTP_MAX_URI];
    if (httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(),
                         "/printers/%s", name.c_str()) != HTTP_URI_STATUS_OK) {
        if (connection)
            httpClose(connection);
        return PrinterKind::kUnknown;
    }
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "device-uri");
    ipp_t* response = cupsDoRequest(connection ? connection : CUPS_HTTP_DEFAULT, request, "/");
    const ipp_status_t status = cupsLastError();
    PrinterKind kind = PrinterKind::kUnknown;
    if (status == IPP_STATUS_ERROR_NOT_FOUND) {
        kind = PrinterKind::kMissing;
    } else if (response && status <= IPP_STATUS_OK_CONFLICTING) {
        // A class, or a queue of another backend, has no device URI of ours.
        ipp_attribute_t* device = ippFindAttribute(response, "device-uri", IPP_TAG_URI);
        const char* value = device ? ippGetString(device, 0, nullptr) : nullptr;
        const std::string scheme = std::string(TLPrinterDriverSupportCUPS::kBackendName) + ":";
        kind = value && std::strncmp(value, scheme.c_str(), scheme.size()) == 0 ? PrinterKind::kVirtual
                                                                                 : PrinterKind::kOther;
    }
    ippDelete(response);
    if (connection)
        httpClose(connection);
    return kind;
}

ZResult TLVirtualPrinterManagerLinux::addPrinter(const ZString* systemName, const ZString* humanName) {
    bool isCreated = false;
    return addNewPrinter(systemName, humanName, isCreated);
}

ZResult TLVirtualPrinterManagerLinux::addNewPrinter(const ZString* systemName, const ZString*, bool& isCreated) {
    std::lock_guard<std::mutex> lock(m_lock);
    isCreated = false;
    const int32_t status = m_support->status();
    if (status == TLPrinterDriverSupport::kNotInstalled || status == TLPrinterDriverSupport::kPackageUnusable) {
        ZLog(kTag, nullptr, kZLogDebug, "error, driver not installed.");
        return kZErrFail;
    }
    const std::string name = ZStringToUTF8(systemName);
    ZLog(kTag, nullptr, kZLogDebug, "adding printer %s.", name.empty() ? "<empty>" : name.c_str());
    if (!isValidPrinterName(name))
        return ZCheckResult(kZErrInvalidArguments);
    if (ZResult prepared = m_support->preparePort(); prepared.failed())
        return ZCheckResult(prepared);
    // lpadmin would rewrite a printer that exists: one of ours is left as it
    // is, and another's is not ours to touch.
    switch (printerKind(name)) {
    case PrinterKind::kMissing:
        break;
    case PrinterKind::kVirtual:
        ZLog(kTag, nullptr, kZLogDebug, "printer %s exists.", name.c_str());
        return kZOK;
    case PrinterKind::kOther:
        ZLog(kTag, nullptr, kZLogDebug, "printer %s exists and is no virtual printer, left alone.", name.c_str());
        return kZErrNoPermission;
    case PrinterKind::kUnknown:
        ZLog(kTag, nullptr, kZLogDebug, "failed to add printer: %s, its state is unknown.", name.c_str());
        return kZErrFail;
    }
    const int exitStatus = runAdmin({"-p", name, "-v", TLPrinterDriverSupportCUPS::kPortName, "-P",
                                     m_support->installedDescriptionPath(), "-E"});
    if (exitStatus != 0) {
        ZLog(kTag, nullptr, kZLogDebug, "failed to add printer: %s, sys error: 0x%x.", name.c_str(), exitStatus);
        return kZErrFail;
    }
    isCreated = true;
    return kZOK;
}

ZResult TLVirtualPrinterManagerLinux::removePrinter(const ZString* printerName) {
    std::lock_guard<std::mutex> lock(m_lock);
    const std::string name = ZStringToUTF8(printerName);
    ZLog(kTag, nullptr, kZLogDebug, "removing printer %s.", name.c_str());
    if (!isValidPrinterName(name))
        return ZCheckResult(kZErrInvalidArguments);
    switch (printerKind(name)) {
    case PrinterKind::kMissing:
        ZLog(kTag, nullptr, kZLogDebug, "printer: %s not found.", name.c_str());
        return kZOK;
    case PrinterKind::kVirtual:
        break;
    case PrinterKind::kOther:
        ZLog(kTag, nullptr, kZLogDebug, "printer %s is no virtual printer, not removed.", name.c_str());
        return kZErrNoPermission;
    case PrinterKind::kUnknown:
        ZLog(kTag, nullptr, kZLogDebug, "failed to remove printer: %s, its state is unknown.", name.c_str());
        return kZErrFail;
    }
    const int exitStatus = runAdmin({"-x", name});
    if (exitStatus != 0) {
        ZLog(kTag, nullptr, kZLogDebug, "failed to remove printer: %s with error 0x%x.", name.c_str(), exitStatus);
        return kZErrFail;
    }
    return kZOK;
}

ZRef<ZArray> TLVirtualPrinterManagerLinux::printerNames() {
    ZRef<ZMutableArray> names = ZMutableArray::array();
    forEachPrinter(m_server, [&](const std::string& printer, const std::string&) {
        ZRef<ZString> text = ZString::stringWithUTF8String(printer.c_str());
        if (names && text && names->addObject(text.get()).failed())
            names = nullptr;
    });
    return ZRef<ZArray>(names.get());
}

ZRef<ZArray> TLVirtualPrinterManagerLinux::driverPrinterNames() {
    ZRef<ZMutableArray> names = ZMutableArray::array();
    forEachPrinter(m_server, [&](const std::string& printer, const std::string& model) {
        if (model != TLPrinterDriverSupportCUPS::kDriverName)
            return;
        ZRef<ZString> text = ZString::stringWithUTF8String(printer.c_str());
        if (names && text && names->addObject(text.get()).failed())
            names = nullptr;
    });
    return ZRef<ZArray>(names.get());
}
