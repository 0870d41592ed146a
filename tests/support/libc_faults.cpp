/*
 * Stands in front of the C library's heap, open, read, rename, write and clock calls, so that a
 * test can make them fail, redirect, shorten or record them. The functions in faults set shared
 * state; the extern "C" functions at the end consult it and then call the real function, found
 * through dlsym. The heap and clock state is plain words used with atomic builtins, while paths,
 * records and actions lie in g_files and g_beforeFwrite under g_fileLock. Tests call reset between
 * runs, since the state lasts as long as the process.
 */
#include "libc_faults.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>

namespace faults {
namespace {

using MallocFn = void *(*)(std::size_t);
using FreeFn = void (*)(void *);
using OpenFn = int (*)(const char *, int, ...);
using RenameFn = int (*)(const char *, const char *);
using OpenAtFn = int (*)(int, const char *, int, ...);
using RenameAtFn = int (*)(int, const char *, int, const char *);
using TimeFn = time_t (*)(time_t *);
using LocaltimeRFn = struct tm *(*)(const time_t *, struct tm *);
using LocaltimeFn = struct tm *(*)(const time_t *);

// Plain words with atomic builtins: malloc runs before a sanitizer's run
// time is up, so this file is built without instrumentation and uses no
// template code that an instrumented file could share.
MallocFn g_realMalloc = nullptr;
// Both pointers stay null until the first malloc or free calls resolve_heap.
FreeFn g_realFree = nullptr;

// Serves the allocations dlsym itself might make while the real malloc is
// being looked up; never given back.
alignas(16) char g_arena[64 * 1024];
// Only grows, also by a request that no longer fits.
std::size_t g_arenaUsed = 0;
// True while dlsym runs: a malloc made by the lookup itself must be served from the arena, or it
// would start the lookup again without end.
bool g_resolving = false;

// The real free has never seen an arena block, so free must recognise one and leave it alone.
bool in_arena(void *p) {
    auto *c = static_cast<char *>(p);
    return c >= g_arena && c < g_arena + sizeof g_arena;
}

void resolve_heap() {
    g_resolving = true;
    // Stored before the real malloc: a thread that sees that pointer through its acquire load then
    // sees this one too.
    __atomic_store_n(&g_realFree, reinterpret_cast<FreeFn>(dlsym(RTLD_NEXT, "free")),
                     __ATOMIC_RELEASE);
    __atomic_store_n(&g_realMalloc, reinterpret_cast<MallocFn>(dlsym(RTLD_NEXT, "malloc")),
                     __ATOMIC_RELEASE);
    g_resolving = false;
}

// The request size that is to fail; 0 means that no fault is armed.
std::size_t g_failSize = 0;
int g_failCountdown = 0;
// The size last asked of malloc by any thread, also when that request was made to fail; reset
// leaves it as it is.
std::size_t g_lastMallocSize = 0;
// The most bytes one read may ask for; 0 sets no limit.
std::size_t g_mostRead = 0;

// Bounds the blocks followed at one time: with 64 live, a further one is neither stored nor
// counted.
constexpr int kTrackSlots = 64;
std::size_t g_trackSize = 0;
void *g_tracked[kTrackSlots];
// Counts blocks entered since track_malloc; freeing one does not lower it.
int g_trackedTaken = 0;

// The exchange from null to block claims a slot in one step, so two threads cannot take the same
// one. No lock and no allocation may be used here, as this runs inside malloc.
void track_taken(void *block) {
    for (void *&slot : g_tracked) {
        void *empty = nullptr;
        if (__atomic_compare_exchange_n(&slot, &empty, block, false, __ATOMIC_SEQ_CST,
                                        __ATOMIC_SEQ_CST)) {
            __atomic_fetch_add(&g_trackedTaken, 1, __ATOMIC_SEQ_CST);
            return;
        }
    }
}

// A block that is not in the table, such as one of another size, changes nothing.
void track_freed(void *block) {
    for (void *&slot : g_tracked) {
        void *expected = block;
        if (__atomic_compare_exchange_n(&slot, &expected, nullptr, false, __ATOMIC_SEQ_CST,
                                        __ATOMIC_SEQ_CST))
            return;
    }
}

int g_timeFaked = 0;
long long g_fakeTime = 0;
int g_localtimeRCalls = 0;
int g_localtimeCalls = 0;

constexpr char kPropertiesPath[] = "/opt/vorn/hostward/etc/hostward-storage//cfg/props.cfg";
constexpr char kNowhere[] = "/nonexistent/tavik-tests/props.cfg";

// In the maps by path, times is the number of failures left, and a negative one fails without end.
struct OpenFault {
    int times;
    int error;
};
struct FileState {
    std::map<std::string, OpenFault> failedOpens;
    std::map<std::string, std::string> redirects{{kPropertiesPath, kNowhere}};
    std::map<std::string, OpenFault> failedRenames;
    std::vector<Open> opens;
    std::vector<std::pair<std::string, std::string>> renames;
    OpenFault nthOpen{0, 0};  // times: countdown to the open that fails
    OpenFault nthRename{0, 0};
    std::map<std::string, std::function<void()>> beforeOpens;
};
// Not recursive, and held while maps and strings allocate: malloc and free must therefore never
// take it, and a test's action must run after it is released.
std::mutex g_fileLock;
FileState g_files;
// A child forked while another thread is in an open keeps a working seam.
[[maybe_unused]] const int g_forkSafe = pthread_atfork(
    [] { g_fileLock.lock(); }, [] { g_fileLock.unlock(); }, [] { g_fileLock.unlock(); });
std::function<void(FILE *)> g_beforeFwrite;  // under g_fileLock
// Lets fwrite_unlocked see without the lock that no action waits.
int g_fwriteArmed = 0;

// Joins runs of slashes, so "/tmp/a//b" and "/tmp/a/b" compare equal. Dots, links and a slash at
// the end stay as they are.
std::string normal(const std::string &path) {
    std::string out;
    for (char c : path)
        if (c != '/' || out.empty() || out.back() != '/') out += c;
    return out;
}

// The path that a call relative to folder names.
std::string full_path(int folder, const char *path) {
    // A null path becomes empty text for the records; the callers still pass the null itself to
    // the real function.
    if (path == nullptr) return "";
    if (folder == AT_FDCWD || path[0] == '/') return path;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", folder);
    char where[4096];
    // readlink writes no terminating NUL, so the string is built from the length it returns. If
    // folder is a descriptor of /tmp/a, "log" gives "/tmp/a/log".
    const ssize_t n = readlink(link, where, sizeof where - 1);
    if (n <= 0) return path;
    return std::string(where, static_cast<std::size_t>(n)) + "/" + path;
}

// Uses up one failure of the path. With times 2 the first two calls fail and the third goes
// through; at 0 the entry stays but does nothing.
bool take_fault(std::map<std::string, OpenFault> &faults, const std::string &path) {
    auto it = faults.find(normal(path));
    if (it == faults.end() || it->second.times == 0) return false;
    if (it->second.times > 0) --it->second.times;
    errno = it->second.error;
    return true;
}

// Counts down to the nth call; true (errno set) when this is it.
bool take_nth(OpenFault &fault) {
    // With times 3, two calls take it to 1 and the third to 0, which fails; from then on it is
    // disarmed.
    if (fault.times <= 0 || --fault.times != 0) return false;
    errno = fault.error;
    return true;
}

// Returns the path to open, or null with errno set for an injected failure.
// full is the path the call names (path itself unless relative to a folder).
const char *route_open(const char *path, const std::string &full, const char *mode,
                       std::string &storage) {
    // The action is moved out and erased under the lock but called without it. It can thus open
    // files or set faults itself, and an open of the same path inside it does not call it again.
    std::function<void()> before;
    {
        std::lock_guard guard(g_fileLock);
        auto it = g_files.beforeOpens.find(normal(full));
        if (path != nullptr && it != g_files.beforeOpens.end()) {
            before = std::move(it->second);
            g_files.beforeOpens.erase(it);
        }
    }
    if (before) before();
    std::lock_guard guard(g_fileLock);
    // Recorded before any fault or redirection, so the list also holds failed opens, under the
    // path that was asked for.
    g_files.opens.push_back({path ? full : "", mode ? mode : ""});
    if (path == nullptr) return path;
    // Comes first: when the nth open fails here, a fault set for its path is not used up.
    if (take_nth(g_files.nthOpen)) return nullptr;
    if (take_fault(g_files.failedOpens, full)) return nullptr;
    auto it = g_files.redirects.find(normal(full));
    if (it == g_files.redirects.end()) return path;
    // The returned pointer leads into the caller's storage, which must live until the real open
    // has been called.
    storage = it->second;
    return storage.c_str();
}

// Finds the definition that follows this one in the search order, which is the C library's unless
// another library stands between. The callers keep it in a static, so each looks it up once.
template <typename Fn>
Fn next(const char *name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// The fopen mode that matches open flags, with 'e' for close-on-exec and
// 'n' for an open that does not wait.
std::string mode_of(int flags) {
    // Used for the record alone; the real call gets the flags themselves. O_WRONLY | O_APPEND |
    // O_CLOEXEC gives "ae", and write-only without O_APPEND gives "w" whether or not it truncates.
    std::string mode;
    switch (flags & O_ACCMODE) {
        case O_RDONLY:
            mode = "r";
            break;
        case O_WRONLY:
            mode = flags & O_APPEND ? "a" : "w";
            break;
        default:
            mode = flags & O_APPEND ? "a+" : flags & O_TRUNC ? "w+" : "r+";
            break;
    }
    if (flags & O_CLOEXEC) mode += 'e';
    if (flags & O_NONBLOCK) mode += 'n';
    return mode;
}

int open_with_flags(const char *symbol, const char *path, int flags, va_list args) {
    const mode_t permissions = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, mode_t) : 0;
    std::string storage;
    const char *target = route_open(path, path ? path : "", mode_of(flags).c_str(), storage);
    // Null from route_open means an injected failure only if there was a path; a null path goes on
    // to the real open.
    if (path != nullptr && target == nullptr) return -1;
    static OpenFn real = next<OpenFn>("open");
    static OpenFn real64 = next<OpenFn>("open64");
    // Calls the symbol that the program named, as the two can differ in a 32-bit build.
    return (std::strcmp(symbol, "open64") == 0 ? real64 : real)(target, flags, permissions);
}

int openat_with_flags(const char *symbol, int folder, const char *path, int flags, va_list args) {
    const mode_t permissions = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, mode_t) : 0;
    static OpenAtFn real = next<OpenAtFn>("openat");
    static OpenAtFn real64 = next<OpenAtFn>("openat64");
    OpenAtFn call = std::strcmp(symbol, "openat64") == 0 ? real64 : real;
    // An O_PATH open gives no access to the content, so it is neither recorded nor made to fail.
    if (flags & O_PATH) return call(folder, path, flags, permissions);
    std::string storage;
    const char *target = route_open(path, full_path(folder, path), mode_of(flags).c_str(), storage);
    if (path != nullptr && target == nullptr) return -1;
    // A path that was not redirected is still relative to folder; an absolute target makes the
    // call ignore folder.
    return call(folder, target, flags, permissions);
}

}  // namespace

void reset() {
    __atomic_store_n(&g_failSize, 0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&g_failCountdown, 0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&g_mostRead, 0, __ATOMIC_SEQ_CST);
    // Size 0 ends the tracking and empties the table.
    track_malloc(0);
    __atomic_store_n(&g_timeFaked, 0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&g_localtimeRCalls, 0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&g_localtimeCalls, 0, __ATOMIC_SEQ_CST);
    std::lock_guard guard(g_fileLock);
    g_files = FileState();
    g_beforeFwrite = nullptr;
    __atomic_store_n(&g_fwriteArmed, 0, __ATOMIC_SEQ_CST);
}

// nth counts from 1 and only requests of exactly this size. With nth 2 the first passes and the
// second fails, which disarms the fault.
void fail_malloc(std::size_t size, int nth) {
    // The size arms the fault, so the countdown must be in place first, or another thread could
    // count down an old value.
    __atomic_store_n(&g_failCountdown, nth, __ATOMIC_SEQ_CST);
    __atomic_store_n(&g_failSize, size, __ATOMIC_SEQ_CST);
}
// Still true after a run means that the nth such request never came, which tells a loop over nth
// where to end.
bool malloc_fault_pending() {
    return __atomic_load_n(&g_failSize, __ATOMIC_SEQ_CST) != 0;
}

std::size_t last_malloc_size() {
    return __atomic_load_n(&g_lastMallocSize, __ATOMIC_SEQ_CST);
}

void short_reads(std::size_t most) {
    __atomic_store_n(&g_mostRead, most, __ATOMIC_SEQ_CST);
}

void track_malloc(std::size_t size) {
    // Tracking is off while the table is emptied, and the new size, stored last, turns it on.
    __atomic_store_n(&g_trackSize, 0, __ATOMIC_SEQ_CST);
    for (void *&slot : g_tracked) __atomic_store_n(&slot, nullptr, __ATOMIC_SEQ_CST);
    __atomic_store_n(&g_trackedTaken, 0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&g_trackSize, size, __ATOMIC_SEQ_CST);
}
int tracked_taken() {
    return __atomic_load_n(&g_trackedTaken, __ATOMIC_SEQ_CST);
}
// The blocks taken since track_malloc and not yet freed, as far as the table holds them.
int tracked_live() {
    int live = 0;
    for (void *&slot : g_tracked) live += __atomic_load_n(&slot, __ATOMIC_SEQ_CST) != nullptr;
    return live;
}

bool same_path(const std::string &a, const std::string &b) {
    return normal(a) == normal(b);
}

void fail_open(const std::string &path, int times, int error) {
    std::lock_guard guard(g_fileLock);
    g_files.failedOpens[normal(path)] = {times, error};
}
void before_open(const std::string &path, std::function<void()> action) {
    std::lock_guard guard(g_fileLock);
    g_files.beforeOpens[normal(path)] = std::move(action);
}
void before_fwrite(std::function<void(FILE *)> action) {
    std::lock_guard guard(g_fileLock);
    g_beforeFwrite = std::move(action);
    // Set after the action is stored, so that a writer that sees the flag finds the action.
    __atomic_store_n(&g_fwriteArmed, 1, __ATOMIC_SEQ_CST);
}
void redirect_open(const std::string &from, const std::string &to) {
    std::lock_guard guard(g_fileLock);
    g_files.redirects[normal(from)] = to;
}
void fail_rename(const std::string &from, int times, int error) {
    std::lock_guard guard(g_fileLock);
    g_files.failedRenames[normal(from)] = {times, error};
}
void fail_nth_open(int nth, int error) {
    std::lock_guard guard(g_fileLock);
    g_files.nthOpen = {nth, error};
}
bool open_fault_pending() {
    std::lock_guard guard(g_fileLock);
    // True while fewer than nth opens with a path have come since the fault was set.
    return g_files.nthOpen.times > 0;
}
void fail_nth_rename(int nth, int error) {
    std::lock_guard guard(g_fileLock);
    g_files.nthRename = {nth, error};
}
bool rename_fault_pending() {
    std::lock_guard guard(g_fileLock);
    return g_files.nthRename.times > 0;
}
// Returns a copy made under the lock, so the caller can go through it while other threads open
// files.
std::vector<Open> opens() {
    std::lock_guard guard(g_fileLock);
    return g_files.opens;
}
std::vector<std::pair<std::string, std::string>> renames() {
    std::lock_guard guard(g_fileLock);
    return g_files.renames;
}

// Passes no permissions, so flags must not ask for a file to be created.
int untouched_open(const char *path, int flags) {
    static OpenFn real = next<OpenFn>("open");
    return real(path, flags);
}

void fake_time(long long seconds) {
    // The value goes in before the flag, so a thread that sees the flag does not read an older
    // time.
    __atomic_store_n(&g_fakeTime, seconds, __ATOMIC_SEQ_CST);
    __atomic_store_n(&g_timeFaked, 1, __ATOMIC_SEQ_CST);
}
void real_time() {
    __atomic_store_n(&g_timeFaked, 0, __ATOMIC_SEQ_CST);
}
int localtime_r_calls() {
    return __atomic_load_n(&g_localtimeRCalls, __ATOMIC_SEQ_CST);
}
int localtime_calls() {
    return __atomic_load_n(&g_localtimeCalls, __ATOMIC_SEQ_CST);
}

}  // namespace faults

using namespace faults;

extern "C" {

void *malloc(std::size_t size) {
    MallocFn real = __atomic_load_n(&g_realMalloc, __ATOMIC_ACQUIRE);
    if (real == nullptr) {
        if (g_resolving) {
            // Rounds up to 16 to keep each block aligned: a request for 20 bytes takes 32. The
            // atomic add gives every caller a range of its own.
            const std::size_t at =
                __atomic_fetch_add(&g_arenaUsed, (size + 15) & ~std::size_t{15}, __ATOMIC_RELAXED);
            return at + size <= sizeof g_arena ? g_arena + at : nullptr;
        }
        resolve_heap();
        real = __atomic_load_n(&g_realMalloc, __ATOMIC_ACQUIRE);
    }
    __atomic_store_n(&g_lastMallocSize, size, __ATOMIC_RELAXED);
    // The subtraction returns the value before it, so just one thread sees 1 and fails, even when
    // several ask for this size at once.
    if (size != 0 && size == __atomic_load_n(&g_failSize, __ATOMIC_RELAXED) &&
        __atomic_fetch_sub(&g_failCountdown, 1, __ATOMIC_SEQ_CST) == 1) {
        __atomic_store_n(&g_failSize, 0, __ATOMIC_SEQ_CST);
        errno = ENOMEM;
        return nullptr;
    }
    void *block = real(size);
    if (block != nullptr && size != 0 && size == __atomic_load_n(&g_trackSize, __ATOMIC_RELAXED))
        track_taken(block);
    return block;
}

void free(void *block) {
    if (block == nullptr || in_arena(block)) return;
    // The slot must be emptied before the real free: afterwards another thread could get the same
    // address from malloc and enter it, and this call would remove that new entry.
    if (__atomic_load_n(&g_trackSize, __ATOMIC_RELAXED) != 0) track_freed(block);
    FreeFn real = __atomic_load_n(&g_realFree, __ATOMIC_ACQUIRE);
    if (real == nullptr) {
        resolve_heap();
        real = __atomic_load_n(&g_realFree, __ATOMIC_ACQUIRE);
    }
    real(block);
}

int open(const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const int fd = open_with_flags("open", path, flags, args);
    va_end(args);
    return fd;
}
int open64(const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const int fd = open_with_flags("open64", path, flags, args);
    va_end(args);
    return fd;
}

int openat(int folder, const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const int fd = openat_with_flags("openat", folder, path, flags, args);
    va_end(args);
    return fd;
}
int openat64(int folder, const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const int fd = openat_with_flags("openat64", folder, path, flags, args);
    va_end(args);
    return fd;
}

#undef fwrite_unlocked
std::size_t fwrite_unlocked(const void *bytes, std::size_t size, std::size_t count, FILE *stream) {
    using FwriteFn = std::size_t (*)(const void *, std::size_t, std::size_t, FILE *);
    static FwriteFn real = next<FwriteFn>("fwrite_unlocked");
    // The exchange hands the action to one writer only and disarms it first, so a write made by
    // the action does not start it again.
    if (__atomic_exchange_n(&g_fwriteArmed, 0, __ATOMIC_SEQ_CST) != 0) {
        std::function<void(FILE *)> action;
        {
            std::lock_guard guard(g_fileLock);
            action = std::move(g_beforeFwrite);
            g_beforeFwrite = nullptr;
        }
        // Empty when reset ran between the exchange and the lock.
        if (action) action(stream);
    }
    return real(bytes, size, count, stream);
}

ssize_t read(int fd, void *buffer, std::size_t size) {
    using ReadFn = ssize_t (*)(int, void *, std::size_t);
    static ReadFn real = next<ReadFn>("read");
    const std::size_t most = __atomic_load_n(&g_mostRead, __ATOMIC_SEQ_CST);
    // A shortened read is still a valid result, so a caller that loops gets all the bytes: with a
    // limit of 100, a request for 250 takes three reads.
    return real(fd, buffer, most != 0 && size > most ? most : size);
}

int rename(const char *from, const char *to) {
    static RenameFn real = next<RenameFn>("rename");
    {
        std::lock_guard guard(g_fileLock);
        // Recorded before the faults are tried, so a rename that was made to fail is in the list
        // as well.
        g_files.renames.emplace_back(from ? from : "", to ? to : "");
        if (from != nullptr && take_nth(g_files.nthRename)) return -1;
        if (from != nullptr && take_fault(g_files.failedRenames, from)) return -1;
    }
    return real(from, to);
}

int renameat(int fromFolder, const char *from, int toFolder, const char *to) {
    static RenameAtFn real = next<RenameAtFn>("renameat");
    {
        // Resolved before the lock is taken, as full_path needs nothing from the shared state.
        const std::string source = full_path(fromFolder, from);
        std::lock_guard guard(g_fileLock);
        g_files.renames.emplace_back(source, full_path(toFolder, to));
        if (from != nullptr && take_nth(g_files.nthRename)) return -1;
        if (from != nullptr && take_fault(g_files.failedRenames, source)) return -1;
    }
    // The real call gets the caller's own folders and names; the full paths serve only the record
    // and the fault lookup.
    return real(fromFolder, from, toFolder, to);
}

time_t time(time_t *out) {
    static TimeFn real = next<TimeFn>("time");
    const time_t now = __atomic_load_n(&g_timeFaked, __ATOMIC_SEQ_CST)
                           ? static_cast<time_t>(__atomic_load_n(&g_fakeTime, __ATOMIC_SEQ_CST))
                           : real(nullptr);
    // Filled here for both clocks, so the result and *out agree under a faked time too.
    if (out != nullptr) *out = now;
    return now;
}

struct tm *localtime_r(const time_t *when, struct tm *out) {
    static LocaltimeRFn real = next<LocaltimeRFn>("localtime_r");
    // Only counted: the conversion is the real one, so a faked time still passes through the time
    // zone in force.
    __atomic_fetch_add(&g_localtimeRCalls, 1, __ATOMIC_SEQ_CST);
    return real(when, out);
}

#if defined(__i386__) && __TIMESIZE == 32
// glibc's 64-bit clock and calendar of a 32-bit build, which the library
// prefers where the C library has them.
using Time64 = long long;
using Time64Fn = Time64 (*)(Time64 *);
using Localtime64RFn = struct tm *(*)(const Time64 *, struct tm *);

// Shares the flag and value of time, so fake_time holds whichever clock the program calls.
Time64 __time64(Time64 *out) {
    static Time64Fn real = next<Time64Fn>("__time64");
    const Time64 now = __atomic_load_n(&g_timeFaked, __ATOMIC_SEQ_CST)
                           ? __atomic_load_n(&g_fakeTime, __ATOMIC_SEQ_CST)
                           : real(nullptr);
    if (out != nullptr) *out = now;
    return now;
}

struct tm *__localtime64_r(const Time64 *when, struct tm *out) {
    static Localtime64RFn real = next<Localtime64RFn>("__localtime64_r");
    // Adds to the same count as localtime_r, so localtime_r_calls covers both.
    __atomic_fetch_add(&g_localtimeRCalls, 1, __ATOMIC_SEQ_CST);
    return real(when, out);
}
#endif

struct tm *localtime(const time_t *when) {
    static LocaltimeFn real = next<LocaltimeFn>("localtime");
    // Counted apart from localtime_r, because this one returns a buffer shared by all threads and
    // a test can check which was used.
    __atomic_fetch_add(&g_localtimeCalls, 1, __ATOMIC_SEQ_CST);
    return real(when);
}

}  // extern "C"
