// The log is read as text lines. A line that does not begin with the prefix
// belongs to the line before it (a message with a line feed inside, or text a
// host wrote between lines), so it takes that line's thread and time for the
// filters; at the top of a file it has neither.
#include "logview.h"

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "cursor.h"
#include "loader.h"
#include "logfiles.h"
#include "logread.h"
#include "logrecord.h"
#include "logtime.h"
#include "outcome.h"

namespace tavikctl {
namespace {

constexpr int kWatchedMs = 1000;  // a re-check even when inotify stays silent
constexpr int kPolledMs = 200;    // without inotify

// "(T:%08X)[MM-DD hh:mm:ss:mmm] "
constexpr std::string_view kPrefixShape = "(T:HHHHHHHH)[00-00 00:00:00:000] ";
static_assert(kPrefixShape.size() == TAVIK_LOG_PREFIX_LENGTH);
static_assert(kPrefixShape.substr(TAVIK_LOG_PREFIX_THREAD_AT, TAVIK_LOG_PREFIX_THREAD_LENGTH) ==
              "HHHHHHHH");
static_assert(kPrefixShape.substr(TAVIK_LOG_PREFIX_TIME_AT, TAVIK_LOG_PREFIX_TIME_LENGTH) ==
              "00-00 00:00:00");

// For each place of the prefix, the bytes it may hold: a table, so that the
// test of a line (the most frequent work of the viewer) has no branches.
struct PrefixTable {
    bool allowed[kPrefixShape.size()][256] = {};
};
constexpr PrefixTable make_prefix_table() {
    PrefixTable table;
    for (std::size_t i = 0; i < kPrefixShape.size(); ++i)
        for (int c = 0; c < 256; ++c) {
            const bool digit = c >= '0' && c <= '9';
            const char want = kPrefixShape[i];
            table.allowed[i][c] = want == 'H'   ? digit || (c >= 'A' && c <= 'F')
                                  : want == '0' ? digit
                                                : c == static_cast<unsigned char>(want);
        }
    return table;
}
constexpr PrefixTable kPrefixTable = make_prefix_table();

bool has_prefix(std::string_view line) {
    if (line.size() < kPrefixShape.size()) return false;
    bool all = true;
    for (std::size_t i = 0; i < kPrefixShape.size(); ++i)
        all &= kPrefixTable.allowed[i][static_cast<unsigned char>(line[i])];
    return all;
}

std::string_view thread_of(std::string_view line) {
    return line.substr(TAVIK_LOG_PREFIX_THREAD_AT, TAVIK_LOG_PREFIX_THREAD_LENGTH);
}

std::string_view time_text_of(std::string_view line) {
    return line.substr(TAVIK_LOG_PREFIX_TIME_AT, TAVIK_LOG_PREFIX_TIME_LENGTH);
}

std::string base_name(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The line feeds in fd's bytes [from, to).
std::uint64_t count_feeds(int fd, std::uint64_t from, std::uint64_t to) {
    std::uint64_t feeds = 0;
    std::string chunk(kReadChunk, '\0');
    while (from < to) {
        const ssize_t n = pread(fd, chunk.data(), std::min<std::uint64_t>(chunk.size(), to - from),
                                static_cast<off_t>(from));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        feeds += static_cast<std::uint64_t>(std::count(chunk.data(), chunk.data() + n, '\n'));
        from += static_cast<std::uint64_t>(n);
    }
    return feeds;
}

// The year of a file's first line, known before any line is shown: the
// turns of the year counted over all its lines, back from the file's time.
std::optional<int> first_year(const LogFile &file) {
    YearEnds ends;
    ForwardCursor cursor;
    std::string last;  // a line in the same second as the one before adds nothing
    const auto take = [&](std::string_view text, std::uint64_t, bool) {
        if (!has_prefix(text) || time_text_of(text) == last) return;
        last = time_text_of(text);
        if (const auto stamp = parse_log_stamp(last)) ends.add(*stamp);
    };
    cursor.read(file.fd, take);
    cursor.end(take);
    return ends.first_year(file.mtime);
}

struct FileStats {
    std::string name;
    std::uint64_t lines = 0, bytes = 0;
    std::string first, last;
};

// What reading one file forward has seen: the last prefix and the lines.
struct Context {
    std::string thread, time_text;
    std::optional<std::time_t> time;
    std::uint64_t line_number = 0;
    std::optional<YearsForward> years;  // none: a line's year from the time it is read
};

// A line kept for -n, with what it takes from its group.
struct KeptLine {
    const LogFile *file;
    std::uint64_t offset;
    std::string text;
    bool fed, prefixed;
    std::string thread, time_text;
    std::optional<std::time_t> time;
};

// The file followed: held open by its identity, and where reading stands.
struct Followed {
    LogFile file;
    ForwardCursor cursor;
    Context context;
    bool finished = false;  // it left the log file's name and was read to its end
    dev_t finished_device = 0;
    ino_t finished_inode = 0;
};

class Viewer {
  public:
    Viewer(const LogRequest &request, CursorKeeper *keeper)
        : request_(request),
          exact_years_(prints_full_times(request)),
          years_(exact_years_ || request.since || request.until),
          keeper_(keeper) {}

    // The first file of the set is read from here on (a cursor's position).
    void start_at(std::uint64_t offset) { start_offset_ = offset; }
    // Writes the cursor, if any, after what standard output has taken;
    // false (reported in code) when it cannot.
    bool save_cursor(int &code);

    int history_forward(LogSet &set, Followed *followed);
    int history_backward(LogSet &set, Followed *followed, std::uint64_t most);
    int follow(Followed &followed, const std::string &log_file);
    void print_stats() const;
    void print_stats_json() const;

    std::uint64_t shown() const { return shown_; }
    std::uint64_t flagged() const { return flagged_; }

  private:
    void line(const LogFile &file, Context &context, std::string_view text, std::uint64_t offset,
              bool fed, FileStats *stats);
    bool passes(const LineRecord &record) const;
    // False when no line of the file can be as late as --since: it is not read.
    bool may_hold_window(const LogFile &file) const {
        return !request_.since || *request_.since <= file.mtime + kMostAfterFileTime;
    }
    // True when every line of the file is as early as --until and no --since
    // is given: the window then asks only whether a line has a time, and the
    // years need not be counted over the file first.
    bool before_until(const LogFile &file) const {
        return !request_.since && request_.until &&
               file.mtime + kMostAfterFileTime <= *request_.until;
    }
    bool text_passes(std::string_view text) const;
    void emit(const LineRecord &record, FileStats *stats);
    void count(const LineRecord &record, FileStats &stats);
    std::optional<std::time_t> full_time(std::string_view time_text,
                                         std::optional<YearsForward> &years) const;
    bool read_forward(const LogFile &file, ForwardCursor &cursor, Context &context,
                      FileStats *stats);

    // With a cursor, a last line of the log file not yet ended may still be
    // in writing: it waits for its line feed, also in the next run.
    bool holds_back(const LogFile &file) const {
        return keeper_ != nullptr && file.generation == 0;
    }

    const LogRequest &request_;
    const bool exact_years_;     // for the printing, on every line
    const bool years_;           // for the printing or the window
    bool before_until_ = false;  // the file being read lies before --until as a whole
    CursorKeeper *keeper_;
    std::uint64_t start_offset_ = 0;
    std::uint64_t shown_ = 0, flagged_ = 0, unprefixed_ = 0;
    std::vector<FileStats> files_;
    std::map<std::string, std::uint64_t> threads_;
};

LineRecord record_of(const LogFile &file, std::uint64_t offset, std::string_view text, bool fed,
                     bool prefixed) {
    LineRecord r;
    r.path = file.path;
    r.generation = file.generation;
    r.device = file.device;
    r.inode = file.inode;
    r.offset = offset;
    r.text = text;
    r.fed = fed;
    r.prefixed = prefixed;
    return r;
}

bool Viewer::text_passes(std::string_view text) const {
    const auto &greps = request_.greps;
    return greps.empty() || std::any_of(greps.begin(), greps.end(), [&](const std::string &g) {
               return text.find(g) != std::string_view::npos;
           });
}

bool Viewer::passes(const LineRecord &r) const {
    const auto &threads = request_.threads;
    if (!threads.empty() && std::find(threads.begin(), threads.end(), r.thread) == threads.end())
        return false;
    if (request_.since && (!r.time || *r.time < *request_.since)) return false;
    if (request_.until && (!r.time || (!before_until_ && *r.time > *request_.until))) return false;
    return text_passes(r.text);
}

void Viewer::emit(const LineRecord &record, FileStats *stats) {
    ++shown_;
    if (stats != nullptr) {
        count(record, *stats);
    } else if (!record.prefixed && request_.strict) {
        ++flagged_;
        report(kNoAnswer, "%s:%llu: no prefix: %.*s", base_name(std::string(record.path)).c_str(),
               static_cast<unsigned long long>(record.line_number),
               static_cast<int>(record.text.size()), record.text.data());
    } else {
        print_record(record, request_);
    }
}

void Viewer::count(const LineRecord &record, FileStats &f) {
    ++f.lines;
    f.bytes += record.text.size() + (record.fed ? 1 : 0);
    if (!record.prefixed) {
        ++unprefixed_;
        return;
    }
    if (f.first.empty()) f.first = record.time_text;
    f.last = record.time_text;
    ++threads_[std::string(record.thread)];
}

std::optional<std::time_t> Viewer::full_time(std::string_view time_text,
                                             std::optional<YearsForward> &years) const {
    if (!years_) return std::nullopt;
    const auto stamp = parse_log_stamp(time_text);
    if (!stamp) return std::nullopt;
    if (years) return years->time_of(*stamp);
    return local_time(newest_year(*stamp, std::time(nullptr)), *stamp);
}

void Viewer::line(const LogFile &file, Context &context, std::string_view text,
                  std::uint64_t offset, bool fed, FileStats *stats) {
    ++context.line_number;
    const bool prefixed = has_prefix(text);
    if (prefixed) {
        context.thread = thread_of(text);
        // The same second as the line before: the same time.
        if (time_text_of(text) != context.time_text || !context.time) {
            context.time_text = time_text_of(text);
            context.time = full_time(context.time_text, context.years);
        }
    }
    LineRecord record = record_of(file, offset, text, fed, prefixed);
    record.line_number = context.line_number;
    record.thread = context.thread;
    record.time_text = context.time_text;
    record.time = context.time;
    if (passes(record)) emit(record, stats);
    if (keeper_ != nullptr)
        keeper_->advance(file.fd, file.device, file.inode, offset + text.size() + (fed ? 1 : 0),
                         file.path);
}

bool Viewer::save_cursor(int &code) {
    if (keeper_ == nullptr) return true;
    std::string error;
    if (std::fflush(stdout) != 0) return true;  // reported where output is checked
    if (keeper_->save(error)) return true;
    code = report(kEnvironment, "log: cannot write the cursor %s: %s", request_.cursor->c_str(),
                  error.c_str());
    return false;
}

bool Viewer::read_forward(const LogFile &file, ForwardCursor &cursor, Context &context,
                          FileStats *stats) {
    return cursor.read(file.fd, [&](std::string_view text, std::uint64_t offset, bool fed) {
        line(file, context, text, offset, fed, stats);
    });
}

// Every line of every file, oldest first. The log file itself is left open
// at its end when it is to be followed.
int Viewer::history_forward(LogSet &set, Followed *followed) {
    files_.reserve(set.files.size());  // FileStats stay where they are
    int code = kAnswered;
    for (LogFile &file : set.files) {
        FileStats *stats = nullptr;
        if (request_.stats) {
            files_.push_back({base_name(file.path), 0, 0, {}, {}});
            stats = &files_.back();
        }
        const bool last = &file == &set.files.back();
        Followed here;
        Followed &f = followed != nullptr && last ? *followed : here;
        if (!may_hold_window(file) && &f != followed) continue;
        if (&file == &set.files.front()) f.cursor.offset = f.cursor.line_start = start_offset_;
        before_until_ = &f != followed && before_until(file);
        if (before_until_ && !exact_years_)
            f.context.years.emplace(1970);  // a time for each stamp; its year is not asked
        else if (years_)
            if (const auto year = first_year(file)) f.context.years.emplace(*year);
        const bool read = read_forward(file, f.cursor, f.context, stats);
        if (!read) {
            code = report(kEnvironment, "log: cannot read %s: %s", file.path.c_str(),
                          std::strerror(errno));
            continue;
        }
        if (&f == followed) {
            f.file = std::move(file);
        } else if (!holds_back(file)) {
            f.cursor.end([&](std::string_view text, std::uint64_t offset, bool fed) {
                line(file, f.context, text, offset, fed, stats);
            });
        }
    }
    before_until_ = false;
    return code;
}

// The last `most` lines that pass, read newest first and shown oldest first.
// The lines without a prefix above a prefixed line wait for it, as they take
// its thread and time; at most as many as can still be shown.
int Viewer::history_backward(LogSet &set, Followed *followed, std::uint64_t most) {
    std::vector<KeptLine> kept;  // newest first
    int code = kAnswered;
    const auto keep = [&](KeptLine &&line) {
        if (kept.size() >= most) return;
        LineRecord r = record_of(*line.file, line.offset, line.text, line.fed, line.prefixed);
        r.thread = line.thread;
        r.time_text = line.time_text;
        r.time = line.time;
        if (passes(r)) kept.push_back(std::move(line));
    };
    for (auto file = set.files.rbegin(); file != set.files.rend(); ++file) {
        const bool followed_file = followed != nullptr && file == set.files.rbegin();
        if (kept.size() >= most && !followed_file) break;
        if (!may_hold_window(*file) && !followed_file) continue;
        std::optional<YearsBackward> years;
        if (years_) years.emplace(file->mtime);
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
                    if (text_passes(text) && waiting.size() < most - kept.size())
                        waiting.push_back(
                            {&*file, offset, std::string(text), fed, false, {}, {}, {}});
                    return true;
                }
                const std::string_view thread = thread_of(text), time_text = time_text_of(text);
                std::optional<std::time_t> time;
                if (years)
                    if (const auto stamp = parse_log_stamp(time_text))
                        time = years->time_of(*stamp);
                if (followed_file && !prefix_seen) {
                    followed->context.thread = thread;
                    followed->context.time_text = time_text;
                    followed->context.time = time;
                }
                prefix_seen = true;
                for (KeptLine &w : waiting) {
                    w.thread = thread;
                    w.time_text = time_text;
                    w.time = time;
                    keep(std::move(w));
                }
                waiting.clear();
                LineRecord head = record_of(*file, offset, text, fed, true);
                head.thread = thread;
                head.time_text = time_text;
                head.time = time;
                if (kept.size() < most && passes(head))
                    kept.push_back({&*file, offset, std::string(text), fed, true,
                                    std::string(thread), std::string(time_text), time});
                return kept.size() < most;
            });
        if (!read) {
            code = report(kEnvironment, "log: cannot read %s: %s", file->path.c_str(),
                          std::strerror(errno));
            continue;
        }
        for (KeptLine &w : waiting) keep(std::move(w));  // above the file's first prefix
    }

    // Line numbers only where a message names them, counted once per file.
    std::map<const LogFile *, std::pair<std::uint64_t, std::uint64_t>> counted;  // offset, line
    for (auto line = kept.rbegin(); line != kept.rend(); ++line) {
        LineRecord r = record_of(*line->file, line->offset, line->text, line->fed, line->prefixed);
        r.thread = line->thread;
        r.time_text = line->time_text;
        r.time = line->time;
        if (!line->prefixed && request_.strict) {
            auto &[at, number] = counted[line->file];
            number += count_feeds(line->file->fd, at, line->offset);
            at = line->offset;
            r.line_number = number + 1;
        }
        emit(r, nullptr);
    }
    if (followed != nullptr && !set.files.empty()) {
        Followed &f = *followed;
        if (request_.strict)
            f.context.line_number = count_feeds(set.files.back().fd, 0, f.cursor.offset);
        f.file = std::move(set.files.back());
    }
    return code;
}

// SIGINT and SIGTERM, blocked from the start of a follow so that they end it
// only where it can end cleanly.
sigset_t endings() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

// Follows log_file from where f stands until SIGINT or SIGTERM. A file that
// leaves the name is read to its end, then the one written after it, found
// by where the first one went, so that rotations in quick succession skip
// no file.
int Viewer::follow(Followed &f, const std::string &log_file) {
    const sigset_t ending = endings();
    const int signals = signalfd(-1, &ending, SFD_CLOEXEC);
    if (signals < 0)
        return report(kEnvironment, "log: cannot wait for signals: %s", std::strerror(errno));
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch >= 0 &&
        inotify_add_watch(watch, folder_of(log_file).c_str(),
                          IN_MODIFY | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                              IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF) < 0) {
        close(watch);
        watch = -1;  // polled instead
    }
    const auto take = [&](std::string_view text, std::uint64_t offset, bool fed) {
        line(f.file, f.context, text, offset, fed, nullptr);
    };
    const auto begin_file = [&](LogFile &&next) {
        f.file = std::move(next);
        f.cursor.restart();
        f.context = Context{};
        f.finished = false;
    };
    pollfd waits[2] = {{signals, POLLIN, 0}, {watch, POLLIN, 0}};
    int code = kAnswered;
    bool again = false;  // a file was just begun: read it before waiting
    for (;;) {
        if (std::fflush(stdout) != 0) {
            code =
                report(kEnvironment, "cannot write to standard output: %s", std::strerror(errno));
            break;
        }
        if (keeper_ != nullptr && keeper_->due() && !save_cursor(code)) break;
        poll(waits, watch >= 0 ? 2 : 1, again ? 0 : watch >= 0 ? kWatchedMs : kPolledMs);
        again = false;
        if ((waits[0].revents & POLLIN) != 0) break;
        if (watch >= 0 && (waits[1].revents & POLLIN) != 0) {
            char events[4096];
            while (read(watch, events, sizeof events) > 0) {
            }
        }
        if (f.file.is_open()) {
            struct stat held;
            // Emptied in place (a switch-on, a restart): begin again at its start.
            if (fstat(f.file.fd, &held) == 0 &&
                static_cast<std::uint64_t>(held.st_size) < f.cursor.offset) {
                f.cursor.end(take);
                f.cursor.restart();
                f.context = Context{};
            }
            read_forward(f.file, f.cursor, f.context, nullptr);
            struct stat now;
            if (stat(log_file.c_str(), &now) == 0 && f.file.same_file(now.st_dev, now.st_ino))
                continue;
            // It left the name: what it holds was read to its end above.
            f.cursor.end(take);
            f.finished = true;
            f.finished_device = f.file.device;
            f.finished_inode = f.file.inode;
            f.file.close_file();
        }
        LogFile next;
        if (f.finished ? open_successor(log_file, f.finished_device, f.finished_inode, next)
                       : open_log_file(log_file, 0, next, true) == Opened::kYes) {
            begin_file(std::move(next));
            again = true;
        }
    }
    if (watch >= 0) close(watch);
    close(signals);
    if (f.file.is_open() && !holds_back(f.file)) f.cursor.end(take);
    if (code == kAnswered) save_cursor(code);
    return code;
}

// -o json: one object, {"files": [...], "all": {...}, "threads": [...]}, on one
// line; times as the prefix writes them, null where a file had none.
void Viewer::print_stats_json() const {
    using Json = nlohmann::json;
    const auto row = [](const FileStats &f) {
        const auto time = [](const std::string &t) { return t.empty() ? Json() : Json(t); };
        return Json{{"file", f.name},
                    {"lines", f.lines},
                    {"bytes", f.bytes},
                    {"first", time(f.first)},
                    {"last", time(f.last)}};
    };
    Json files = Json::array();
    FileStats all{"all", 0, 0, {}, {}};
    for (const FileStats &f : files_) {
        files.push_back(row(f));
        all.lines += f.lines;
        all.bytes += f.bytes;
        if (all.first.empty()) all.first = f.first;
        if (!f.last.empty()) all.last = f.last;
    }
    Json threads = Json::array();
    for (const auto &[thread, lines] : threads_)
        threads.push_back({{"thread", thread}, {"lines", lines}});
    const Json stats = {{"files", files},
                        {"all", row(all)},
                        {"threads", threads},
                        {"unprefixed_lines", unprefixed_}};
    std::puts(stats.dump(-1, ' ', false, Json::error_handler_t::replace).c_str());
}

void Viewer::print_stats() const {
    if (request_.json) return print_stats_json();
    const auto row = [](const FileStats &f) {
        std::printf("%-16s %10llu %12llu  %-14s  %s\n", f.name.c_str(),
                    static_cast<unsigned long long>(f.lines),
                    static_cast<unsigned long long>(f.bytes),
                    f.first.empty() ? "-" : f.first.c_str(), f.last.empty() ? "-" : f.last.c_str());
    };
    FileStats all{"all", 0, 0, {}, {}};
    std::printf("%-16s %10s %12s  %-14s  %s\n", "file", "lines", "bytes", "first", "last");
    for (const FileStats &f : files_) {
        row(f);
        all.lines += f.lines;
        all.bytes += f.bytes;
        if (all.first.empty()) all.first = f.first;
        if (!f.last.empty()) all.last = f.last;
    }
    row(all);
    std::vector<std::pair<std::string, std::uint64_t>> threads(threads_.begin(), threads_.end());
    std::stable_sort(threads.begin(), threads.end(),
                     [](const auto &a, const auto &b) { return a.second > b.second; });
    if (unprefixed_ > 0) threads.emplace_back("(no prefix)", unprefixed_);
    std::printf("\n%-16s %10s\n", "thread", "lines");
    for (const auto &[thread, lines] : threads)
        std::printf("%-16s %10llu\n", thread.c_str(), static_cast<unsigned long long>(lines));
}

// The generation a file's name gives: N for NAME.N with N from 1 to 8.
int generation_in_name(const std::string &path) {
    const std::string name = base_name(path);
    const std::string stem = std::string(TAVIK_LOG_FILE_NAME) + ".";
    if (name.size() != stem.size() + 1 || name.compare(0, stem.size(), stem) != 0) return 0;
    const int g = name.back() - '0';
    return g >= 1 && g <= TAVIK_LOG_GENERATIONS ? g : 0;
}

}  // namespace

int log_target(const std::string &operand, LogTarget &out) {
    struct stat st;
    if (stat(operand.c_str(), &st) != 0)
        return report(kEnvironment, "log: cannot read %s: %s", operand.c_str(),
                      std::strerror(errno));
    out.shown = operand;
    if (S_ISDIR(st.st_mode)) {
        out.log_file = operand + "/" + TAVIK_LOG_FILE_NAME;
        out.whole_set = true;
    } else {
        out.log_file = operand;
        out.whole_set = false;
        out.generation = generation_in_name(operand);
    }
    return kAnswered;
}

int platform_log_target(const Exports &api, LogTarget &out) {
    api.TavikDebugInit("");
    if (*api.BigBuf == nullptr) return report(kEnvironment, "log: no memory for the debug log");
    out.log_file.assign(*api.BigBuf, strnlen(*api.BigBuf, TAVIK_PATH_AREA_BYTES));
    api.TavikDebugExit();
    out.whole_set = true;
    out.shown = folder_of(out.log_file);
    struct stat st;
    const int cause = stat(out.shown.c_str(), &st) != 0 ? errno
                      : !S_ISDIR(st.st_mode)            ? ENOTDIR
                                                        : 0;
    if (cause != 0)
        return report(kEnvironment, "log: cannot read the folder %s: %s", out.shown.c_str(),
                      std::strerror(cause));
    return kAnswered;
}

namespace {

// Where the cursor's position lies among the set's files: the files before it
// are dropped, and the first one left is to be read from offset. Returns an
// exit code; loaded tells whether FILE held a position.
int resume_from_cursor(const std::string &cursor, LogSet &set, std::uint64_t &offset,
                       bool &loaded) {
    Position position;
    std::string error;
    const CursorLoad load = load_cursor(cursor, position, error);
    loaded = load == CursorLoad::kLoaded;
    if (load == CursorLoad::kBad)
        return report(kEnvironment, "log: cursor %s: %s", cursor.c_str(), error.c_str());
    if (!loaded) return kAnswered;
    std::vector<Candidate> candidates;
    for (const LogFile &file : set.files) {
        Candidate c{file.generation, file.fd, {}};
        if (fstat(file.fd, &c.status) == 0) candidates.push_back(c);
    }
    const Resume resume = find_position(candidates, position);
    if (resume.gone)
        report(kAnswered,
               "log: cursor %s: %s (device %llu, inode %llu) is gone or was emptied: what it "
               "got after offset %llu could not be read (%llu bytes of it known when the cursor "
               "was written)",
               cursor.c_str(), position.file.c_str(),
               static_cast<unsigned long long>(position.device),
               static_cast<unsigned long long>(position.inode),
               static_cast<unsigned long long>(position.offset),
               static_cast<unsigned long long>(position.seen_size - position.offset));
    auto first = set.files.begin();
    while (first != set.files.end() && first->generation > resume.generation) ++first;
    set.files.erase(set.files.begin(), first);
    offset = resume.offset;
    return kAnswered;
}

}  // namespace

int run_log(const LogRequest &request, const LogTarget &target) {
    if (request.follow) {
        const sigset_t ending = endings();
        sigprocmask(SIG_BLOCK, &ending, nullptr);
    }
    LogSet set = open_log_set(target.log_file, target.whole_set, target.generation);
    std::unique_ptr<CursorKeeper> keeper;
    if (request.cursor)
        keeper = std::make_unique<CursorKeeper>(*request.cursor,
                                                target.whole_set ? target.log_file : "");
    Viewer viewer(request, keeper.get());
    bool loaded = false;  // a position: it says where to begin, not -n
    if (request.cursor) {
        std::uint64_t offset = 0;
        const bool had_files = !set.files.empty();
        if (const int code = resume_from_cursor(*request.cursor, set, offset, loaded);
            code != kAnswered)
            return code;
        if (had_files && set.files.empty()) {
            // Nothing after the position yet: the follow begins with the log file.
            set = open_log_set(target.log_file, false, 0);
            offset = set.files.empty() ? 0 : set.files.back().size;
        }
        viewer.start_at(offset);
    }
    const std::optional<std::uint64_t> lines = loaded ? std::nullopt : request.lines;
    Followed followed;
    // Only the log file itself goes on growing.
    Followed *to_follow = nullptr;
    if (request.follow && (set.files.empty() || set.files.back().path == target.log_file))
        to_follow = &followed;
    int code = lines ? viewer.history_backward(set, to_follow, *lines)
                     : viewer.history_forward(set, to_follow);
    if (lines && keeper && (to_follow != nullptr ? followed.file.is_open() : !set.files.empty())) {
        // The last lines were shown newest last: the position is the set's end.
        const LogFile &newest = to_follow != nullptr ? followed.file : set.files.back();
        keeper->advance(newest.fd, newest.device, newest.inode,
                        to_follow != nullptr ? followed.cursor.offset : newest.size, newest.path);
    }
    if (set.unreadable > 0) code = kEnvironment;
    if (request.stats && (!set.files.empty() || code != kAnswered)) viewer.print_stats();
    if (request.follow) {
        if (const int ended = viewer.follow(followed, target.log_file); ended != kAnswered)
            return ended;
        if (code != kAnswered) return code;
        return viewer.flagged() > 0 ? kNoAnswer : kAnswered;
    }
    if (code != kAnswered) return code;
    if (!viewer.save_cursor(code)) return code;
    if (set.files.empty())
        return report(kNoLogFiles, "log: no log files in %s", target.shown.c_str());
    if (viewer.shown() > 0 && viewer.flagged() == 0) return kAnswered;
    if (viewer.flagged() == 0)
        report(kNoAnswer, "log: no line matched in %s", target.shown.c_str());
    return kNoAnswer;
}

}  // namespace tavikctl
