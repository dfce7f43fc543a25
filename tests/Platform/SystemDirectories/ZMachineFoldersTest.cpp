#include "Platform/SystemDirectories/ZMachineFolders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

// The machine root moves absolute folders under it; values that could be
// misread (relative, climbing out, the root itself) leave them in place.
TEST(ZMachineFolders, TheRootVariableMovesMachineFolders) {
    struct Case {
        const char* root;  // null: unset
        const char* expected;
    };
    const Case cases[] = {
        {nullptr, "/var/lib/telvane/registry"},
        {"", "/var/lib/telvane/registry"},
        {"/tmp/t", "/tmp/t/var/lib/telvane/registry"},
        {"/tmp/t//", "/tmp/t/var/lib/telvane/registry"},
        {"/", "/var/lib/telvane/registry"},
        {"relative/t", "/var/lib/telvane/registry"},
        {"/tmp/../etc", "/var/lib/telvane/registry"},
        {"/tmp/..", "/var/lib/telvane/registry"},
        {"/tmp/..x", "/tmp/..x/var/lib/telvane/registry"},
    };
    for (const Case& c : cases) {
        if (c.root)
            setenv(kZMachineRootVariable, c.root, 1);
        else
            unsetenv(kZMachineRootVariable);
        EXPECT_EQ(ZMachineFolderPath("/var/lib/telvane/registry"), c.expected) << (c.root ? c.root : "(unset)");
    }
    unsetenv(kZMachineRootVariable);
}
