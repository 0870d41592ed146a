#include "log/follow.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include "core/output.h"
#include "core/report.h"
#include "log/gap.h"

namespace tavikctl {
namespace {

// After a look that read lines, the next one waits this long, whatever the
// folder says: a busy log is read in large pieces, not a wake-up a write.
constexpr int kGatherMs = 100;

// The viewer's side of the engine: lines go through the reader (filters,
// printing, the cursor), events to standard error and the stream.
class Printing final : public FollowClient {
  public:
    explicit Printing(Reader &reader) : reader_(reader) {}

    bool read(HeldFile &held) override {
        reader_.read_forward(held.file, held.cursor, held.reading, nullptr);
        return true;
    }
    void end_piece(HeldFile &held) override {
        held.cursor.end([&](std::string_view text, std::uint64_t offset, bool fed) {
            reader_.line(held.file, held.reading, text, offset, fed, nullptr);
        });
    }
    void gap(const FollowGap &gap) override { tell_gap(reader_, gap); }
    void begun_again(const HeldFile &held, std::uint64_t lost) override {
        // As tail says "file truncated": for people, never in the records.
        report(kAnswered, "log: %s was emptied; reading it again from its start",
               held.file.path.c_str());
        if (lost > 0)
            tell_gap(reader_,
                     {held.file.path, std::string(), std::nullopt, lost,
                      "emptied before " + std::to_string(lost) + " bytes of it were read"});
    }

  private:
    Reader &reader_;
};

}  // namespace

sigset_t follow_endings() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

int follow(Reader &reader, Followed &f, const LogTarget &target, FolderWatch &watch,
           const std::vector<KnownFile> &known) {
    const sigset_t ending = follow_endings();
    const int signals = signalfd(-1, &ending, SFD_CLOEXEC);
    if (signals < 0)
        return report(kEnvironment, "log: cannot wait for signals: %s", std::strerror(errno));
    FollowEngine engine(target.log_file, target.whole_set, watch, known, FileOrder::kAsTheyGrow);
    engine.hold(std::move(f.file), std::move(f.cursor), std::move(f.reading));
    Printing printing(reader);
    // Standard output is watched for its reader going away (POLLERR on a
    // pipe, POLLHUP on a socket or terminal), also while nothing is written.
    pollfd waits[3] = {{signals, POLLIN, 0}, {STDOUT_FILENO, 0, 0}, {watch.fd(), POLLIN, 0}};
    const nfds_t count = watch.fd() >= 0 ? 3 : 2;
    int code = kAnswered;
    bool reader_gone = false;
    CursorKeeper *keeper = reader.keeper();
    for (bool first = true;; first = false) {
        if (!first) engine.look(printing);
        if (!standard_output().flush()) {
            if (errno == EPIPE) {
                reader_gone = true;
                break;
            }
            code =
                report(kEnvironment, "cannot write to standard output: %s", std::strerror(errno));
            break;
        }
        if (keeper != nullptr && keeper->due() && !reader.save_cursor(code)) break;
        // While lines come, the folder's events wait: signals and the reader
        // of standard output do not.
        const bool gather = !first && engine.moved();
        poll(waits, gather ? 2 : count, first ? 0 : gather ? kGatherMs : engine.wait_ms());
        if ((waits[0].revents & POLLIN) != 0) break;
        if ((waits[1].revents & (POLLERR | POLLHUP)) != 0) {
            reader_gone = true;
            break;
        }
    }
    close(signals);
    if (reader_gone) {
        // What standard output took is kept in the cursor; then the end a
        // reader that went away gives every tool: SIGPIPE.
        reader.save_cursor(code);
        signal(SIGPIPE, SIG_DFL);
        raise(SIGPIPE);
        return 141;
    }
    engine.end(printing, !engine.files().empty() && reader.holds_back(engine.files().back().file));
    if (code == kAnswered) reader.save_cursor(code);
    return code;
}

}  // namespace tavikctl
