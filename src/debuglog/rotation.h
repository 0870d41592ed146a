// The whole rotation of the log file: when it is due, moving the numbered
// generations up, and starting the log file again.
#ifndef TAVIK_DEBUGLOG_ROTATION_H
#define TAVIK_DEBUGLOG_ROTATION_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "debuglog/log_file.h"

namespace tavik::detail {

// Generations of path moved up as TavikPushLog states. status is its result;
// pathError is 0 when path itself was moved away or is not there, else the
// errno of what kept it (ENOMEM when the names found no memory). Each file is
// reached relative to folder by its name, which starts nameAt bytes into its
// path: the log's own rotation works in the folder it holds, a host's call
// on the whole path (AT_FDCWD, 0).
struct Pushed {
    int32_t status;
    int pathError;
};
Pushed push_generations(int folder, const char *path, std::size_t nameAt, uint8_t count);

// Holds the folder of path and starts the log file empty in it, restoring
// the normal rule of rotation: a switch-on. Null when it does not open; the
// folder is then let go.
FILE *start_log_file(const char *path);

struct Rotation {
    FILE *stream;    // the stream to write the line to; null: the log is now off
    int lostError;   // non-zero when content had to be dropped: the errno of why
    off_t lost;      // the bytes dropped
    off_t position;  // where the line goes in stream
    bool fits;       // false: the line is larger than the file size limit
    bool atLimit;    // dropped at the first try: the line would not have
                     // fitted under the file size limit after the content
};

// Guarded by mutex: the position past which the next line rotates.
extern off_t g_rotateAfter;

// The rotation itself, once it is due, of the log file at path.
Rotation rotate(FILE *stream, const char *path, off_t position, std::size_t line);

// Tested under the mutex before each line with the log stream's position
// (a position of -1, unknown, is not tested: it never rotates) and the size
// of the line: true past the threshold, and before a line would pass the file
// size limit; rotate() then rotates, and a new stream comes back locked in its
// turn. A line larger than the limit itself fits no file: it does not fit,
// and the log stays as it is.
inline bool rotation_due(off_t position, std::size_t line) {
    return position > g_rotateAfter || !fits_under_limit(position, line);
}

// Called under the mutex once a second with the log stream, locked, and the
// log file's path: when the operator removed or moved the log file, the log goes on in a file of
// that name again, and the old stream is closed. A new stream comes back locked.
FILE *follow_log_file(FILE *stream, const char *path);

}  // namespace tavik::detail

#endif
