// `log -o json`: each line as one JSON object on a line of its own (NDJSON).
#ifndef TAVIKCTL_LOG_JSON_H
#define TAVIKCTL_LOG_JSON_H

#include <ctime>
#include <string>
#include <string_view>

#include "log/record.h"

namespace tavikctl {

// Appends the record as JSON and a line feed to out. In text that is not
// UTF-8, each bad sequence becomes U+FFFD in "message", and the line's own
// bytes are kept in "message_base64". utc: the timestamp in UTC ("Z"), else
// with the local zone's offset.
void append_json(std::string &out, const LineRecord &record, bool utc = false);

// Appends bytes in base64 (RFC 4648, with padding).
void append_base64(std::string &out, std::string_view bytes);

// The RFC 3339 text of a local time, remembered for the last second asked
// for: the lines of one second cost one conversion.
class LocalTimeText {
  public:
    std::string_view of(std::time_t t, bool utc = false);

  private:
    std::time_t last_ = -1;
    bool utc_ = false;
    bool whole_minutes_ = false;  // the zone's offset at last_
    std::string text_;
};

namespace detail {
// Whether text can stand in a JSON string as it is (printable ASCII, no '"'
// or '\\'); the word-at-a-time way and the one the processor allows.
bool is_plain_words(std::string_view text);
bool is_plain(std::string_view text);
}  // namespace detail

}  // namespace tavikctl

#endif
