// Faults injected into the C library calls the tested code makes: malloc,
// open and openat (and their 64-bit twins), rename and renameat; a clock that can be stopped
// (time), with the calendar conversions (localtime_r, localtime) counted. The interposers live in
// the test executable, which comes first in symbol lookup, also ahead of a sanitizer's run time.
#ifndef TAVIK_TESTS_LIBC_FAULTS_H
#define TAVIK_TESTS_LIBC_FAULTS_H

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace faults {

// Clears every fault and every record. The storage properties path is sent
// to a file that does not exist until redirect_open says otherwise.
void reset();

// The nth malloc of exactly size bytes, counted from now, returns null.
void fail_malloc(std::size_t size, int nth = 1);
// True while a fail_malloc has not fired yet.
bool malloc_fault_pending();

// The size of the latest malloc of this process.
std::size_t last_malloc_size();

// From now on, read() gives at most most bytes a call (0: no limit).
void short_reads(std::size_t most);

// From now on, records the blocks malloc hands out of exactly size bytes (up
// to 64 live at once) and which of them free takes back.
void track_malloc(std::size_t size);
int tracked_taken();  // such blocks taken since track_malloc
int tracked_live();   // of those, the ones not freed yet

// Paths name files as the kernel sees them: a call relative to a folder's
// descriptor is taken as that folder's path, a slash and the name, and
// repeated slashes count as one. Opens by O_PATH, which only look at a name,
// are neither recorded nor failed.

// True when a and b name the same path that way.
bool same_path(const std::string &a, const std::string &b);

// open of exactly path fails with errno (times < 0: every time).
void fail_open(const std::string &path, int times = -1, int error = EACCES);
// Just before the next open of path, action runs (once), outside every lock
// of the seam: a race between a look and an open, made certain.
void before_open(const std::string &path, std::function<void()> action);
// open of exactly from opens to instead.
void redirect_open(const std::string &from, const std::string &to);
// Just before the next fwrite_unlocked (the line writer's write of a line's
// bytes), action runs once with its stream.
void before_fwrite(std::function<void(FILE *)> action);
// rename whose source is exactly from fails with errno (times < 0: always).
void fail_rename(const std::string &from, int times = -1, int error = EXDEV);

// The nth open (or rename) counted from now fails with errno, whatever its
// path; pending until then.
void fail_nth_open(int nth, int error = EACCES);
bool open_fault_pending();
void fail_nth_rename(int nth, int error = EXDEV);
bool rename_fault_pending();

struct Open {
    std::string path;
    std::string mode;  // as fopen would name it: "w", "a", "r", then 'e' close-on-exec, 'n' no wait
};
std::vector<Open> opens();  // every open since reset, in order
// An open of the test's own, past every fault and record.
int untouched_open(const char *path, int flags);
std::vector<std::pair<std::string, std::string>> renames();

// time() (and its 64-bit twin on a 32-bit build) gives seconds from now on,
// until reset or real_time.
void fake_time(long long seconds);
void real_time();
// Calls of localtime_r (or its 64-bit twin on a 32-bit build) and of
// localtime since reset.
int localtime_r_calls();
int localtime_calls();

}  // namespace faults

#endif
