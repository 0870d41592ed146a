// `tavikctl ship`: the narrow interface between the side that reads the log
// (a Source) and the side that stores its lines (a Sink). The shipper pulls
// bounded batches from the source, has the sink prepare them (on the reading
// thread, while the previous batch is being delivered), and delivers them one
// at a time; a batch's position is the source's position after its last line
// and becomes the stored position only once the sink has the lines.
//
// A position is opaque text that only the source reads; sinks store it as it
// is. A log key names the log on its host (its file's absolute path).
#ifndef TAVIKCTL_SHIP_SHIP_H
#define TAVIKCTL_SHIP_SHIP_H

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace tavikctl::ship {

// One line of the log as the sinks take it.
struct ShipRecord {
    std::string id;      // lasting: the same line always has it, no other line does
    std::string thread;  // from the line's prefix (or the prefixed line before it); may be empty
    std::optional<std::time_t> logged_at;  // the prefix's time with its year, in epoch seconds
    int zone_offset = 0;                   // seconds east of UTC at logged_at
    std::string prefix;                    // the line's own prefix as written; empty: it has none
    std::string message;                   // the text after the prefix, as valid UTF-8 without NUL
    std::optional<std::string> raw;        // the line's own message bytes, where message differs
    std::uint64_t offset = 0;              // of the line in its file (PostgreSQL's file_offset)
    // A line longer than the longest record goes in pieces: their number
    // (1, 2, ...; 0 for a whole line), where the line begins, and whether
    // this piece ends it.
    std::uint32_t piece = 0;
    std::uint64_t line_offset = 0;
    bool last_piece = false;
};

// Lines the source knows or fears were lost before it read them: a file
// rotated out unread, a position's file gone or begun again.
struct ShipGap {
    std::size_t before = 0;    // index of the record it precedes (records.size(): after the last)
    std::string file_id;       // the lost file's identity, where known ("" otherwise)
    std::uint64_t offset = 0;  // where in that file the loss begins
    std::optional<std::uint64_t> bytes_lost;  // nullopt: unknown
    std::string reason;                       // for people: "rotated out unread", "emptied", ...
    std::time_t noticed_at = 0;
};

struct Batch {
    std::vector<ShipRecord> records;
    std::vector<ShipGap> gaps;  // in order; sinks store them with the batch's position
    std::string position;       // where the source stands after the last record
    bool caught_up = false;     // the source had nothing more to read when the batch was cut
    std::uint64_t bytes = 0;    // the lines' bytes in the log
    std::size_t lines = 0;      // records.size() before prepare() may have cleared them
    // What the sink made of the records in prepare() (COPY data, frames); the
    // sink may clear records once it has it.
    std::string payload;
    std::vector<std::string> frames;
};

// Where a host's log lines come from. next() never blocks for long: without
// new lines it returns a batch with no records (caught_up set).
class Source {
  public:
    virtual ~Source() = default;
    // Starts reading after position ("" or nullopt: from the oldest line on
    // disk). False with error when position is not one this source wrote.
    virtual bool open(const std::optional<std::string> &position, std::string &error) = 0;
    // Up to most_lines lines or about most_bytes bytes, whole lines only.
    virtual bool next(Batch &batch, std::size_t most_lines, std::size_t most_bytes,
                      std::string &error) = 0;
    virtual const std::string &host() const = 0;
    virtual const std::string &log_key() const = 0;
};

// What a sink's last failure (connect() or deliver()) was.
enum class Failure {
    kPassing,  // an outage, a refusal that may pass: try again with a growing pause
    kCrowded,  // refused for want of a free connection slot: try again soon
    kLasting   // waiting cannot heal it (authentication, no such database, no tables and no
               // right to make them): fatal before anything was stored in this run
};

enum class Delivered {
    kStored,  // the lines and the position are stored
    kAway,    // the sink is away or the outcome is unknown: connect and ask for the position again
    kMoved,   // another shipper moved the stored position: ask for it again
    kRefused  // the sink will never take this batch (error says why)
};

class Sink {
  public:
    virtual ~Sink() = default;
    // Makes (or checks) the connection; false with error (no secrets in it).
    virtual bool connect(std::string &error) = 0;
    // Whether the sink keeps positions itself (then stored_position is the
    // truth) or relies on the shipper's cursor file.
    virtual bool keeps_position() const = 0;
    // The position stored for host and log; nullopt: none yet. False when it
    // cannot be asked (error says why).
    virtual bool stored_position(const std::string &host, const std::string &log,
                                 std::optional<std::string> &position, std::string &error) = 0;
    // The most lines the sink wants in its next batch (most: the shipper's
    // own limit); called on the reading thread.
    virtual std::size_t batch_lines(std::size_t most) const { return most; }
    // Encodes the batch into payload/frames; called on the reading thread.
    virtual void prepare(Batch &batch, const std::string &host, const std::string &log) const = 0;
    virtual Delivered deliver(Batch &batch, const std::string &host, const std::string &log,
                              std::string &error) = 0;
    // For people: where the lines go, without any secret.
    virtual std::string describe() const = 0;
    virtual Failure last_failure() const { return Failure::kPassing; }
    // Nothing to send for a while: the sink may close its connection (and
    // open it again in the next deliver()).
    virtual void rest() {}
};

}  // namespace tavikctl::ship

#endif
