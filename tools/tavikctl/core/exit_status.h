// The exit statuses of tavikctl, listed once: the constants below and the
// table that the usage text prints both come from this list.
#ifndef TAVIKCTL_CORE_EXIT_STATUS_H
#define TAVIKCTL_CORE_EXIT_STATUS_H

#define TAVIKCTL_EXIT_STATUSES(X)                                                                  \
    X(kAnswered, 0, "answered (log: lines printed; -f: ended by SIGINT or SIGTERM)")               \
    X(kNoAnswer, 1, "no answer: status -1, no tag value, a failed rotation; log: no line matched") \
    X(kUsage, 2, "usage")                                                                          \
    X(kEnvironment, 3,                                                                             \
      "library or environment: load, export, store, log, file, memory; log: a file\n"              \
      "    that cannot be read (named on standard error; the others are still shown)")             \
    X(kNoLogFiles, 4, "log: no log files in DIR")                                                  \
    X(kLinesRemain, 5, "ship: stopped with lines read but not stored (they stay on disk)")

namespace tavikctl {

#define TAVIKCTL_EXIT_CONSTANT(name, value, meaning) constexpr int name = value;
TAVIKCTL_EXIT_STATUSES(TAVIKCTL_EXIT_CONSTANT)
#undef TAVIKCTL_EXIT_CONSTANT

}  // namespace tavikctl

#endif
