// The log is read as text lines. A line that does not begin with the prefix
// belongs to the line before it (a message with a line feed inside, or text a
// host wrote between lines), so it takes that line's thread and time for the
// filters; at the top of a file it has neither.
#include "logview.h"

#include <fcntl.h>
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
#include <string_view>
#include <vector>

#include "cursor.h"
#include "line_json.h"
#include "loader.h"
#include "logtime.h"
#include "outcome.h"

namespace tavikctl {
namespace {

constexpr int kGenerations = 8;
// A longer line is cut into pieces of this size, so memory stays bounded.
constexpr std::size_t kMostLine = 1024 * 1024;
constexpr int kWatchedMs = 1000;  // a re-check even when inotify stays silent
constexpr int kPolledMs = 200;    // without inotify

// "(T:%08X)[MM-DD hh:mm:ss:mmm] "
constexpr std::string_view kPrefixShape = "(T:HHHHHHHH)[00-00 00:00:00:000] ";
constexpr std::size_t kThreadAt = 3, kThreadLength = 8, kTimeAt = 13, kTimeLength = 14;
constexpr std::size_t kStampLength = 18;  // with the milliseconds

bool has_prefix(std::string_view line) {
    if (line.size() < kPrefixShape.size()) return false;
    for (std::size_t i = 0; i < kPrefixShape.size(); ++i) {
        const char want = kPrefixShape[i], c = line[i];
        const bool digit = c >= '0' && c <= '9';
        if (want == 'H' ? !(digit || (c >= 'A' && c <= 'F')) : want == '0' ? !digit : c != want)
            return false;
    }
    return true;
}

struct FileStats {
    std::string name;
    std::uint64_t lines = 0, bytes = 0;
    std::string first, last;
};

// One file as it is read: the unfinished line and what the last prefix said.
struct Source {
    std::string name;  // as shown: the file's own name
    int generation = 0;
    int fd = -1;
    dev_t device = 0;
    ino_t inode = 0;
    struct stat status {};
    off_t offset = 0;
    std::string partial;
    off_t partial_at = 0;      // where the partial line begins
    std::string thread, time;  // of the last prefixed line
    std::string stamp;         // its time with the milliseconds
    bool has_full_time = false;
    std::time_t full_time = 0;
    std::uint64_t line_number = 0;
    FileStats *stats = nullptr;

    ~Source() { close_file(); }
    void close_file() {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    void restart() {
        offset = 0;
        thread.clear();
        time.clear();
        stamp.clear();
        has_full_time = false;
        line_number = 0;
    }
};

class Viewer {
  public:
    explicit Viewer(const LogRequest &request, CursorKeeper *keeper)
        : request_(request), keeper_(keeper) {}

    // Reads what fd holds past the offset; false on a read error.
    bool read_new(Source &source) {
        char chunk[65536];
        for (;;) {
            const ssize_t n = pread(source.fd, chunk, sizeof chunk, source.offset);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return n == 0;
            off_t at = source.offset;
            source.offset += n;
            std::string_view rest(chunk, static_cast<std::size_t>(n));
            for (std::size_t feed; (feed = rest.find('\n')) != std::string_view::npos;) {
                const off_t next = at + static_cast<off_t>(feed) + 1;
                if (source.partial.empty()) {
                    line(source, rest.substr(0, feed), true, at, next);
                } else {
                    source.partial.append(rest.substr(0, feed));
                    line(source, source.partial, true, source.partial_at, next);
                    source.partial.clear();
                }
                rest.remove_prefix(feed + 1);
                at = next;
            }
            if (source.partial.empty()) source.partial_at = at;
            source.partial.append(rest);
            if (source.partial.size() >= kMostLine) end_partial(source, false);
        }
    }

    // A last line without its line feed (torn, or cut for length) is a line too;
    // but with a cursor, the live file's may still be in writing and waits.
    void end_partial(Source &source, bool live) {
        if (source.partial.empty() || (live && keeper_ != nullptr)) return;
        const std::string piece = std::move(source.partial);
        source.partial.clear();
        line(source, piece, false, source.partial_at,
             source.partial_at + static_cast<off_t>(piece.size()));
    }

    FileStats &add_file(const std::string &name) {
        files_.push_back({name, 0, 0, {}, {}});
        return files_.back();
    }
    void reserve_files(std::size_t n) { files_.reserve(n); }

    int print_stats(const std::string &folder) const;
    // 0 when lines were printed and none flagged; 1 (said in one line when
    // nothing else was) otherwise.
    int code(const std::string &folder) const {
        if (shown_ > 0 && flagged_ == 0) return kAnswered;
        if (flagged_ == 0) report(kNoAnswer, "log: no line matched in %s", folder.c_str());
        return kNoAnswer;
    }

  private:
    void line(Source &source, std::string_view text, bool fed, off_t at, off_t next) {
        ++source.line_number;
        const bool prefixed = has_prefix(text);
        if (prefixed) {
            source.thread = text.substr(kThreadAt, kThreadLength);
            source.time = text.substr(kTimeAt, kTimeLength);
            if (request_.json) stamp(source, text.substr(kTimeAt, kStampLength));
        }
        if (keeper_ != nullptr) keeper_->advance(source.fd, source.status, next, source.name);
        if (!passes(text, source)) return;
        ++shown_;
        if (request_.json && !request_.stats) {
            LineRecord r;
            r.file = source.name;
            r.generation = source.generation;
            r.offset = static_cast<std::uint64_t>(at);
            r.device = source.device;
            r.inode = source.inode;
            r.thread = source.thread;
            r.time = source.stamp;
            r.has_time = source.has_full_time;
            r.full_time = source.full_time;
            r.message = prefixed ? text.substr(TAVIK_LOG_PREFIX_LENGTH) : text;
            r.prefixed = prefixed;
            json_.clear();
            append_json(json_, r);
            std::fwrite(json_.data(), 1, json_.size(), stdout);
            return;
        }
        if (request_.stats) {
            count(source, text.size() + (fed ? 1 : 0), prefixed);
        } else if (!prefixed && request_.strict) {
            ++flagged_;
            report(kNoAnswer, "%s:%llu: no prefix: %.*s", source.name.c_str(),
                   static_cast<unsigned long long>(source.line_number),
                   static_cast<int>(text.size()), text.data());
        } else {
            std::fwrite(text.data(), 1, text.size(), stdout);
            std::fputc('\n', stdout);
        }
    }

    bool passes(std::string_view text, const Source &source) const {
        const LogRequest &r = request_;
        if (r.thread && source.thread != *r.thread) return false;
        if (r.since && (source.time.empty() || source.time < *r.since)) return false;
        if (r.until && (source.time.empty() || source.time > *r.until)) return false;
        return !r.grep || text.find(*r.grep) != std::string_view::npos;
    }

    void count(const Source &source, std::size_t bytes, bool prefixed) {
        FileStats &f = *source.stats;
        ++f.lines;
        f.bytes += bytes;
        if (!prefixed) {
            ++unprefixed_;
            return;
        }
        if (f.first.empty()) f.first = source.time;
        f.last = source.time;
        ++threads_[source.thread];
    }

    // The full time of a prefix's time: the year from the file's mtime.
    static void stamp(Source &source, std::string_view text) {
        if (text == source.stamp) return;
        source.stamp = text;
        const auto fields = parse_log_stamp(text.substr(0, kTimeLength));
        source.has_full_time = fields.has_value();
        if (fields)
            source.full_time = local_time(newest_year(*fields, source.status.st_mtime), *fields);
    }

    const LogRequest &request_;
    CursorKeeper *keeper_;
    std::string json_;
    std::uint64_t shown_ = 0, flagged_ = 0, unprefixed_ = 0;
    std::vector<FileStats> files_;
    std::map<std::string, std::uint64_t> threads_;
};

int Viewer::print_stats(const std::string &folder) const {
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
    return code(folder);
}

std::string base_name(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Opens path into source; false when it is missing. Other failures: errno set.
bool open_source(Source &source, const std::string &path, int &cause) {
    cause = 0;
    source.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    struct stat st;
    if (source.fd < 0 || fstat(source.fd, &st) != 0) {
        if (errno != ENOENT) cause = errno;
        source.close_file();
        return false;
    }
    source.device = st.st_dev;
    source.inode = st.st_ino;
    source.status = st;
    source.restart();
    return true;
}

// Follows path from where source stands until SIGINT or SIGTERM.
// SIGINT and SIGTERM, blocked from the start of a follow so that they end it
// only where it can end cleanly.
sigset_t endings() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

// Writes the cursor after what stdout has taken; false (reported) when it cannot.
bool save_position(CursorKeeper *keeper, const LogRequest &request, int &code) {
    if (keeper == nullptr) return true;
    std::string error;
    if (std::fflush(stdout) != 0 || keeper->save(error)) return true;
    code = report(kEnvironment, "log: cannot write the cursor %s: %s", request.cursor->c_str(),
                  error.c_str());
    return false;
}

int follow(Viewer &viewer, Source &source, const std::string &path, CursorKeeper *keeper,
           const LogRequest &request) {
    const sigset_t ending = endings();
    const int signals = signalfd(-1, &ending, SFD_CLOEXEC);
    if (signals < 0)
        return report(kEnvironment, "log: cannot wait for signals: %s", std::strerror(errno));
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch >= 0 &&
        inotify_add_watch(watch, folder_of(path).c_str(),
                          IN_MODIFY | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                              IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF) < 0) {
        close(watch);
        watch = -1;  // polled instead
    }
    pollfd waits[2] = {{signals, POLLIN, 0}, {watch, POLLIN, 0}};
    int code = kAnswered;
    for (;;) {
        if (std::fflush(stdout) != 0) {
            code =
                report(kEnvironment, "cannot write to standard output: %s", std::strerror(errno));
            break;
        }
        if (keeper != nullptr && keeper->due() && !save_position(keeper, request, code)) break;
        poll(waits, watch >= 0 ? 2 : 1, watch >= 0 ? kWatchedMs : kPolledMs);
        if ((waits[0].revents & POLLIN) != 0) break;
        if (watch >= 0 && (waits[1].revents & POLLIN) != 0) {
            char events[4096];
            while (read(watch, events, sizeof events) > 0) {
            }
        }
        struct stat now;
        const bool present = stat(path.c_str(), &now) == 0;
        if (source.fd >= 0) {
            struct stat held;
            // Emptied in place (a switch-on, a restart): begin again at its start.
            if (fstat(source.fd, &held) == 0 && held.st_size < source.offset) {
                viewer.end_partial(source, false);
                source.restart();
            }
            viewer.read_new(source);
            if (present && now.st_dev == source.device && now.st_ino == source.inode) continue;
            // Renamed away: what it holds is read to its end above; a new file follows.
            viewer.end_partial(source, false);
            source.close_file();
        }
        int cause = 0;
        if (present && open_source(source, path, cause)) viewer.read_new(source);
    }
    if (watch >= 0) close(watch);
    close(signals);
    viewer.end_partial(source, true);
    if (code == kAnswered) save_position(keeper, request, code);
    return code;
}

}  // namespace

int platform_log_file(const Exports &api, std::string &file) {
    api.TavikDebugInit("");
    if (*api.BigBuf == nullptr) return report(kEnvironment, "log: no memory for the debug log");
    file.assign(*api.BigBuf, strnlen(*api.BigBuf, TAVIK_PATH_AREA_BYTES));
    api.TavikDebugExit();
    return kAnswered;
}

int run_log(const LogRequest &request, const std::string &log_file) {
    const std::string folder = folder_of(log_file);
    const int folder_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd < 0)
        return report(kEnvironment, "log: cannot read the folder %s: %s", folder.c_str(),
                      std::strerror(errno));
    close(folder_fd);

    if (request.follow) {
        const sigset_t ending = endings();
        sigprocmask(SIG_BLOCK, &ending, nullptr);
    }
    std::unique_ptr<CursorKeeper> keeper;
    if (request.cursor) keeper = std::make_unique<CursorKeeper>(*request.cursor);
    Viewer viewer(request, keeper.get());
    viewer.reserve_files(kGenerations + 1);  // FileStats stay where they are

    // Every generation is opened before any is read: a rotation meanwhile
    // changes nothing of what is read.
    std::vector<std::unique_ptr<Source>> sources;
    std::vector<Candidate> candidates;
    for (int g = kGenerations; g >= 0; --g) {
        const std::string path = g > 0 ? log_file + "." + std::to_string(g) : log_file;
        auto source = std::make_unique<Source>();
        source->name = base_name(path);
        source->generation = g;
        int cause = 0;
        if (!open_source(*source, path, cause)) {
            if (cause != 0)
                return report(kEnvironment, "log: cannot read %s: %s", path.c_str(),
                              std::strerror(cause));
            continue;
        }
        candidates.push_back({g, source->fd, source->status});
        sources.push_back(std::move(source));
    }

    int start = kGenerations;
    off_t start_offset = 0;
    if (request.cursor) {
        Position position;
        std::string error;
        const CursorLoad load = load_cursor(*request.cursor, position, error);
        if (load == CursorLoad::kBad)
            return report(kEnvironment, "log: cursor %s: %s", request.cursor->c_str(),
                          error.c_str());
        if (load == CursorLoad::kLoaded) {
            const Resume resume = find_position(candidates, position);
            start = resume.generation;
            start_offset = static_cast<off_t>(resume.offset);
            if (resume.gone)
                report(kAnswered,
                       "log: cursor %s: %s (device %llu, inode %llu) is gone or was emptied: "
                       "what it got after offset %llu could not be read (%llu bytes of it known "
                       "when the cursor was written)",
                       request.cursor->c_str(), position.file.c_str(),
                       static_cast<unsigned long long>(position.device),
                       static_cast<unsigned long long>(position.inode),
                       static_cast<unsigned long long>(position.offset),
                       static_cast<unsigned long long>(position.seen_size - position.offset));
        }
    }

    Source *live = nullptr;
    for (auto &owned : sources) {
        Source &source = *owned;
        if (source.generation > start) continue;
        if (source.generation == start) source.offset = start_offset;
        source.stats = &viewer.add_file(source.name);
        if (!viewer.read_new(source))
            return report(kEnvironment, "log: cannot read %s: %s", source.name.c_str(),
                          std::strerror(errno));
        if (source.generation == 0) {
            live = &source;
        } else {
            viewer.end_partial(source, false);
        }
    }
    if (request.stats) return viewer.print_stats(folder);
    int code = kAnswered;
    if (request.follow) {
        Source fresh;
        Source &source = live != nullptr ? *live : fresh;
        source.name = base_name(log_file);
        if (code = follow(viewer, source, log_file, keeper.get(), request); code != kAnswered)
            return code;
        return viewer.code(folder);
    }
    if (live != nullptr) viewer.end_partial(*live, true);
    if (!save_position(keeper.get(), request, code)) return code;
    return viewer.code(folder);
}

}  // namespace tavikctl
