// The files of the debug log and the system calls on them, in one place.
// Every open is made without waiting: a named pipe or a device where a file
// is expected must never stall a caller, who may hold the log's mutex.
#ifndef TAVIK_DEBUGLOG_LOG_FILE_H
#define TAVIK_DEBUGLOG_LOG_FILE_H

#include <sys/types.h>

#include <cstddef>
#include <cstdio>

namespace tavik::detail {

enum class LogStart { kEmpty, kAppend };

// Opens path for writing, emptied or appended to, and makes the stream ready
// for lines. Null when the path does not open at once.
FILE *open_log_stream(const char *path, LogStart start);

// Closes the log stream.
void close_log_stream(FILE *stream);

// The stream's position: the bytes written to the log file since it was
// opened, or -1 when it cannot be told. Called with the stream locked.
off_t log_position(FILE *stream);

// Writes one whole piece of a line. Called with the stream locked.
void write_piece(FILE *stream, const char *bytes, std::size_t size);

// After the last piece of a line: hands on what a stream that the host made
// buffered again still holds. Called with the stream locked.
void end_line(FILE *stream);

// True when path opens for reading at once.
bool opens_for_reading(const char *path);

// Reads the first bytes of path, at most capacity of them, without waiting
// for more to come. The count read, or -1 when path does not open.
long read_file_start(const char *path, char *buffer, std::size_t capacity);

}  // namespace tavik::detail

#endif
