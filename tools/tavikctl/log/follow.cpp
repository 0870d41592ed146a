#include "log/follow.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string_view>

#include "core/output.h"
#include "core/paths.h"
#include "core/report.h"
#include "kro_sm_tavik.h"
#include "log/gap.h"

namespace tavikctl {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWatchedMs = 1000;  // a re-check even when inotify stays silent
constexpr int kPolledMs = 200;    // without inotify
// A file that left the log's names is read for this long after it last grew:
// the library writes on to a renamed or removed file until its once-a-second
// look.
constexpr auto kDrainFor = std::chrono::seconds(2);
// The bytes before where reading stands, kept to tell a file begun again.
constexpr std::size_t kBeforeBytes = 32;

struct Tracked {
    LogFile file;
    ForwardCursor cursor;
    FileReading reading;
    std::string before;  // the bytes just before cursor.offset
    // Since when it is still read: it grew, or a newer file came after it.
    Clock::time_point active = Clock::now();
    bool named = true;  // under one of the log's names at the last look
};

bool read_at(int fd, std::uint64_t offset, std::size_t n, std::string &out) {
    out.resize(n);
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = pread(fd, out.data() + got, n - got, static_cast<off_t>(offset + got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

class Follower {
  public:
    Follower(Reader &reader, const LogTarget &target, FolderWatch &watch,
             const std::vector<KnownFile> &known)
        : reader_(reader),
          log_file_(target.log_file),
          generations_(target.whole_set),
          watch_(watch),
          done_(known.begin(), known.end()) {}

    void start(Followed &f) {
        if (!f.file.is_open()) return;
        Tracked &t = files_.emplace_back();
        t.file = std::move(f.file);
        t.cursor = std::move(f.cursor);
        t.reading = std::move(f.reading);
        note_before(t);
    }

    // One look: new files found, every file read as far as it goes.
    void look() {
        const Clock::time_point now = Clock::now();
        if (watch_.drain() || now - scanned_ >= std::chrono::seconds(1)) {
            scan();
            scanned_ = now;
        }
        for (std::size_t i = 0; i < files_.size(); ++i) {
            Tracked &t = files_[i];
            read(t);
            // A piece that a newer file follows shows before it; a piece in a
            // file that left the log file's name, once it stopped growing.
            if (!t.cursor.partial.empty() &&
                (i + 1 < files_.size()
                     ? has_more(files_[i + 1])
                     : (!t.named || t.file.generation != 0) && now - t.active >= kDrainFor))
                end_piece(t);
        }
        // A file with a newer one after it is let go once it stopped growing.
        while (files_.size() > 1 && now - files_.front().active >= kDrainFor)
            finish(files_.front());
    }

    // At the end: what is read stays read; a line not yet ended in the log
    // file waits for the next run with a cursor.
    void end() {
        for (Tracked &t : files_)
            if (!reader_.holds_back(t.file) || &t != &files_.back()) end_piece(t);
    }

  private:
    bool is_done(const LogFile &file) const {
        return std::any_of(done_.begin(), done_.end(), [&](const KnownFile &k) {
            return file.same_file(k.device, k.inode) && k.id == file.id;
        });
    }
    Tracked *tracked(const LogFile &file) {
        for (Tracked &t : files_)
            if (t.file.same_file(file.device, file.inode)) return &t;
        return nullptr;
    }
    // The log's names now, oldest first: files not seen before are new and
    // read from their start, after every file already followed.
    void scan() {
        LogSet set = open_log_set(log_file_, generations_, 0, true);
        for (Tracked &t : files_) t.named = false;
        for (LogFile &file : set.files) {
            if (Tracked *t = tracked(file)) {
                // Records name the file as it is called now.
                t->named = true;
                t->file.generation = file.generation;
                t->file.path = file.path;
                continue;
            }
            if (is_done(file)) continue;
            // Older than a file followed: there before the follow began.
            if (!files_.empty() && !newer_than_followed(file, set)) continue;
            ++new_files_;
            if (!files_.empty()) files_.back().active = Clock::now();
            Tracked &t = files_.emplace_back();
            t.file = std::move(file);
        }
        tell_rotated_out();
    }

    // Whether file comes after every followed file among the names of set.
    bool newer_than_followed(const LogFile &file, const LogSet &set) {
        bool after = false;
        for (const LogFile &other : set.files) {
            if (&other == &file)
                after = true;
            else if (after && tracked(other) != nullptr)
                return false;
        }
        return true;
    }

    // Files made under the log file's name that never showed among its
    // names were rotated out before they could be read.
    void tell_rotated_out() {
        if (watch_.fd() < 0) return;
        const unsigned long long made = watch_.created();
        if (made > new_files_ + told_lost_) {
            const unsigned long long lost = made - new_files_ - told_lost_;
            told_lost_ += lost;
            tell_gap(reader_, {folder_of(log_file_), std::string(), 0, std::nullopt,
                               lost == 1 ? "a file rotated out before it was read"
                                         : std::to_string(lost) +
                                               " files rotated out before they were read"});
        }
    }

    // Emptied in place and written again (a switch-on, a restart): begun
    // again from its start.
    bool begun_again(Tracked &t) {
        struct stat st;
        if (fstat(t.file.fd, &st) != 0) return false;
        if (static_cast<std::uint64_t>(st.st_size) < t.cursor.offset) return true;
        if (t.before.empty()) return false;
        std::string now;
        return !read_at(t.file.fd, t.cursor.offset - t.before.size(), t.before.size(), now) ||
               now != t.before;
    }

    void note_before(Tracked &t) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(t.cursor.offset, kBeforeBytes));
        if (!read_at(t.file.fd, t.cursor.offset - n, n, t.before)) t.before.clear();
    }

    void read(Tracked &t) {
        if (begun_again(t)) {
            t.cursor.restart();
            t.reading = FileReading{};
            t.before.clear();
            t.file.refresh_identity(true);
        }
        t.file.refresh_identity();
        const std::uint64_t was = t.cursor.offset;
        reader_.read_forward(t.file, t.cursor, t.reading, nullptr);
        if (t.cursor.offset != was) {
            t.active = Clock::now();
            note_before(t);
        }
    }

    static bool has_more(const Tracked &t) {
        struct stat st;
        return fstat(t.file.fd, &st) == 0 &&
               static_cast<std::uint64_t>(st.st_size) > t.cursor.offset;
    }

    void end_piece(Tracked &t) {
        t.cursor.end([&](std::string_view text, std::uint64_t offset, bool fed) {
            reader_.line(t.file, t.reading, text, offset, fed, nullptr);
        });
    }

    void finish(Tracked &t) {
        end_piece(t);
        done_.push_back({t.file.device, t.file.inode, t.file.id});
        // Only the files that can still be named are worth remembering.
        if (done_.size() > 4 * (TAVIK_LOG_GENERATIONS + 1)) done_.erase(done_.begin());
        files_.pop_front();
    }

    Reader &reader_;
    const std::string &log_file_;
    const bool generations_;
    FolderWatch &watch_;
    std::vector<KnownFile> done_;
    std::deque<Tracked> files_;  // oldest first
    Clock::time_point scanned_ = Clock::now();
    unsigned long long new_files_ = 0, told_lost_ = 0;
};

}  // namespace

sigset_t follow_endings() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

FolderWatch::FolderWatch(const std::string &log_file) : name_(base_name(log_file)) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0 &&
        inotify_add_watch(fd_, folder_of(log_file).c_str(),
                          IN_MODIFY | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                              IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF) < 0) {
        close(fd_);
        fd_ = -1;  // polled instead
    }
}

FolderWatch::~FolderWatch() {
    if (fd_ >= 0) close(fd_);
}

bool FolderWatch::drain() {
    if (fd_ < 0) return true;
    bool renamed = false;
    alignas(struct inotify_event) char events[16384];
    for (;;) {
        const ssize_t n = read(fd_, events, sizeof events);
        if (n <= 0) return renamed;
        for (ssize_t at = 0; at < n;) {
            const auto *e = reinterpret_cast<const struct inotify_event *>(events + at);
            if ((e->mask & IN_CREATE) != 0 && e->len > 0 && name_ == e->name) ++created_;
            renamed = renamed || (e->mask & ~(IN_MODIFY | IN_CLOSE_WRITE)) != 0;
            at += static_cast<ssize_t>(sizeof *e + e->len);
        }
    }
}

void FolderWatch::forget() {
    drain();
    created_ = 0;
}

int follow(Reader &reader, Followed &f, const LogTarget &target, FolderWatch &watch,
           const std::vector<KnownFile> &known) {
    const sigset_t ending = follow_endings();
    const int signals = signalfd(-1, &ending, SFD_CLOEXEC);
    if (signals < 0)
        return report(kEnvironment, "log: cannot wait for signals: %s", std::strerror(errno));
    Follower follower(reader, target, watch, known);
    follower.start(f);
    pollfd waits[2] = {{signals, POLLIN, 0}, {watch.fd(), POLLIN, 0}};
    int code = kAnswered;
    CursorKeeper *keeper = reader.keeper();
    for (bool first = true;; first = false) {
        if (!first) follower.look();
        if (!standard_output().flush()) {
            code =
                report(kEnvironment, "cannot write to standard output: %s", std::strerror(errno));
            break;
        }
        if (keeper != nullptr && keeper->due() && !reader.save_cursor(code)) break;
        poll(waits, watch.fd() >= 0 ? 2 : 1, first ? 0 : watch.fd() >= 0 ? kWatchedMs : kPolledMs);
        if ((waits[0].revents & POLLIN) != 0) break;
    }
    close(signals);
    follower.end();
    if (code == kAnswered) reader.save_cursor(code);
    return code;
}

}  // namespace tavikctl
