// `--log DIR`: the library's debug log on for the length of a run.
#ifndef TAVIKCTL_HOST_LOG_SESSION_H
#define TAVIKCTL_HOST_LOG_SESSION_H

#include <string>

#include "host/exports.h"
#include "host/question.h"

namespace tavikctl {

// Set up in a folder and switched on, torn down by the destructor.
class LogSession {
  public:
    explicit LogSession(const Exports &api) : api_(api) {}
    ~LogSession();
    LogSession(const LogSession &) = delete;
    LogSession &operator=(const LogSession &) = delete;

    // Sets up and switches on; returns an exit code (reported on failure).
    // A log file that is not empty is refused unless force.
    int open(const std::string &folder, bool force);
    const std::string &file() const { return file_; }
    // "tavikctl QUESTION: DETAIL" through the library's own writer.
    void note(const Question &call, const std::string &detail) const;

  private:
    const Exports &api_;
    bool live_ = false;
    std::string file_;
};

}  // namespace tavikctl

#endif
