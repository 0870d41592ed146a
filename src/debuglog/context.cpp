// Set-up, switching and tear-down of the debug-log context, its two state
// queries, and the exported data.
#include <cstdio>
#include <cstring>

#include "debuglog/context_internal.h"
#include "debuglog/log_file.h"
#include "debuglog/rotation.h"
#include "debuglog/text_format.h"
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
}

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
    __atomic_store_n(&g_live, true, __ATOMIC_RELEASE);
}

void TavikDebugExit(void) {
    if (!context_live()) return;
    void *handle = mutex;
    if (handle != nullptr) {
        NoCancellation held;
        // Without the lock a line may be writing: better keep the context.
        if (SMMutexLock(handle, kWaitForever) != 0) return;
        close_log();
        SMMutexUnLock(handle);
        SMMutexDestroy(handle);
    }
    SMFreeMem(BigBuf);
    // The formats' plans go with the context: a new one starts without them.
    if (plans_usable()) forget_plans();
    __atomic_store_n(&g_live, false, __ATOMIC_RELEASE);
}

void TavikDebugToggle(void) {
    // Without a mutex there is nothing to serialise the stream with: the log
    // stays off.
    void *handle = mutex;
    if (!context_live() || handle == nullptr) return;
    NoCancellation held;
    if (SMMutexLock(handle, kWaitForever) != 0) return;
    if (load_debug_file() != nullptr) {
        close_log();
    } else if (g_pathUsable) {
        store_debug_file(start_log_file(path_area()));
    }
    SMMutexUnLock(handle);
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
