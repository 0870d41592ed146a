// The one routine every data-store query runs: words -> answer -> envelope.
#ifndef TAVIK_QUERY_ENVELOPE_H
#define TAVIK_QUERY_ENVELOPE_H

#include <cstddef>
#include <cstdint>

namespace tavik::detail {

constexpr std::size_t kEnvelopeBytes = 1'048'596;    // 1 MiB + 20, whatever the answer
constexpr std::size_t kCombinedLimit = 1'048'580;    // "<ROOT>" plus answer, 1 MiB + 4
constexpr std::size_t kAnswerOnlyLimit = 1'048'588;  // answer alone, 1 MiB + 12
constexpr std::size_t kMostCopied = 1'048'582;       // kAnswerOnlyLimit - strlen("<ROOT>")
constexpr std::size_t kObjIdBytes = 80;

enum class LimitTest { kCombined, kAnswerOnly };

struct QueryShape {
    LimitTest limit;
    const char *oversizeMessage;  // the format written to the debug log
};

// Sends count words (none of them null) and wraps the answer. Writes the
// status and returns the envelope or null.
char *run_query(int32_t *pStatus, const char *const *words, int32_t count, const QueryShape &shape);

// Renders an object number as decimal text into buf (kObjIdBytes).
void format_obj_id(char *buf, uint32_t objId);

}  // namespace tavik::detail

#endif
