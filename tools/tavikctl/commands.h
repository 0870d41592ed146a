// The commands of tavikctl over the resolved exports.
#ifndef TAVIKCTL_COMMANDS_H
#define TAVIKCTL_COMMANDS_H

#include <string>

#include "cli.h"
#include "exports.h"

namespace tavikctl {

// The debug log for the length of a run: set up in a folder and switched on,
// torn down by the destructor.
class LogSession {
  public:
    explicit LogSession(const Exports &api) : api_(api) {}
    ~LogSession();
    LogSession(const LogSession &) = delete;
    LogSession &operator=(const LogSession &) = delete;

    // Sets up and switches on; returns an exit code (reported on failure).
    int open(const std::string &folder);
    const std::string &file() const { return file_; }
    // One line through the library's own writer.
    void note(const std::string &text) const;

  private:
    const Exports &api_;
    bool live_ = false;
    std::string file_;
};

// Writes text and a line feed to standard output.
void print_line(const std::string &text);

// The commands but demo; log may be null. Returns the exit code.
int run_command(const Exports &api, const Invocation &call, const LogSession *log);

// The demo; store describes the data store in use. Returns the exit code.
int run_demo(const Exports &api, const Invocation &call, const std::string &store);

}  // namespace tavikctl

#endif
