// The line writer, for the library's own callers.
#ifndef TAVIK_DEBUGLOG_LINE_H
#define TAVIK_DEBUGLOG_LINE_H

namespace tavik::detail {

// TavikDebugPrint for the library's own callers: the same line, reached
// without the export, so that a host's symbol of that name cannot change it.
void log_message(const char *format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace tavik::detail

#endif
