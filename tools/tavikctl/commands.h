// The commands of tavikctl over the resolved exports.
#ifndef TAVIKCTL_COMMANDS_H
#define TAVIKCTL_COMMANDS_H

#include <memory>
#include <string>
#include <string_view>

#include "cli.h"
#include "exports.h"

namespace tavikctl {

// The most `tag` reads: the XML support takes a 32-bit length, and no answer
// of the data store is larger.
constexpr std::size_t kMostTagInput = 64 * 1024 * 1024;

// A block from the library, handed back through freeMem on every path.
using Block = std::unique_ptr<char, decltype(&::freeMem)>;

// The debug log for the length of a run: set up in a folder and switched on,
// torn down by the destructor.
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
    void note(const Invocation &call, const std::string &detail) const;

  private:
    const Exports &api_;
    bool live_ = false;
    std::string file_;
};

// What one question gave: the text to print, or why there is none.
struct Outcome {
    int code;
    std::string text;  // the answer when code is kAnswered, else the reason
    bool envelope;     // text is an envelope (--pretty applies)
};

// Asks the question of call (not demo, not log); tag reads xml. log may be null.
Outcome ask(const Exports &api, const Invocation &call, const LogSession *log,
            std::string_view xml = {});

// Writes text and a line feed to standard output.
void print_line(std::string_view text);

// A command but demo and log, printed or reported. Returns the exit code.
int run_command(const Exports &api, const Invocation &call, const LogSession *log);

// The demo; store describes the data store in use. Returns the exit code.
int run_demo(const Exports &api, const Invocation &call, const std::string &store);

}  // namespace tavikctl

#endif
