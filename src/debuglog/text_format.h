// The caller's text of a log line, expanded without the printf machinery for
// the conversions that log lines use.
#ifndef TAVIK_DEBUGLOG_TEXT_FORMAT_H
#define TAVIK_DEBUGLOG_TEXT_FORMAT_H

#include <cstdarg>
#include <cstddef>

namespace tavik::detail {

// Expands format with args into out, as vsnprintf would, when every
// conversion is one of %d %i %u %x %X %o %c %s %% with the flags '-' and '0',
// a decimal width and precision and the length modifiers hh h l ll j z t,
// and the text fits capacity bytes with room to spare. Returns the length of
// the text (no terminator is written) and tells whether format itself holds a
// line feed; or returns -1 for anything else: the caller then expands it the
// general way, from a fresh copy of args.
int expand_common(char *out, std::size_t capacity, const char *format, va_list args,
                  bool *formatHasLineFeed);

}  // namespace tavik::detail

#endif
