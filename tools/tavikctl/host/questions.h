// The questions tavikctl asks the library over its resolved exports.
#ifndef TAVIKCTL_HOST_QUESTIONS_H
#define TAVIKCTL_HOST_QUESTIONS_H

#include <memory>
#include <string>
#include <string_view>

#include "host/exports.h"
#include "host/log_session.h"
#include "host/question.h"

namespace tavikctl {

// A block from the library, handed back through freeMem on every path.
using Block = std::unique_ptr<char, decltype(&::freeMem)>;

// What one question gave: the text to print, or why there is none.
struct Outcome {
    int code;          // an exit status
    std::string text;  // the answer when code is kAnswered, else the reason
    bool envelope;     // text is an envelope (--pretty applies)
};

// Asks the question of call (not demo, not log); tag reads xml. log may be
// null; else each question is noted in it.
Outcome ask(const Exports &api, const Question &call, const LogSession *log,
            std::string_view xml = {});

}  // namespace tavikctl

#endif
