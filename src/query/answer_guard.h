// Owns one answer of the command interface and releases it exactly once.
#ifndef TAVIK_QUERY_ANSWER_GUARD_H
#define TAVIK_QUERY_ANSWER_GUARD_H

#include "platform_imports.h"

namespace tavik::detail {

class AnswerGuard {
  public:
    AnswerGuard(int32_t count, const char *const *words) : answer_(zalif_sendCmd(count, words)) {}
    ~AnswerGuard() { zalif_freeData(answer_); }
    AnswerGuard(const AnswerGuard &) = delete;
    AnswerGuard &operator=(const AnswerGuard &) = delete;

    const char *get() const { return answer_; }

  private:
    char *answer_;
};

// The status convention shared by every query: 0 on entry, -1 for no answer.
inline void set_status(int32_t *pStatus, int32_t value) {
    if (pStatus != nullptr) *pStatus = value;
}

constexpr int32_t kStatusAnswered = 0;
constexpr int32_t kStatusNoAnswer = -1;

}  // namespace tavik::detail

#endif
