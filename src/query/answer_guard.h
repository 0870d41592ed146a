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

}  // namespace tavik::detail

#endif
