// A Source over the log's files as the viewer's cursor knows them: the
// generations found by their identities (cursor.h's Position, which is the
// source's position text), read forward in whole lines, the log file followed
// across its rotations. It stands in for the follower until that one
// implements Source itself.
#ifndef TAVIKCTL_SHIP_LOG_SOURCE_H
#define TAVIKCTL_SHIP_LOG_SOURCE_H

#include <chrono>
#include <deque>
#include <memory>
#include <string>

#include "core/cursor.h"
#include "core/files.h"
#include "core/times.h"
#include "ship/ship.h"
#include "ship/this_host.h"

namespace tavikctl::ship {

class LogSource final : public Source {
  public:
    // log_file: the log's file (DIR/zalmsnmp.log).
    LogSource(std::string log_file, HostIdentity host);
    bool open(const std::optional<std::string> &position, std::string &error) override;
    bool next(Batch &batch, std::size_t most_lines, std::size_t most_bytes,
              std::string &error) override;
    const std::string &host() const override { return host_.name; }
    const std::string &log_key() const override { return log_file_; }

  private:
    struct Held {
        LogFile file;
        std::uint64_t offset = 0;       // of the next line to hand on
        std::string thread, time_text;  // of the last prefixed line
        std::optional<std::time_t> time;
        int zone = 0;
        std::chrono::steady_clock::time_point left_at{};  // when it left the log file's name
        bool left = false;
    };

    Held hold(LogFile &&file, std::uint64_t offset) const;
    bool emptied(Held &held) const;
    // Reads whole lines of held into batch; true when the file's end was met.
    bool read_lines(Held &held, Batch &batch, std::size_t most_lines, std::size_t most_bytes,
                    bool finished, std::string &error);
    void add(Held &held, std::string_view text, std::uint64_t offset, Batch &batch);
    std::string position_text(const Held &held) const;

    std::string log_file_;
    HostIdentity host_;
    std::deque<Held> files_;  // the one being read first, then those opened after it
    LocalClock clock_;
    std::string buffer_;
};

// Where position lies among the files of set (oldest first): first is the
// index of the file to read on from (set.files.size(): none).
Resume resume_in(const LogSet &set, const Position &position, std::size_t &first);

// Position text (JSON) and back; false when text is not a position.
std::string position_to_text(const Position &position);
bool position_from_text(const std::string &text, Position &position);

}  // namespace tavikctl::ship

#endif
