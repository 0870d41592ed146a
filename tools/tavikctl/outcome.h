// Exit codes of tavikctl and its one-line failure reports.
#ifndef TAVIKCTL_OUTCOME_H
#define TAVIKCTL_OUTCOME_H

namespace tavikctl {

constexpr int kAnswered = 0;     // the question was answered, the operation done
constexpr int kNoAnswer = 1;     // status -1: no answer, no tag value, a rotation that failed
constexpr int kUsage = 2;        // the command line is wrong
constexpr int kEnvironment = 3;  // library, platform, files, folders or memory

// Writes "tavikctl: <message>" and a line feed to standard error; returns code.
int report(int code, const char *format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace tavikctl

#endif
