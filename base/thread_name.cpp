/*
 * Copies the name into a short buffer and hands that to pthreads.
 */
#include "base/thread_name.h"

#if defined(__linux__) || defined(__APPLE__)
#include <pthread.h>

#include <cstring>
#endif

namespace corvane {

void nameThisThread([[maybe_unused]] const char* name) {
#if defined(__linux__) || defined(__APPLE__)
    // Linux rejects names over 16 bytes, terminator included, rather than cutting them.
    char shortName[16] = {};
    // The last byte stays zero, ending a cut name.
    std::strncpy(shortName, name, sizeof shortName - 1);
#if defined(__APPLE__)
    pthread_setname_np(shortName);
#else
    pthread_setname_np(pthread_self(), shortName);
#endif
#endif
}

}  // namespace corvane
