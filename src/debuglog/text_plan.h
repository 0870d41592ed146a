// Plans of the formats that a program logs again and again (text_plan.cpp):
// expand_line's fast path for them, where the processor has SSE2.
#ifndef TAVIK_DEBUGLOG_TEXT_PLAN_H
#define TAVIK_DEBUGLOG_TEXT_PLAN_H

#include <cstdarg>
#include <cstddef>

namespace tavik::detail {

// As expand_line, by the plan of the format when it has one (text_plan.cpp):
// for the formats a program logs again and again, made once for a format's
// address and used as long as the text there stays the same. Needs SSE2.
int expand_line_planned(char *out, std::size_t capacity, const char *format, va_list args);

// Drops every plan, for a context torn down: only while no line is being
// written.
void forget_plans();

// True where the processor runs expand_line_planned; fixed as the library
// loads (by text_format.cpp, which is built without SSE2).
#if defined(__SSE2__)
constexpr bool plans_usable() {
    return true;
}
#else
extern bool g_plansUsable;
inline bool plans_usable() {
    return g_plansUsable;
}
#endif

}  // namespace tavik::detail

#endif
