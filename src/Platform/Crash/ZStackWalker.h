// ZStackWalker: walks the stack of a thread of this process with libunwind,
// resolves each frame's symbol from the local symbol tables and its module
// from the list of loaded modules, and hands every frame, every failure and
// every line of text to overridable hooks. It writes nothing itself.
//
// Everything a walk uses is reserved in the object: a walk allocates no
// memory and takes no lock of ours, so that it can run inside a signal
// handler. The module list is read once (loadModules) and kept.
#pragma once

#include <sys/types.h>
#include <ucontext.h>

#include <cstddef>
#include <cstdint>

class ZStackWalker {
public:
    enum class FrameKind { First = 0, Next = 1, Last = 2 };

    // One frame, filled by the walk and handed to frameFound.
    struct Frame {
        uint64_t address = 0;  // 0: no frame
        char symbolName[1024];
        char undecoratedName[1024];
        char undecoratedFullName[1024];
        char moduleName[1024];
        uint64_t offsetFromSymbol = 0;
        uint32_t index = 0;
    };

    // One loaded module, in the order the loader lists them.
    struct Module {
        char imageName[512];
        char moduleName[256];
        uint64_t baseAddress = 0;
        uint64_t size = 0;
    };

    // The most frames one walk reports, and how often the same frame may
    // repeat before the walk counts as endless.
    static constexpr uint32_t kMaxFrames = 512;
    static constexpr uint32_t kMaxRepeatCount = 1000;
    static constexpr size_t kMaxModules = 512;

    ZStackWalker();
    virtual ~ZStackWalker();
    ZStackWalker(const ZStackWalker&) = delete;
    ZStackWalker& operator=(const ZStackWalker&) = delete;

    // Walks one thread. With a context (a signal's ucontext, taken where the
    // thread was interrupted) the walk starts there and the thread header
    // has no suffix; without one the calling thread's own stack is captured
    // here and its header says "Crashed". False when the walk could not
    // start (nothing is written then).
    bool showCallstack(pid_t threadId, const ucontext_t* context);

    // Reads the list of loaded modules once; later calls keep it.
    bool loadModules();
    size_t moduleCount() const { return m_moduleCount; }
    const Module& module(size_t index) const { return m_modules[index]; }

protected:
    virtual void frameFound(FrameKind kind, const Frame& frame);
    // Writes "ERROR: <function>, GetLastError: <code> (Address: 0x...)".
    virtual void dbgHelpFailed(const char* function, uint32_t code, uint64_t address);
    virtual void writeText(const char* text);

private:
    const Module* moduleForAddress(uint64_t address) const;
    static int addModule(struct dl_phdr_info* info, size_t size, void* walker);

    Module m_modules[kMaxModules];
    size_t m_moduleCount = 0;
    bool m_hasModules = false;
    Frame m_frame;  // reused by every walk
};
