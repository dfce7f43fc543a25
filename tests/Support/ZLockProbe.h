// ZIsLockHeldElsewhere: whether another thread finds a recursive lock taken,
// for tests of code that must (or must not) hold its lock at some point.
#pragma once

#include <future>
#include <mutex>

inline bool ZIsLockHeldElsewhere(std::recursive_mutex& lock) {
    return std::async(std::launch::async, [&lock] {
               if (!lock.try_lock())
                   return true;
               lock.unlock();
               return false;
           }).get();
}
