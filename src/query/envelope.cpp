#include "query/envelope.h"

#include <cstdlib>
#include <cstring>

#include "debuglog/line.h"
#include "kro_sm_tavik.h"
#include "query/answer_guard.h"

namespace tavik::detail {
namespace {

constexpr std::size_t kEnvelopeBytes = TAVIK_ENVELOPE_BYTES;  // whatever the answer
constexpr std::size_t kCombinedLimit = 1'048'580;             // "<ROOT>" plus answer, 1 MiB + 4
constexpr std::size_t kAnswerOnlyLimit = 1'048'588;           // answer alone, 1 MiB + 12

constexpr char kOpen[] = "<ROOT>";
constexpr char kClose[] = "</ROOT>";
constexpr std::size_t kOpenLength = sizeof kOpen - 1;
// Whatever passes the answer-only test fits behind "<ROOT>".
constexpr std::size_t kMostCopied = kAnswerOnlyLimit - kOpenLength;

static_assert(kOpenLength + kMostCopied + sizeof kClose == kEnvelopeBytes,
              "the longest text and its NUL fill the block exactly");

bool over_limit(LimitTest test, std::size_t answerLength) {
    if (test == LimitTest::kCombined) return kOpenLength + answerLength >= kCombinedLimit;
    return answerLength >= kAnswerOnlyLimit;
}

}  // namespace

char *run_query(int32_t *pStatus, const char *const *words, int32_t count,
                const QueryShape &shape) {
    AnswerGuard answer(pStatus, words, count);
    if (answer.get() == nullptr) return nullptr;

    auto *pRespList = static_cast<char *>(std::malloc(kEnvelopeBytes));
    if (pRespList == nullptr) return nullptr;

    std::memcpy(pRespList, kOpen, kOpenLength);
    char *end = pRespList + kOpenLength;
    const std::size_t length = std::strlen(answer.get());
    if (over_limit(shape.limit, length)) {
        // The message is the format itself, so that its own line feed is the
        // line's only one; it is a constant of ours.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        tavik_log_message(shape.oversizeMessage);
#pragma GCC diagnostic pop
    } else {
        const std::size_t copied = length < kMostCopied ? length : kMostCopied;
        std::memcpy(end, answer.get(), copied);
        end += copied;
    }
    std::memcpy(end, kClose, sizeof kClose);
    return pRespList;
}

}  // namespace tavik::detail
