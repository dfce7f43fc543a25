// One program under pam_wrapper at a time on this machine.
//
// pam_wrapper gives each process a private copy of its PAM services in a
// folder it picks among "/tmp/pam.?": it looks for a free name, then
// creates it, and carries on when somebody created it in between. Two
// processes that start together can so share one folder, and the second
// one's services replace the first one's. A test holds this lock while a
// process it starts under pam_wrapper lives.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

class ZPamWrapperLock {
public:
    // Waits up to `seconds` for the lock; isHeld() tells whether it came.
    explicit ZPamWrapperLock(double seconds = 200) {
        // Read-only: flock needs no more, and any user can so open the
        // file whoever made it.
        m_fd = open("/tmp/telvane-pam-wrapper.lock", O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
        if (m_fd < 0)
            return;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                close(m_fd);
                m_fd = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        m_isHeld = true;
    }
    ~ZPamWrapperLock() {
        if (m_fd >= 0)
            close(m_fd);
    }
    ZPamWrapperLock(const ZPamWrapperLock&) = delete;
    ZPamWrapperLock& operator=(const ZPamWrapperLock&) = delete;

    bool isHeld() const { return m_isHeld; }

    // In a child under pam_wrapper that ends with _exit, where its own
    // clean-up does not run: removes the folder it made for this process.
    static void removeOwnFolder() {
        const char* folder = std::getenv("PAM_WRAPPER_RUNTIME_DIR");
        if (folder && std::string(folder).rfind("/tmp/pam.", 0) == 0) {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
    }

private:
    int m_fd = -1;
    bool m_isHeld = false;
};
