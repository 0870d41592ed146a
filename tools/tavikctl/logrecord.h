// One line of the debug log as the viewer hands it on to be printed, with
// everything known of it and of the file it came from.
#ifndef TAVIKCTL_LOGRECORD_H
#define TAVIKCTL_LOGRECORD_H

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string_view>

#include "cli.h"
#include "kro_sm_tavik.h"

namespace tavikctl {

struct LineRecord {
    std::string_view path;  // the file, as it was named when it was opened
    int generation = 0;     // 0: the log file itself; 1 to 8: its numbered generations
    dev_t device = 0;       // the file's identity, which a rename keeps
    ino_t inode = 0;
    std::uint64_t offset = 0;       // of the line's first byte in its file
    std::uint64_t line_number = 0;  // from 1; 0 where the line was found reading backward
    std::string_view text;          // the whole line, without its line feed
    bool fed = true;                // a line feed ended it (not a torn or cut piece)
    bool prefixed = false;          // it begins with the log's prefix
    // The prefix's thread and "MM-DD hh:mm:ss": the line's own, or those of
    // the prefixed line before it in the file (empty above the first one).
    std::string_view thread;
    std::string_view time_text;
    std::optional<std::time_t> time;  // time_text with its year, where the viewer works years out

    std::string_view message() const {
        return prefixed ? text.substr(TAVIK_LOG_PREFIX_LENGTH) : text;
    }
};

// Prints one line that passed the filters, as the request asks.
void print_record(const LineRecord &record, const LogRequest &request);

// Whether print_record shows each line's full time; the year of every line
// is then worked out exactly, not only where a time window needs it.
bool prints_full_times(const LogRequest &request);

}  // namespace tavikctl

#endif
