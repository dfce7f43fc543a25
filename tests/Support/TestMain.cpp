// The main of every test program: GoogleTest's, with the environment the
// tests expect (fixed time zone and language) set before anything runs.
#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <cstdlib>

int main(int argc, char** argv) {
    setenv("TZ", "UTC", 1);
    setenv("LANG", "C.UTF-8", 1);
    // OpenSSL's own clean-up at exit is left out. A test may end while the
    // threads of the connections it served are still ending (they are
    // cancelled, not joined); once that clean-up has deleted OpenSSL's
    // thread-local keys, such a thread's error state is no longer freed as it
    // ends, and the leak check at exit reports it. Without the clean-up, the
    // state is freed by the thread's own end or stays reachable from it, and
    // every object the code under test forgets to free is still reported.
    if (OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) != 1)
        return 2;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
