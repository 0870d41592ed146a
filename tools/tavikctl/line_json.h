// `log -o json`: each line as one JSON object on a line of its own (NDJSON).
#ifndef TAVIKCTL_LINE_JSON_H
#define TAVIKCTL_LINE_JSON_H

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace tavikctl {

// One line of the log as the viewer hands it on.
struct LineRecord {
    std::string_view file;     // the file's own name, e.g. zalmsnmp.log.3
    int generation = 0;        // 0 for the log file itself
    std::uint64_t offset = 0;  // of the line's first byte in its file
    std::uint64_t device = 0, inode = 0;
    std::string_view thread;  // the prefix's eight hex digits; empty when unknown
    std::string_view time;    // "MM-DD hh:mm:ss:mmm" as the prefix writes it; empty when unknown
    bool has_time = false;    // full_time holds the line's time
    std::time_t full_time = 0;
    std::string_view message;  // the text after the prefix, or the whole line
    bool prefixed = false;     // false: a line without the prefix, with the thread and
                               // time of the line it follows (if any)
};

// Appends the record as JSON and a line feed to out. Text that is not UTF-8
// has each bad byte replaced by U+FFFD in "message", and the line's bytes
// kept in "message_base64".
void append_json(std::string &out, const LineRecord &record);

// The RFC 3339 text of a local time, remembered for the last second asked
// for: the lines of one second cost one conversion.
class LocalTimeText {
  public:
    std::string_view of(std::time_t t);

  private:
    std::time_t last_ = -1;
    std::string text_;
};

}  // namespace tavikctl

#endif
