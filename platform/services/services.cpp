// Platform services: heap memory, a non-recursive mutex on POSIX threads and
// the platform's logging directory.
#include <pthread.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform_imports.h"

namespace {

constexpr char kDefaultLoggingDir[] = "/var/log";
constexpr char kLoggingDirSetting[] = "TAVIK_LOGGING_DIR";

struct Mutex {
    pthread_mutex_t native;
};

// Absolute CLOCK_MONOTONIC time ms from now, for ms of zero or more. Both nanosecond parts are
// below one second, so a single carry is enough: 2500 ms added to 10 s and 700,000,000 ns gives 12
// s and 1,200,000,000 ns, carried to 13 s and 200,000,000 ns.
timespec deadline_after(int32_t ms) {
    timespec at;
    clock_gettime(CLOCK_MONOTONIC, &at);
    at.tv_sec += ms / 1000;
    at.tv_nsec += static_cast<long>(ms % 1000) * 1'000'000L;
    if (at.tv_nsec >= 1'000'000'000L) {
        at.tv_sec += 1;
        at.tv_nsec -= 1'000'000'000L;
    }
    return at;
}

}  // namespace

extern "C" {

void *SMAllocMem(uint32_t size) {
    // malloc(0) may return null, which a caller could not tell from exhausted memory.
    return std::malloc(size != 0 ? size : 1);
}

void SMFreeMem(void *block) {
    std::free(block);
}

void *SMMutexCreate(int32_t /*unused*/) {
    auto *m = static_cast<Mutex *>(std::malloc(sizeof(Mutex)));
    if (m == nullptr) return nullptr;
    // Error-checking: a second lock by the same thread fails instead of
    // hanging, and an unlock by a stranger is refused.
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
    const int rc = pthread_mutex_init(&m->native, &attr);
    pthread_mutexattr_destroy(&attr);
    if (rc != 0) {
        std::free(m);
        return nullptr;
    }
    return m;
}

// A negative timeout waits without limit; zero takes a free mutex or fails at once. A timeout and
// a second lock by the owner both come back as -1.
int32_t SMMutexLock(void *handle, int32_t timeoutMs) {
    if (handle == nullptr) return -1;
    auto *m = static_cast<Mutex *>(handle);
    int rc;
    if (timeoutMs < 0) {
        rc = pthread_mutex_lock(&m->native);
    } else {
        const timespec at = deadline_after(timeoutMs);
        // The clock named here must be the one deadline_after reads; setting the wall clock then
        // leaves the wait unchanged.
        rc = pthread_mutex_clocklock(&m->native, CLOCK_MONOTONIC, &at);
    }
    return rc == 0 ? 0 : -1;
}

int32_t SMMutexUnLock(void *handle) {
    if (handle == nullptr) return -1;
    return pthread_mutex_unlock(&static_cast<Mutex *>(handle)->native) == 0 ? 0 : -1;
}

int32_t SMMutexDestroy(void *handle) {
    if (handle == nullptr) return -1;
    auto *m = static_cast<Mutex *>(handle);
    const int rc = pthread_mutex_destroy(&m->native);
    if (rc == EBUSY) return -1;  // still held: keep it rather than free it
    std::free(m);
    return 0;
}

// *pCapacity holds the size of buffer on entry and the bytes written, terminator included, on
// success: 9 for "/var/log". A failure leaves it unchanged.
int32_t GetLoggingPath(char *buffer, int32_t *pCapacity) {
    if (buffer == nullptr || pCapacity == nullptr || *pCapacity <= 0) return -1;
    const char *dir = std::getenv(kLoggingDirSetting);
    // A setting that is present but empty counts as unset.
    if (dir == nullptr || dir[0] == '\0') dir = kDefaultLoggingDir;
    const std::size_t length = std::strlen(dir);
    if (length + 1 > static_cast<std::size_t>(*pCapacity)) {
        buffer[0] = '\0';  // never a shortened directory
        return -1;
    }
    std::memcpy(buffer, dir, length + 1);
    *pCapacity = static_cast<int32_t>(length + 1);
    return 0;
}

}  // extern "C"
