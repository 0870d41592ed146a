// One line of the debug log as the reader hands it on to be printed, with
// everything known of it and of the file it came from.
#ifndef TAVIKCTL_LOG_RECORD_H
#define TAVIKCTL_LOG_RECORD_H

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string_view>

#include "core/prefix.h"
#include "kro_sm_tavik.h"

namespace tavikctl {

struct LineRecord {
    std::string_view path;  // the file, as it was named when it was opened
    int generation = 0;     // 0: the log file itself, else its number (TAVIK_LOG_GENERATIONS)
    dev_t device = 0;       // the file's identity, which a rename keeps
    ino_t inode = 0;
    std::string_view file_id;       // the file's identity: with the offset, the line's id
    std::uint64_t offset = 0;       // of the line's first byte in its file
    std::uint64_t line_number = 0;  // from 1; 0 where the line was found reading backward
    std::string_view text;          // the whole line, without its line feed
    bool fed = true;                // a line feed ended it (not a torn or cut piece)
    bool prefixed = false;          // it begins with the log's prefix
    // The line's PrefixFacts, borrowed.
    std::string_view thread;
    std::string_view time_text;
    std::optional<std::time_t> time;

    void take(const PrefixFacts &facts) {
        thread = facts.thread;
        time_text = facts.time_text;
        time = facts.time;
    }
    std::string_view message() const {
        return prefixed ? text.substr(TAVIK_LOG_PREFIX_LENGTH) : text;
    }
};

}  // namespace tavikctl

#endif
