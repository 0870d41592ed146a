// One command to the data store, as every query sends it: the status written
// on the way, the answer held and released exactly once.
#ifndef TAVIK_QUERY_ANSWER_GUARD_H
#define TAVIK_QUERY_ANSWER_GUARD_H

#include "platform_imports.h"
#include "query/status.h"

namespace tavik::detail {

class AnswerGuard {
  public:
    // Writes "answered" to *pStatus, then sends the count words, unless one of
    // them is null: that command is never sent. Without an answer the status
    // becomes "no answer".
    AnswerGuard(int32_t *pStatus, const char *const *words, int32_t count) {
        set_status(pStatus, kStatusAnswered);
        if (all_present(words, count)) {
            sent_ = true;
            answer_ = zalif_sendCmd(count, words);
        }
        if (answer_ == nullptr) set_status(pStatus, kStatusNoAnswer);
    }
    ~AnswerGuard() {
        if (sent_) zalif_freeData(answer_);  // a null answer goes back too
    }
    AnswerGuard(const AnswerGuard &) = delete;
    AnswerGuard &operator=(const AnswerGuard &) = delete;

    // The answer's text, or null when there is none.
    const char *get() const { return answer_; }

  private:
    static bool all_present(const char *const *words, int32_t count) {
        for (int32_t i = 0; i < count; ++i)
            if (words[i] == nullptr) return false;
        return true;
    }

    bool sent_ = false;
    char *answer_ = nullptr;
};

}  // namespace tavik::detail

#endif
