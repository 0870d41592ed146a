// One line's way through `tavikctl log`: its prefix and year, the filters,
// then printing, counting for --stats or flagging for --strict, and the
// cursor's position after it. History and follow hand lines to a Reader.
#ifndef TAVIKCTL_LOG_READER_H
#define TAVIKCTL_LOG_READER_H

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/cursor.h"
#include "core/files.h"
#include "core/line_reader.h"
#include "core/prefix.h"
#include "core/times.h"
#include "log/matcher.h"
#include "log/record.h"
#include "log/request.h"
#include "log/stats.h"
#include "log/word_scan.h"

namespace tavikctl {

// What reading one file forward has seen.
struct FileReading {
    PrefixFacts prefix;  // of the last prefixed line
    std::uint64_t line_number = 0;
    std::optional<YearsForward> years;  // none: a line's year from the time it is read
};

class Reader {
  public:
    // keeper: the cursor, or null; stats: with --stats, else null.
    Reader(const LogRequest &request, CursorKeeper *keeper, Stats *stats);

    const LogRequest &request() const { return request_; }
    Stats *stats() const { return stats_; }
    // Whether lines need their years: for the printing, or for the window too.
    bool exact_years() const { return exact_years_; }
    bool years() const { return years_; }

    // The first file is read from here on (a cursor's position); mid_line:
    // the offset is inside a line, whose rest is passed over.
    void start_at(std::uint64_t offset, bool mid_line) {
        start_offset_ = offset;
        start_mid_line_ = mid_line;
    }
    std::uint64_t start_offset() const { return start_offset_; }
    bool start_mid_line() const { return start_mid_line_; }

    // The file about to be read lies before --until as a whole.
    void set_before_until(bool before) { before_until_ = before; }
    // False when no line of the file can be as late as --since: it is not read.
    bool may_hold_window(const LogFile &file) const;
    // True when every line of the file is as early as --until and no --since
    // is given: the window then asks only whether a line has a time, and the
    // years need not be counted over the file first.
    bool before_until(const LogFile &file) const;
    // With a cursor, a last line of the log file not yet ended may still be
    // in writing: it waits for its line feed, also in the next run.
    bool holds_back(const LogFile &file) const {
        return keeper_ != nullptr && file.generation == 0;
    }

    // A line read forward; stats: the file's row with --stats.
    void line(const LogFile &file, FileReading &reading, std::string_view text,
              std::uint64_t offset, bool fed, FileStats *stats);
    bool read_forward(const LogFile &file, ForwardCursor &cursor, FileReading &reading,
                      FileStats *stats);
    // A line that passed, printed, counted or flagged.
    void emit(const LineRecord &record, FileStats *stats);
    bool passes(const LineRecord &record) const;
    bool text_passes(std::string_view text) const { return matcher_.matches(text); }
    // The time of a stamp with its year, as far as the request needs one.
    std::optional<std::time_t> full_time(std::string_view time_text,
                                         std::optional<YearsForward> &years) const;

    // Writes the cursor, if any, after what standard output has taken;
    // false (reported in code) when it cannot.
    bool save_cursor(int &code);
    CursorKeeper *keeper() const { return keeper_; }

    // 0 when no line was shown (lines printed as one block count once).
    std::uint64_t shown() const { return shown_; }
    std::uint64_t flagged() const { return flagged_; }

  private:
    // How a file's lines are read forward: each line in turn, or, where the
    // request asks only for text, the lines that lie whole in a read at once.
    enum class Scan { kLines, kAll, kWords };
    static Scan scan_of(const LogRequest &request, const WordScan &words, bool keeper);

    const LogRequest &request_;
    const LineMatcher matcher_;
    WordScan words_;  // the greps, for the scan of whole blocks
    Scan scan_;
    const bool exact_years_;
    const bool years_;
    bool before_until_ = false;
    CursorKeeper *keeper_;
    Stats *stats_;
    std::uint64_t start_offset_ = 0;
    bool start_mid_line_ = false;
    std::uint64_t shown_ = 0, flagged_ = 0;
    unsigned since_look_ = 0;  // lines since the cursor's save was last considered
};

// A record of file's line, without what it takes from the prefix.
LineRecord record_of(const LogFile &file, std::uint64_t offset, std::string_view text, bool fed,
                     bool prefixed);

}  // namespace tavikctl

#endif
