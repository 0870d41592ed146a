// One question to the library, as the command line or the demo asks it: the
// command word and its operands.
#ifndef TAVIKCTL_HOST_QUESTION_H
#define TAVIKCTL_HOST_QUESTION_H

#include <cstdint>
#include <string>
#include <vector>

#include "kro_sm_tavik.h"

namespace tavikctl {

enum class Ask { kReady, kList, kAssoc, kCount, kGet, kThermal, kTag, kRotate };

struct Question {
    Ask ask = Ask::kReady;
    std::string selector;                        // list, assoc, count
    std::uint32_t id = 0;                        // assoc, count, get
    std::string tag;                             // tag
    std::string file;                            // tag ("-" is standard input)
    std::string path;                            // rotate
    std::uint8_t count = TAVIK_LOG_GENERATIONS;  // rotate: as the log rotates
    std::string words;  // the command and its operands as typed (escaped), for messages
};

// Whether word names a question (ready, list, ... rotate).
bool is_question(const std::string &word);

// words: the command and its operands. False with the one-line usage error.
bool parse_question(const std::vector<std::string> &words, Question &out, std::string &error);

// An operand's usage error: "NAME: missing operand (usage: tavikctl NAME OPERANDS)".
bool check_operand_count(const std::vector<std::string> &words, int least, int most,
                         const char *operands, std::string &error);

}  // namespace tavikctl

#endif
