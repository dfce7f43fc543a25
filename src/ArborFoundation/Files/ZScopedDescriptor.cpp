#include "ArborFoundation/Files/ZScopedDescriptor.h"

#include <errno.h>
#include <unistd.h>

ZScopedDescriptor::~ZScopedDescriptor() {
    if (m_fd >= 0)
        close(m_fd);
}

int ZScopedDescriptor::closeNow() {
    int err = 0;
    if (m_fd >= 0 && close(m_fd) != 0)
        err = errno;
    m_fd = -1;
    return err;
}

void ZScopedDescriptor::reset(int fd) {
    if (m_fd >= 0 && m_fd != fd)
        close(m_fd);
    m_fd = fd;
}

int ZScopedDescriptor::release() {
    int fd = m_fd;
    m_fd = -1;
    return fd;
}
