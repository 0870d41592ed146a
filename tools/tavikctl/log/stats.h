// `log --stats`: lines and bytes per file, lines per thread, first and last
// times, in text or as one JSON object.
#ifndef TAVIKCTL_LOG_STATS_H
#define TAVIKCTL_LOG_STATS_H

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "log/record.h"

namespace tavikctl {

struct FileStats {
    std::string name;
    std::uint64_t lines = 0, bytes = 0;
    std::string first, last;  // time texts as the prefix writes them; empty: none
};

class Stats {
  public:
    // A row for the next file read.
    FileStats &begin_file(std::string name);
    void count(const LineRecord &record, FileStats &file);
    void print(bool json) const;

  private:
    FileStats totals() const;
    void print_json() const;

    std::deque<FileStats> files_;  // rows stay where they are
    std::map<std::string, std::uint64_t> threads_;
    std::uint64_t unprefixed_ = 0;
};

}  // namespace tavikctl

#endif
