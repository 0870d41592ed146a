#include "log/history.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/paths.h"
#include "core/report.h"
#include "core/times.h"

namespace tavikctl {
namespace {

// The year of a file's first line, known before any line is shown: the
// turns of the year counted over all its lines, back from the file's time.
// A turn is a month below the one before, so a line whose month reads as the
// last one counted is passed over unparsed; the newest stamp, from which the
// years are counted back, is then read from the end of what was read.
std::optional<int> first_year(const LogFile &file) {
    constexpr std::size_t kMonthAt = TAVIK_LOG_PREFIX_TIME_AT;
    YearEnds ends;
    ForwardCursor cursor;
    char month[2] = {};
    bool counted = false;
    const auto count = [&](std::string_view text, std::uint64_t, bool) {
        if (!has_prefix(text)) return;
        if (const auto stamp = parse_log_stamp(time_text_of(text))) {
            ends.add(*stamp);
            std::memcpy(month, text.data() + kMonthAt, sizeof month);
            counted = true;
        }
    };
    cursor.read(file.fd, [&](std::string_view text, std::uint64_t offset, bool fed) {
        if (!counted || text.size() <= kMonthAt + 1 ||
            std::memcmp(text.data() + kMonthAt, month, sizeof month) != 0)
            count(text, offset, fed);
    });
    cursor.end(count);
    if (!counted) return std::nullopt;
    // Its month is the last one counted: it adds no turn.
    read_backward(file.fd, cursor.offset, [&](std::string_view text, std::uint64_t, bool) {
        if (!has_prefix(text)) return true;
        const auto stamp = parse_log_stamp(time_text_of(text));
        if (stamp) ends.add(*stamp);
        return !stamp;
    });
    return ends.first_year(file.mtime);
}

// A line kept for -n, with what it takes from its group.
struct KeptLine {
    const LogFile *file;
    std::uint64_t offset;
    std::string text;
    bool fed, prefixed;
    PrefixFacts prefix;

    LineRecord record() const {
        LineRecord r = record_of(*file, offset, text, fed, prefixed);
        r.take(prefix);
        return r;
    }
};

int cannot_read(const LogFile &file) {
    return report(kEnvironment, "log: cannot read %s: %s", file.path.c_str(), std::strerror(errno));
}

}  // namespace

int history_forward(Reader &reader, LogSet &set, Followed *followed) {
    int code = kAnswered;
    for (LogFile &file : set.files) {
        FileStats *stats = nullptr;
        if (reader.stats() != nullptr) stats = &reader.stats()->begin_file(base_name(file.path));
        const bool last = &file == &set.files.back();
        Followed here;
        Followed &f = followed != nullptr && last ? *followed : here;
        if (!reader.may_hold_window(file) && &f != followed) continue;
        if (&file == &set.files.front()) {
            f.cursor.offset = f.cursor.line_start = reader.start_offset();
            f.cursor.skip_piece = reader.start_mid_line();
        }
        const bool before_until = &f != followed && reader.before_until(file);
        reader.set_before_until(before_until);
        if (before_until && !reader.exact_years())
            f.reading.years.emplace(1970);  // a time for each stamp; its year is not asked
        else if (reader.years())
            if (const auto year = first_year(file)) f.reading.years.emplace(*year);
        if (!reader.read_forward(file, f.cursor, f.reading, stats)) {
            code = cannot_read(file);
            continue;
        }
        if (&f == followed) {
            f.file = std::move(file);
        } else if (!reader.holds_back(file)) {
            f.cursor.end([&](std::string_view text, std::uint64_t offset, bool fed) {
                reader.line(file, f.reading, text, offset, fed, stats);
            });
        }
    }
    reader.set_before_until(false);
    return code;
}

// The lines without a prefix above a prefixed line wait for it, as they take
// its thread and time; at most as many as can still be shown.
int history_backward(Reader &reader, LogSet &set, Followed *followed, std::uint64_t most) {
    std::vector<KeptLine> kept;  // newest first
    int code = kAnswered;
    const auto keep = [&](KeptLine &&line) {
        if (kept.size() < most && reader.passes(line.record())) kept.push_back(std::move(line));
    };
    for (auto file = set.files.rbegin(); file != set.files.rend(); ++file) {
        const bool followed_file = followed != nullptr && file == set.files.rbegin();
        if (kept.size() >= most && !followed_file) break;
        if (!reader.may_hold_window(*file) && !followed_file) continue;
        std::optional<YearsBackward> years;
        if (reader.years()) years.emplace(file->mtime);
        std::vector<KeptLine> waiting;
        bool newest = true;
        bool prefix_seen = false;
        const bool read = read_backward(
            file->fd, file->size, [&](std::string_view text, std::uint64_t offset, bool fed) {
                if (newest && followed_file) {
                    // A line not yet ended is the follow's to show, once it is.
                    followed->cursor.offset = followed->cursor.line_start =
                        fed ? file->size : offset;
                    newest = false;
                    if (!fed) return kept.size() < most;
                }
                newest = false;
                // Text is copied only for the lines that may be kept.
                if (!has_prefix(text)) {
                    if (reader.text_passes(text) && waiting.size() < most - kept.size())
                        waiting.push_back({&*file, offset, std::string(text), fed, false, {}});
                    return true;
                }
                PrefixFacts prefix{std::string(thread_of(text)), std::string(time_text_of(text)),
                                   std::nullopt};
                if (years)
                    if (const auto stamp = parse_log_stamp(prefix.time_text))
                        prefix.time = years->time_of(*stamp);
                if (followed_file && !prefix_seen) followed->reading.prefix = prefix;
                prefix_seen = true;
                for (KeptLine &w : waiting) {
                    w.prefix = prefix;
                    keep(std::move(w));
                }
                waiting.clear();
                keep({&*file, offset, std::string(text), fed, true, std::move(prefix)});
                return kept.size() < most;
            });
        if (!read) {
            code = cannot_read(*file);
            continue;
        }
        for (KeptLine &w : waiting) keep(std::move(w));  // above the file's first prefix
    }

    // Line numbers only where a message names them, counted once per file.
    std::map<const LogFile *, std::pair<std::uint64_t, std::uint64_t>> counted;  // offset, line
    for (auto line = kept.rbegin(); line != kept.rend(); ++line) {
        LineRecord r = line->record();
        if (!line->prefixed && reader.request().strict) {
            auto &[at, number] = counted[line->file];
            number += count_feeds(line->file->fd, at, line->offset);
            at = line->offset;
            r.line_number = number + 1;
        }
        reader.emit(r, nullptr);
    }
    if (followed != nullptr && !set.files.empty()) {
        Followed &f = *followed;
        if (reader.request().strict)
            f.reading.line_number = count_feeds(set.files.back().fd, 0, f.cursor.offset);
        f.file = std::move(set.files.back());
    }
    return code;
}

}  // namespace tavikctl
