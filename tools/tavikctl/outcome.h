// Exit codes of tavikctl and its one-line failure reports.
#ifndef TAVIKCTL_OUTCOME_H
#define TAVIKCTL_OUTCOME_H

#include <string>
#include <string_view>

namespace tavikctl {

constexpr int kAnswered = 0;     // answered, done, or (log) lines printed
constexpr int kNoAnswer = 1;     // no answer, no tag value, a failed rotation, no line matched
constexpr int kUsage = 2;        // the command line is wrong
constexpr int kEnvironment = 3;  // library, platform, files, folders or memory
constexpr int kNoLogFiles = 4;   // log: the folder holds no log file

// The text with control characters written as \n, \t, \r or \xHH, so that
// whatever a user typed stays on one line.
std::string escaped(std::string_view text);

// Writes "tavikctl: <message>" (escaped) and a line feed to standard error;
// returns code.
int report(int code, const char *format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace tavikctl

#endif
