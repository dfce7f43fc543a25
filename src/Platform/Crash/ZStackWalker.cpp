#include "Platform/Crash/ZStackWalker.h"

#define UNW_LOCAL_ONLY
#include <libunwind.h>
#include <link.h>
#include <unistd.h>

#include <cstring>

#include "ArborFoundation/Crash/ZCrashText.h"

namespace {

void copyText(char* target, size_t capacity, const char* text) {
    size_t length = text ? strnlen(text, capacity - 1) : 0;
    if (length)
        memcpy(target, text, length);
    target[length] = '\0';
}

const char* lastComponent(const char* path) {
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// The program's own path, read before any crash: the loader lists the main
// program with an empty name.
char s_programPath[512];

}  // namespace

ZStackWalker::ZStackWalker() {
    if (s_programPath[0] == '\0') {
        ssize_t n = readlink("/proc/self/exe", s_programPath, sizeof s_programPath - 1);
        s_programPath[n > 0 ? n : 0] = '\0';
    }
}

ZStackWalker::~ZStackWalker() = default;

void ZStackWalker::frameFound(FrameKind, const Frame&) {}

void ZStackWalker::writeText(const char*) {}

void ZStackWalker::dbgHelpFailed(const char* function, uint32_t code, uint64_t address) {
    char storage[1024];
    ZCrashText line(storage, sizeof storage);
    line.append("ERROR: ");
    line.append(function);
    line.append(", GetLastError: ");
    line.appendUnsigned(code);
    line.append(" (Address: 0x");
    line.appendHex(address, 16, /*zeroPadded=*/true);
    line.append(")\n");
    writeText(line.text());
}

int ZStackWalker::addModule(dl_phdr_info* info, size_t, void* context) {
    auto* walker = static_cast<ZStackWalker*>(context);
    if (walker->m_moduleCount >= kMaxModules)
        return 1;
    uint64_t low = UINT64_MAX;
    uint64_t high = 0;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type != PT_LOAD)
            continue;
        low = header.p_vaddr < low ? header.p_vaddr : low;
        high = header.p_vaddr + header.p_memsz > high ? header.p_vaddr + header.p_memsz : high;
    }
    if (low == UINT64_MAX)
        return 0;
    Module& module = walker->m_modules[walker->m_moduleCount++];
    const char* name = info->dlpi_name && info->dlpi_name[0] ? info->dlpi_name : s_programPath;
    copyText(module.imageName, sizeof module.imageName, name);
    copyText(module.moduleName, sizeof module.moduleName, lastComponent(name));
    module.baseAddress = info->dlpi_addr + low;
    module.size = high - low;
    return 0;
}

bool ZStackWalker::loadModules() {
    if (m_hasModules)
        return true;
    m_moduleCount = 0;
    (void)dl_iterate_phdr(&ZStackWalker::addModule, this);  // stops early only when the list is full
    m_hasModules = m_moduleCount > 0;
    if (!m_hasModules)
        dbgHelpFailed("dl_iterate_phdr", 0, 0);
    return m_hasModules;
}

const ZStackWalker::Module* ZStackWalker::moduleForAddress(uint64_t address) const {
    for (size_t i = 0; i < m_moduleCount; ++i) {
        const Module& module = m_modules[i];
        if (address >= module.baseAddress && address - module.baseAddress < module.size)
            return &module;
    }
    return nullptr;
}

bool ZStackWalker::showCallstack(pid_t threadId, const ucontext_t* context) {
    if (!m_hasModules)
        (void)loadModules();  // its failure is already reported; frames go on without modules

    unw_context_t unwindContext;
    unw_cursor_t cursor;
    int started;
    if (context) {
        // On this architecture libunwind's context is the system's ucontext.
        static_assert(sizeof(unw_context_t) >= sizeof(ucontext_t));
        memcpy(&unwindContext, context, sizeof(ucontext_t));
        started = unw_init_local2(&cursor, &unwindContext, UNW_INIT_SIGNAL_FRAME);
    } else {
        if (unw_getcontext(&unwindContext) != 0)
            return false;
        started = unw_init_local(&cursor, &unwindContext);
    }
    if (started != 0) {
        dbgHelpFailed("unw_init_local", static_cast<uint32_t>(-started), 0);
        return false;
    }

    char storage[64];
    ZCrashText header(storage, sizeof storage);
    header.append("\nThread ");
    header.appendHex(static_cast<uint32_t>(threadId), 8, /*zeroPadded=*/true);
    header.append(context ? "" : "Crashed");
    header.append(":\n");
    writeText(header.text());

    bool sawLast = false;
    uint64_t previousPC = 0;
    uint64_t previousSP = 0;
    uint32_t repeats = 0;
    for (uint32_t index = 0; index < kMaxFrames; ++index) {
        unw_word_t pc = 0;
        unw_word_t sp = 0;
        if (unw_get_reg(&cursor, UNW_REG_IP, &pc) != 0 || unw_get_reg(&cursor, UNW_REG_SP, &sp) != 0) {
            dbgHelpFailed("unw_get_reg", 0, previousPC);
            break;
        }
        Frame& frame = m_frame;
        frame.address = pc;
        frame.symbolName[0] = frame.undecoratedName[0] = frame.undecoratedFullName[0] = frame.moduleName[0] = '\0';
        frame.offsetFromSymbol = 0;
        frame.index = index;

        // The same frame again means the unwinder makes no progress.
        if (pc == previousPC && sp == previousSP) {
            if (++repeats > kMaxRepeatCount) {
                dbgHelpFailed("unw_step-Endless-Callstack!", 0, pc);
                break;
            }
        } else {
            repeats = 0;
        }
        previousPC = pc;
        previousSP = sp;

        if (pc != 0) {
            unw_word_t offset = 0;
            int named = unw_get_proc_name(&cursor, frame.symbolName, sizeof frame.symbolName, &offset);
            if (named == 0 || named == -UNW_ENOMEM) {
                frame.offsetFromSymbol = offset;
            } else {
                frame.symbolName[0] = '\0';
                dbgHelpFailed("unw_get_proc_name", static_cast<uint32_t>(-named), pc);
            }
            if (const Module* module = moduleForAddress(pc))
                copyText(frame.moduleName, sizeof frame.moduleName, module->moduleName);
            else
                dbgHelpFailed("ModuleForAddress", 0, pc);
        }
        frameFound(index == 0 ? FrameKind::First : FrameKind::Next, frame);

        int stepped = unw_step(&cursor);
        if (stepped == 0) {
            m_frame.address = 0;
            frameFound(FrameKind::Last, m_frame);
            sawLast = true;
            break;
        }
        if (stepped < 0) {
            dbgHelpFailed("unw_step", static_cast<uint32_t>(-stepped), pc);
            break;
        }
    }
    if (!sawLast) {
        m_frame.address = 0;
        frameFound(FrameKind::Last, m_frame);
    }
    return true;
}
