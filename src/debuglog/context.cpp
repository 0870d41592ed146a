// Set-up, switching and tear-down of the debug-log context, its two state
// queries, and the exported data.
#include <pthread.h>

#include <cstdio>
#include <cstring>

#include "debuglog/context_internal.h"
#include "debuglog/log_file.h"
#include "debuglog/rotation.h"
#include "debuglog/text_format.h"
#include "debuglog/text_plan.h"
#include "platform_imports.h"

extern "C" {
char *BigBuf = nullptr;
FILE *DebugFile = nullptr;
void *mutex = nullptr;
int32_t DebugEnabled = 0;
}

namespace tavik::detail {
namespace {

constexpr char kPropertiesPath[] = "/opt/vorn/hostward/etc/hostward-storage//cfg/props.cfg";

// Set and cleared only by set-up and tear-down, which the calling order keeps
// apart from every other debug-log call. g_live is accessed atomically all the
// same; g_pathUsable is written before g_live is published.
bool g_live = false;
bool g_pathUsable = false;

void read_properties(char *area) {
    // Leave room for the newline and the terminator; a longer file is cut.
    const long read = read_file_start(kPropertiesPath, area, kPropertiesAreaBytes - 2);
    if (read < 0) return;
    const std::size_t length = strnlen(area, static_cast<std::size_t>(read));
    area[length] = '\n';
    area[length + 1] = '\0';
}

// Writes the log directory text at the start of the path area; false when it
// does not leave room for the file name.
bool place_directory(char *pathArea, const char *directory) {
    const std::size_t length = std::strlen(directory);
    if (length != 0) {
        const char last = directory[length - 1];
        const bool separated = last == '/' || last == '\\';
        if (length + (separated ? 0 : 1) > kMostDirectoryChars) return false;
        std::memcpy(pathArea, directory, length);
        if (!separated) pathArea[length] = '/';
        return true;
    }
    int32_t capacity = static_cast<int32_t>(kPathAreaBytes);
    GetLoggingPath(pathArea, &capacity);
    // Trust nothing about what came back but the bytes of the area.
    if (strnlen(pathArea, kPathAreaBytes) <= kMostDirectoryChars) return true;
    std::memset(pathArea, 0, kPathAreaBytes);
    return false;
}

void close_log() {
    if (FILE *stream = load_debug_file()) {
        close_log_stream(stream);
        store_debug_file(nullptr);
    }
    release_folder();
}

// Fork handlers: a fork waits for the line, switch or rotation in progress,
// and the child starts with the log's locks free. Set by the forking thread
// before the fork and read by it after, in the parent and in the child.
bool g_forkHeld = false;
FILE *g_forkStream = nullptr;

void before_fork() {
    g_forkHeld = false;
    g_forkStream = nullptr;
    void *handle = mutex;
    if (!context_live() || handle == nullptr || SMMutexLock(handle, kWaitForever) != 0) return;
    g_forkHeld = true;
    // A host thread may hold the stream's lock too.
    g_forkStream = load_debug_file();
    if (g_forkStream != nullptr) flockfile(g_forkStream);
}

void after_fork_in_parent() {
    if (!g_forkHeld) return;
    if (g_forkStream != nullptr) funlockfile(g_forkStream);
    SMMutexUnLock(mutex);
}

// The mutexes a child left as they were, kept where a leak check finds them:
// one for each generation of forks, the oldest given up past that.
constexpr int kForkGenerations = 16;
void *volatile g_leftAtFork[kForkGenerations];  // written only: kept by volatile
int g_forks = 0;

void after_fork_in_child() {
    if (!g_forkHeld) return;
    if (g_forkStream != nullptr) funlockfile(g_forkStream);
    // The mutex stays held by the forking thread, which in the child has
    // another identity: a mutex that checks its owner would refuse its
    // unlock, and one that is held cannot be destroyed. A new one takes its
    // place; the old one is left as it is.
    g_leftAtFork[g_forks++ % kForkGenerations] = mutex;
    mutex = SMMutexCreate(0);
    if (mutex == nullptr) close_log();  // nothing to serialise with: the log is off
}

bool g_forkHandlers = false;  // registered once, by the first set-up

}  // namespace

bool context_live() {
    return __atomic_load_n(&g_live, __ATOMIC_ACQUIRE);
}

}  // namespace tavik::detail

using namespace tavik::detail;

extern "C" {

void TavikDebugInit(const char *directory) {
    if (context_live()) return;  // one context at a time
    auto *buffer = static_cast<char *>(SMAllocMem(kContextBytes));
    BigBuf = buffer;
    if (buffer == nullptr) return;
    std::memset(buffer, 0, kContextBytes);

    read_properties(buffer + kPropertiesAreaOffset);

    char *pathArea = buffer + kPathAreaOffset;
    g_pathUsable = place_directory(pathArea, directory != nullptr ? directory : "");
    if (g_pathUsable) {
        const std::size_t length = std::strlen(pathArea);
        std::memcpy(buffer + kDirectoryAreaOffset, pathArea, length + 1);
        std::memcpy(pathArea + length, kLogFileSuffix, kLogFileSuffixLength + 1);
    }

    mutex = SMMutexCreate(0);
    if (!g_forkHandlers)
        g_forkHandlers =
            pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child) == 0;
    __atomic_store_n(&g_live, true, __ATOMIC_RELEASE);
}

void TavikDebugExit(void) {
    if (!context_live()) return;
    void *handle = mutex;
    NoCancellation held;
    if (handle != nullptr) {
        // Without the lock a line may be writing: better keep the context.
        if (SMMutexLock(handle, kWaitForever) != 0) {
            held.act();
            return;
        }
        close_log();
        SMMutexUnLock(handle);
        SMMutexDestroy(handle);
    }
    SMFreeMem(BigBuf);
    // The formats' plans go with the context: a new one starts without them.
    if (plans_usable()) forget_plans();
    __atomic_store_n(&g_live, false, __ATOMIC_RELEASE);
    held.act();
}

void TavikDebugToggle(void) {
    // Without a mutex there is nothing to serialise the stream with: the log
    // stays off.
    void *handle = mutex;
    if (!context_live() || handle == nullptr) return;
    NoCancellation held;
    if (SMMutexLock(handle, kWaitForever) != 0) {
        held.act();
        return;
    }
    if (load_debug_file() != nullptr) {
        close_log();
    } else if (g_pathUsable) {
        store_debug_file(start_log_file(path_area()));
    }
    SMMutexUnLock(handle);
    held.act();
}

int32_t TavikGetDebugState(void) {
    return load_debug_file() != nullptr ? 1 : 0;
}

int32_t TavikGetDebugLogPath(char *buffer, int32_t *length) {
    const char *directory = context_live() ? BigBuf + kDirectoryAreaOffset : "";
    const std::size_t size = std::strlen(directory) + 1;
    if (length != nullptr) *length = static_cast<int32_t>(size);
    if (buffer != nullptr) std::memcpy(buffer, directory, size);
    return 0;
}

}  // extern "C"
