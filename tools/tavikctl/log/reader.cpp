// A line that does not begin with the prefix belongs to the line before it
// (a message with a line feed inside, or text a host wrote between lines), so
// it takes that line's thread and time for the filters; at the top of a file
// it has neither.
#include "log/reader.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>

#include "core/output.h"
#include "core/paths.h"
#include "core/report.h"
#include "log/record_print.h"

namespace tavikctl {

LineRecord record_of(const LogFile &file, std::uint64_t offset, std::string_view text, bool fed,
                     bool prefixed) {
    LineRecord r;
    r.path = file.path;
    r.generation = file.generation;
    r.device = file.device;
    r.inode = file.inode;
    r.file_id = file.id;
    r.offset = offset;
    r.text = text;
    r.fed = fed;
    r.prefixed = prefixed;
    return r;
}

Reader::Reader(const LogRequest &request, CursorKeeper *keeper, Stats *stats)
    : request_(request),
      matcher_(request),
      words_(request.greps, request.ignore_case),
      scan_(scan_of(request, words_, keeper != nullptr)),
      exact_years_(prints_full_times(request)),
      years_(exact_years_ || request.since || request.until),
      keeper_(keeper),
      stats_(stats) {}

// A block of whole lines can stand for its lines only where nothing but the
// text decides and the bytes go out as they are: no line then needs the
// prefix of the line before it, its number, its year, a cursor's step or
// escaping for a terminal.
Reader::Scan Reader::scan_of(const LogRequest &request, const WordScan &words, bool keeper) {
    if (keeper || request.json || request.strict || request.stats || !request.threads.empty() ||
        request.since || request.until || !request.regexes.empty() || !request.raw)
        return Scan::kLines;
    if (request.greps.empty()) return Scan::kAll;
    return words.scans_blocks() ? Scan::kWords : Scan::kLines;
}

bool Reader::may_hold_window(const LogFile &file) const {
    return !request_.since || *request_.since <= file.mtime + kMostAfterFileTime;
}

bool Reader::before_until(const LogFile &file) const {
    return !request_.since && request_.until && file.mtime + kMostAfterFileTime <= *request_.until;
}

bool Reader::passes(const LineRecord &r) const {
    const auto &threads = request_.threads;
    if (!threads.empty() && std::find(threads.begin(), threads.end(), r.thread) == threads.end())
        return false;
    if (request_.since && (!r.time || *r.time < *request_.since)) return false;
    if (request_.until && (!r.time || (!before_until_ && *r.time > *request_.until))) return false;
    return text_passes(r.text);
}

void Reader::emit(const LineRecord &record, FileStats *stats) {
    ++shown_;
    if (stats != nullptr) {
        stats_->count(record, *stats);
    } else if (!record.prefixed && request_.strict) {
        ++flagged_;
        report(kNoAnswer, "%s:%llu: no prefix: %.*s", base_name(std::string(record.path)).c_str(),
               static_cast<unsigned long long>(record.line_number),
               static_cast<int>(record.text.size()), record.text.data());
    } else {
        print_record(record, request_);
    }
}

std::optional<std::time_t> Reader::full_time(std::string_view time_text,
                                             std::optional<YearsForward> &years) const {
    if (!years_) return std::nullopt;
    const auto stamp = parse_log_stamp(time_text);
    if (!stamp) return std::nullopt;
    if (years) return years->time_of(*stamp);
    return local_time(newest_year(*stamp, std::time(nullptr)), *stamp);
}

void Reader::line(const LogFile &file, FileReading &reading, std::string_view text,
                  std::uint64_t offset, bool fed, FileStats *stats) {
    const bool prefixed = take_prefix(reading, text, [&](std::string_view time_text) {
        return full_time(time_text, reading.years);
    });
    LineRecord record = record_of(file, offset, text, fed, prefixed);
    record.line_number = reading.line_number;
    record.take(reading.prefix);
    if (passes(record)) emit(record, stats);
    if (keeper_ != nullptr) {
        keeper_->advance(file.fd, file.device, file.inode, offset + text.size() + (fed ? 1 : 0),
                         file.path);
        // Also while catching up: a kill repeats at most a second or a few
        // MiB. A failed save is told by the last one.
        if (++since_look_ >= 256) {
            since_look_ = 0;
            int ignored = kAnswered;
            if (keeper_->due() || keeper_->due_by_size()) save_cursor(ignored);
        }
    }
}

bool Reader::read_forward(const LogFile &file, ForwardCursor &cursor, FileReading &reading,
                          FileStats *stats) {
    const auto take = [&](std::string_view text, std::uint64_t offset, bool fed) {
        line(file, reading, text, offset, fed, stats);
    };
    switch (scan_) {
        case Scan::kAll:
            return cursor.read_blocks(file.fd, take, [&](std::string_view lines, std::uint64_t) {
                ++shown_;
                standard_output().append(lines);
            });
        case Scan::kWords:
            return cursor.read_blocks(file.fd, take, [&](std::string_view lines, std::uint64_t at) {
                take_lines_holding(words_, lines, at, take);
            });
        case Scan::kLines:
            break;
    }
    return cursor.read(file.fd, take);
}

bool Reader::save_cursor(int &code) {
    if (keeper_ == nullptr) return true;
    std::string error;
    // The lines a position covers have left the process before it is kept;
    // a failure is reported where output is checked.
    if (!standard_output().flush()) return true;
    if (keeper_->save(error)) return true;
    code = report(kEnvironment, "log: cannot write the cursor %s: %s", request_.cursor->c_str(),
                  error.c_str());
    return false;
}

}  // namespace tavikctl
