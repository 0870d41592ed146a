// The line writer, for the library's own callers.
#ifndef TAVIK_DEBUGLOG_LINE_H
#define TAVIK_DEBUGLOG_LINE_H

// TavikDebugPrint for the library's own callers: the same line, reached
// without the export, so that a host's symbol of that name cannot change it.
extern "C" __attribute__((visibility("hidden"), format(printf, 1, 2))) void tavik_log_message(
    const char *format, ...);

#endif
