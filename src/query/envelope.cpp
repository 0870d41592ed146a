#include "query/envelope.h"

#include <cstdlib>
#include <cstring>

#include "kro_sm_tavik.h"
#include "query/answer_guard.h"

namespace tavik::detail {
namespace {

constexpr char kOpen[] = "<ROOT>";
constexpr char kClose[] = "</ROOT>";
constexpr std::size_t kOpenLength = sizeof kOpen - 1;

static_assert(kMostCopied == kAnswerOnlyLimit - kOpenLength);
static_assert(kOpenLength + kMostCopied + sizeof kClose == kEnvelopeBytes,
              "the longest text and its NUL fill the block exactly");

bool over_limit(LimitTest test, std::size_t answerLength) {
    if (test == LimitTest::kCombined) return kOpenLength + answerLength >= kCombinedLimit;
    return answerLength >= kAnswerOnlyLimit;
}

}  // namespace

char *run_query(int32_t *pStatus, const char *const *words, int32_t count,
                const QueryShape &shape) {
    set_status(pStatus, kStatusAnswered);
    for (int32_t i = 0; i < count; ++i) {
        if (words[i] == nullptr) {  // never send a null word
            set_status(pStatus, kStatusNoAnswer);
            return nullptr;
        }
    }

    AnswerGuard answer(count, words);
    if (answer.get() == nullptr) {
        set_status(pStatus, kStatusNoAnswer);
        return nullptr;
    }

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
        TavikDebugPrint(shape.oversizeMessage);
#pragma GCC diagnostic pop
    } else {
        const std::size_t copied = length < kMostCopied ? length : kMostCopied;
        std::memcpy(end, answer.get(), copied);
        end += copied;
    }
    std::memcpy(end, kClose, sizeof kClose);
    return pRespList;
}

void format_obj_id(char *buf, uint32_t objId) {
    // Digits from the right; "%u" without the format machinery.
    char digits[10];
    std::size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + objId % 10);
        objId /= 10;
    } while (objId != 0);
    for (std::size_t i = 0; i < n; ++i) buf[i] = digits[n - 1 - i];
    buf[n] = '\0';
}

}  // namespace tavik::detail
