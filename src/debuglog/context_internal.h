// State of the debug-log context shared by its source files.
#ifndef TAVIK_DEBUGLOG_CONTEXT_INTERNAL_H
#define TAVIK_DEBUGLOG_CONTEXT_INTERNAL_H

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "kro_sm_tavik.h"

namespace tavik::detail {

constexpr std::size_t kContextBytes = TAVIK_CONTEXT_BYTES;
constexpr std::size_t kPathAreaOffset = TAVIK_PATH_AREA_OFFSET;
constexpr std::size_t kPathAreaBytes = TAVIK_PATH_AREA_BYTES;
constexpr std::size_t kDirectoryAreaOffset = TAVIK_DIRECTORY_AREA_OFFSET;
constexpr std::size_t kDirectoryAreaBytes = TAVIK_DIRECTORY_AREA_BYTES;
constexpr std::size_t kPropertiesAreaOffset = TAVIK_PROPERTIES_AREA_OFFSET;
constexpr std::size_t kPropertiesAreaBytes = TAVIK_PROPERTIES_AREA_BYTES;

constexpr char kLogFileSuffix[] = "/" TAVIK_LOG_FILE_NAME;
constexpr std::size_t kLogFileSuffixLength = sizeof kLogFileSuffix - 1;
// The log directory text, its separator included, that the path area holds
// together with the file name and the terminator.
constexpr std::size_t kMostDirectoryChars = kPathAreaBytes - kLogFileSuffixLength - 1;  // 498

constexpr int32_t kWaitForever = -1;

// A context that TavikDebugInit built and TavikDebugExit has not torn down.
bool context_live();

inline char *path_area() {
    return BigBuf + kPathAreaOffset;
}

// DebugFile is read without the lock as a quick way out, so every access is
// atomic; the stream itself is only used under the mutex.
inline FILE *load_debug_file() {
    return __atomic_load_n(&DebugFile, __ATOMIC_ACQUIRE);
}
inline void store_debug_file(FILE *stream) {
    __atomic_store_n(&DebugFile, stream, __ATOMIC_RELEASE);
}

// Cancellation held off while the log's mutex, the stream's lock or a
// block of the log may be held: a thread cancelled at a cancellation point
// inside (write, open, close) would leave them behind for good.
class NoCancellation {
  public:
    NoCancellation() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &before_); }
    ~NoCancellation() { restore(); }
    NoCancellation(const NoCancellation &) = delete;
    NoCancellation &operator=(const NoCancellation &) = delete;

    // Called once every lock and block is released, last in the call: a
    // cancellation that came meanwhile acts now, so that the call is a
    // cancellation point as the C library's printing is. Asynchronous for a
    // moment, cancellation acts at once if it is pending (pthread_testcancel
    // would need glibc 2.34 on the 32-bit build); the library's frames
    // have nothing left to clean up then.
    void act() {
        restore();
        if (before_ != PTHREAD_CANCEL_ENABLE) return;
        int type;
        if (pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, &type) == 0)
            pthread_setcanceltype(type, nullptr);
    }

  private:
    void restore() {
        if (restored_) return;
        restored_ = true;
        pthread_setcancelstate(before_, nullptr);
    }
    int before_;
    bool restored_ = false;
};

}  // namespace tavik::detail

#endif
