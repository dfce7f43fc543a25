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

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

class ZPamWrapperLock {
public:
    // Waits up to `seconds` for the lock; isHeld() tells whether it came.
    // flock itself has no time limit: a thread of its own blocks in it and
    // says when it returned. One given up on lets the lock go once it has it.
    explicit ZPamWrapperLock(double seconds = 200) {
        // Read-only: flock needs no more, and any user can so open the
        // file whoever made it.
        const int fd = open("/tmp/telvane-pam-wrapper.lock", O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            return;
        struct Wait {
            std::mutex lock;
            std::condition_variable done;
            bool isDone = false;
            bool isLocked = false;
            bool isAbandoned = false;
        };
        auto wait = std::make_shared<Wait>();
        std::thread([wait, fd] {
            int result;
            while ((result = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
            }
            std::lock_guard<std::mutex> guard(wait->lock);
            wait->isDone = true;
            wait->isLocked = result == 0;
            if (wait->isAbandoned)
                close(fd);
            wait->done.notify_all();
        }).detach();
        std::unique_lock<std::mutex> guard(wait->lock);
        if (!wait->done.wait_for(guard, std::chrono::duration<double>(seconds), [&] { return wait->isDone; })) {
            wait->isAbandoned = true;
            return;
        }
        if (!wait->isLocked) {
            close(fd);
            return;
        }
        m_fd = fd;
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
