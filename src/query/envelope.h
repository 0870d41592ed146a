// The one routine every data-store query runs: words -> answer -> envelope.
#ifndef TAVIK_QUERY_ENVELOPE_H
#define TAVIK_QUERY_ENVELOPE_H

#include <cstdint>

namespace tavik::detail {

enum class LimitTest { kCombined, kAnswerOnly };

struct QueryShape {
    LimitTest limit;
    const char *oversizeMessage;  // the format written to the debug log
};

// Sends count words (none of them null) and wraps the answer. Writes the
// status and returns the envelope or null.
char *run_query(int32_t *pStatus, const char *const *words, int32_t count, const QueryShape &shape);

}  // namespace tavik::detail

#endif
