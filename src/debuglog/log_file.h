// The files of the debug log and the system calls on them, in one place.
// Every open is made without waiting: a named pipe or a device where a file
// is expected must never stall a caller, who may hold the log's mutex. The
// log itself is only ever a regular file, appended to, so that a line never
// waits on a reader and always lands at the file's real end.
#ifndef TAVIK_DEBUGLOG_LOG_FILE_H
#define TAVIK_DEBUGLOG_LOG_FILE_H

#include <sys/types.h>

#include <cstddef>
#include <cstdio>

namespace tavik::detail {

enum class LogStart { kEmpty, kAppend };
// A symbolic link at the log path is followed only when root or the process's
// own user owns it (an administrator may put the log on another disk), and
// never by the reopen after a rotation.
enum class Links { kFollowTrusted, kNever };

// The log's folder is held by a descriptor from the switch-on to the
// switch-off, so that a link on its path re-pointed meanwhile changes
// nothing. Its path is resolved name by name, and a link on the way is
// followed only when root or the process's own user owns it.
//
// A descriptor of the folder of path (all of it up to its last slash), or -1.
int open_folder_of(const char *path);
// Holds the folder of path as the log's; false when it does not resolve.
bool hold_folder(const char *path);
// Lets the held folder go (the log is off).
void release_folder();
// Called once a second: a descriptor of the folder that path names now when
// it is another than the one held (moved, or made again), else -1.
int moved_folder(const char *path);
// The folder's descriptor held from now on, in place of the one before.
void adopt_folder(int folder);
// Called at a rotation: the folder that path names now is held from then on,
// the one held so far or another. False when path names no folder (moved or
// removed with nothing in its place): the held one is let go, and a reopen by
// the path could only fail. A path that leads through a link the rule
// refuses keeps the held folder.
bool hold_folder_named_now(const char *path);

// Where a file of the log folder is reached: the held folder and the name in
// it, or, while no folder is held, the whole path.
struct Place {
    int folder;
    const char *name;
};
Place place_in_folder(const char *path);
// The name of path's file: what follows its last slash.
const char *file_name_of(const char *path);

// Opens a file for lines, emptied or appended to, and makes the stream ready.
// Null when it does not open at once, or is not a regular file of root or
// the process's user with one name only.
FILE *open_log_stream(Place place, LogStart start, Links links);

// Closes the log stream.
void close_log_stream(FILE *stream);

// All guarded by mutex.
//
// The stream that was last made ready (its position known to the C library
// without a system call), or null. It is compared by address because the
// host may put a stream of its own into DebugFile; that one is made ready
// when the writer first meets it. A stream that the library opens is made
// ready at once, so one that reuses the address of a stream closed before is
// ready too; a host stream that happens to get such an address is still
// written correctly, only with a system call more for its position.
extern FILE *g_ready;
// The stream the library opened itself: only that one is checked against the
// file system and has short lines taken back.
extern FILE *g_opened;
// Where the library's own last line left g_opened. A position elsewhere means
// that the host moved the stream, and the position is then taken as it is.
extern off_t g_expected;

// Makes a stream that the host put in DebugFile ready.
void make_known(FILE *stream);

// The stream's position: the bytes written to the log file since it was
// opened, or -1 when it cannot be told. Called with the stream locked.
inline off_t log_position(FILE *stream) {
    if (stream != g_ready) make_known(stream);
    return ftello(stream);
}

// The position brought in line with the file's real size, for a stream the
// library opened and nobody else moved: an operator may have emptied the file
// in place. Costs a system call; called once a second and before a rotation.
off_t checked_position(FILE *stream, off_t position);

// True when stream is the one the library opened itself: the only one that is
// checked against the file system.
bool opened_by_library(FILE *stream);

// True when place no longer names the file that the library's stream writes
// to: the operator removed or moved it. Called once a second.
bool log_file_replaced(FILE *stream, Place place);

// Guarded by mutex: the most bytes the log file may hold, the process's file
// size limit read when the file was opened, or the largest offset.
extern off_t g_sizeLimit;
// True when size bytes more after position stay within that limit.
inline bool fits_under_limit(off_t position, std::size_t size) {
    return static_cast<off_t>(size) <= g_sizeLimit - position;
}

// Writes one whole piece of a line; the bytes written. Called with the
// stream locked.
inline std::size_t write_piece(FILE *stream, const char *bytes, std::size_t size) {
    return fwrite_unlocked(bytes, 1, size, stream);
}

// After the last piece of a line that began at start and should have ended
// at start + size: takes a line written short back out of the file, so that
// the next line starts a line of its own; hands on what a stream that the host
// made buffered again still holds. Called with the stream locked.
void end_line_otherwise(FILE *stream, off_t start, std::size_t size);
inline void end_line(FILE *stream, off_t start, std::size_t size) {
    if (stream == g_opened && start >= 0 && !ferror_unlocked(stream)) {
        g_expected = start + static_cast<off_t>(size);  // the usual line
        return;
    }
    end_line_otherwise(stream, start, size);
}

// True when the file opens for reading at once.
bool opens_for_reading(int folder, const char *name);

// Reads the first bytes of path, at most capacity of them, without waiting
// for more to come. The count read, or -1 when path does not open.
long read_file_start(const char *path, char *buffer, std::size_t capacity);

}  // namespace tavik::detail

#endif
