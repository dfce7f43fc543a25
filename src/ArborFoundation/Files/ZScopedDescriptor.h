// Owns one file descriptor and closes it when the scope ends.
#pragma once

class ZScopedDescriptor {
public:
    explicit ZScopedDescriptor(int fd) : m_fd(fd) {}
    ~ZScopedDescriptor();
    ZScopedDescriptor(const ZScopedDescriptor&) = delete;
    ZScopedDescriptor& operator=(const ZScopedDescriptor&) = delete;

    int get() const { return m_fd; }
    // Closes what is held and takes fd instead.
    void reset(int fd);
    // Hands the descriptor to the caller, who closes it; -1 is held after.
    int release();
    // Closes now; the errno of a failing close, else 0.
    int closeNow();

private:
    int m_fd;  // -1 once closed
};
