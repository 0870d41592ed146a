// The whole rotation of the log file: when it is due, moving the numbered
// generations up, and starting the log file again.
#ifndef TAVIK_DEBUGLOG_ROTATION_H
#define TAVIK_DEBUGLOG_ROTATION_H

#include <sys/types.h>

#include <cstdint>
#include <cstdio>

namespace tavik::detail {

// Generations of path moved up as TavikPushLog states. status is its result;
// pathError is 0 when path itself was moved away or is not there, else the
// errno of what kept it (ENOMEM when the names found no memory).
struct Pushed {
    int32_t status;
    int pathError;
};
Pushed push_generations(const char *path, uint8_t count);

// Starts the log file empty and restores the normal rule of rotation: a
// switch-on. Null when it does not open.
FILE *start_log_file(const char *path);

struct Rotation {
    FILE *stream;   // the stream to write the line to; null: the log is now off
    int lostError;  // non-zero when content had to be dropped: the errno of why
    off_t lost;     // the bytes dropped
};

// Called under the mutex before each line with the log stream, locked, and
// its position (-1 when unknown, which never rotates). A new stream comes
// back locked in its turn.
Rotation rotate_if_due(FILE *stream, off_t position);

}  // namespace tavik::detail

#endif
