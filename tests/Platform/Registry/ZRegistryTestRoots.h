// Points the registry's machine and user folders at a fresh temporary
// directory for one test, and back at the defaults afterwards.
#pragma once

#include <string>

#include "ArborFoundation/Text/ZString.h"
#include "Platform/Registry/ZRegistryKey.h"
#include "Support/ZTemporaryDirectory.h"

class ZRegistryTestRoots {
public:
    ZRegistryTestRoots() {
        ZRegistrySetMachineRoot(ZString::stringWithUTF8String(machine().c_str()).get());
        ZRegistrySetUserRoot(ZString::stringWithUTF8String(user().c_str()).get());
    }
    ~ZRegistryTestRoots() {
        ZRegistrySetMachineRoot(nullptr);
        ZRegistrySetUserRoot(nullptr);
    }
    ZRegistryTestRoots(const ZRegistryTestRoots&) = delete;
    ZRegistryTestRoots& operator=(const ZRegistryTestRoots&) = delete;

    const ZTemporaryDirectory& directory() const { return m_directory; }
    // Neither folder exists until the registry makes it.
    std::string machine() const { return m_directory / "machine/registry"; }
    std::string user() const { return m_directory / "user/telvane/registry"; }

private:
    ZTemporaryDirectory m_directory;
};
