// What ThreadSanitizer is told to overlook in the sound tests. libpulse is
// not built with ThreadSanitizer: its threaded main loop locks a mutex it
// allocated on the caller's thread, and the hand-over happens inside the
// library where the sanitizer cannot see it, so the lock is reported as a
// race on that memory. Only that function is named, so that a race in our
// own code, even one called from the library, is still reported.
#include "ArborFoundation/Core/ZSanitizer.h"

#if defined(Z_SANITIZE_THREAD)
extern "C" const char* __tsan_default_suppressions() { return "race:pa_mutex_lock\n"; }
#endif
