#include "core/follow.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "core/identity.h"
#include "core/paths.h"
#include "kro_sm_tavik.h"

namespace tavikctl {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWatchedMs = 1000;  // a look even when the folder's events stay silent
constexpr int kPolledMs = 200;    // without them
constexpr auto kScanEvery = std::chrono::seconds(1);
// A file that left the log's names is read for this long after it last grew
// (or after a newer file came): the library writes on to a renamed or
// removed file until its once-a-second look.
constexpr auto kDrainFor = std::chrono::seconds(2);
// The bytes before where reading stands, kept to tell a file begun again.
constexpr std::size_t kBeforeBytes = 32;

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

std::uint64_t size_of(const HeldFile &held) {
    struct stat st;
    return fstat(held.file.fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

}  // namespace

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

FollowEngine::FollowEngine(std::string log_file, bool generations, FolderWatch &watch,
                           std::vector<KnownFile> known, FileOrder order)
    : log_file_(std::move(log_file)),
      generations_(generations),
      watch_(watch),
      order_(order),
      done_(std::move(known)) {}

void FollowEngine::hold(LogFile &&file, ForwardCursor cursor, FileReading reading) {
    if (!file.is_open()) return;
    HeldFile &t = files_.emplace_back();
    t.file = std::move(file);
    t.cursor = std::move(cursor);
    t.reading = std::move(reading);
    t.seen_size = size_of(t);
    // It last grew at its time: a file that left the log file's name long
    // ago is done with once read.
    const auto since = std::chrono::seconds(std::clamp<std::time_t>(
        std::time(nullptr) - t.file.mtime, 0, std::chrono::seconds(kDrainFor).count()));
    t.active = Clock::now() - since;
    note_before(t);
}

int FollowEngine::wait_ms() const {
    return watch_.fd() >= 0 ? kWatchedMs : kPolledMs;
}

bool FollowEngine::look(FollowClient &client) {
    const Clock::time_point now = Clock::now();
    if (watch_.drain() || now - scanned_ >= kScanEvery) {
        scan();
        scanned_ = now;
    }
    tell_rotated_out(client);
    moved_ = false;
    if (order_ == FileOrder::kOneAtATime) {
        while (!files_.empty()) {
            HeldFile &t = files_.front();
            if (!read(t, client)) return false;
            const bool last = files_.size() == 1;
            if (last && t.named && t.file.generation == 0) return true;
            // Left the log file's name: perhaps still written to.
            if (now - t.active < kDrainFor) return false;
            if (last) {
                // No newer file yet: a last line not ended is taken as it stands.
                if (!t.cursor.partial.empty()) client.end_piece(t);
                return true;
            }
            finish(client);
        }
        return true;
    }
    bool all = true;
    for (std::size_t i = 0; i < files_.size(); ++i) {
        HeldFile &t = files_[i];
        all = read(t, client) && all;
        // A piece that a newer file follows shows before it; a piece in a
        // file that left the log file's name, once it stopped growing.
        if (!t.cursor.partial.empty() &&
            (i + 1 < files_.size()
                 ? size_of(files_[i + 1]) > files_[i + 1].cursor.offset
                 : (!t.named || t.file.generation != 0) && now - t.active >= kDrainFor))
            client.end_piece(t);
    }
    // A file with a newer one after it is let go once it stopped growing.
    while (files_.size() > 1 && now - files_.front().active >= kDrainFor) finish(client);
    return all;
}

void FollowEngine::end(FollowClient &client, bool hold_back_newest) {
    for (HeldFile &t : files_)
        if (!hold_back_newest || &t != &files_.back()) client.end_piece(t);
}

bool FollowEngine::is_done(const LogFile &file) const {
    return std::any_of(done_.begin(), done_.end(), [&](const KnownFile &k) {
        return file.same_file(k.device, k.inode) && k.id == file.id;
    });
}

HeldFile *FollowEngine::tracked(const LogFile &file) {
    for (HeldFile &t : files_)
        if (t.file.same_file(file.device, file.inode)) return &t;
    return nullptr;
}

// The log's names now, oldest first: files not seen before are new and read
// from their start, after every file already followed.
void FollowEngine::scan() {
    LogSet set = open_log_set(log_file_, generations_, 0, true);
    for (HeldFile &t : files_) t.named = false;
    for (LogFile &file : set.files) {
        if (HeldFile *t = tracked(file)) {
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
        HeldFile &t = files_.emplace_back();
        t.file = std::move(file);
    }
}

// Whether file comes after every followed file among the names of set.
bool FollowEngine::newer_than_followed(const LogFile &file, const LogSet &set) {
    bool after = false;
    for (const LogFile &other : set.files) {
        if (&other == &file)
            after = true;
        else if (after && tracked(other) != nullptr)
            return false;
    }
    return true;
}

// Files made under the log file's name that never showed among its names
// were rotated out before they could be read.
void FollowEngine::tell_rotated_out(FollowClient &client) {
    if (watch_.fd() < 0) return;
    const unsigned long long made = watch_.created();
    if (made <= new_files_ + told_lost_) return;
    const unsigned long long lost = made - new_files_ - told_lost_;
    told_lost_ += lost;
    client.gap({folder_of(log_file_), std::string(), std::nullopt, std::nullopt,
                lost == 1 ? "a file rotated out before it was read"
                          : std::to_string(lost) + " files rotated out before they were read"});
}

// Emptied in place and written again (a switch-on, a restart): shorter than
// where reading stands, another first line (a restart that writes as much as
// before, with the same last bytes), or other bytes just before it.
bool FollowEngine::begun_again(HeldFile &t) {
    struct stat st;
    if (fstat(t.file.fd, &st) != 0) return false;
    if (static_cast<std::uint64_t>(st.st_size) < t.cursor.offset) return true;
    if (t.file.id_settled) {
        const FileIdentity head = file_identity(t.file.fd, st);
        if (head.settled && head.text != t.file.id) return true;
    }
    if (t.before.empty()) return false;
    std::string now;
    return !read_at(t.file.fd, t.cursor.offset - t.before.size(), t.before.size(), now) ||
           now != t.before;
}

void FollowEngine::note_before(HeldFile &t) {
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(t.cursor.offset, kBeforeBytes));
    if (!read_at(t.file.fd, t.cursor.offset - n, n, t.before)) t.before.clear();
}

bool FollowEngine::read(HeldFile &t, FollowClient &client) {
    if (begun_again(t)) {
        // What it held past the lines handed on at the last look is lost.
        const std::uint64_t lost =
            t.seen_size > t.cursor.line_start ? t.seen_size - t.cursor.line_start : 0;
        client.begun_again(t, lost);
        t.cursor.restart();
        t.reading = FileReading{};
        t.before.clear();
        t.seen_size = 0;
        t.file.refresh_identity(true);
    }
    t.file.refresh_identity();
    struct stat st;
    if (fstat(t.file.fd, &st) == 0) {
        t.file.mtime = st.st_mtime;
        // Grown since the last look (what reading a backlog moves is not
        // growth): its writer may still write to it.
        if (static_cast<std::uint64_t>(st.st_size) > t.seen_size) t.active = Clock::now();
        t.seen_size = static_cast<std::uint64_t>(st.st_size);
    }
    const std::uint64_t was = t.cursor.offset;
    const bool more = client.read(t);
    if (t.cursor.offset != was) {
        moved_ = true;
        note_before(t);
    }
    return more && t.cursor.offset >= t.seen_size;
}

void FollowEngine::finish(FollowClient &client) {
    HeldFile &t = files_.front();
    client.end_piece(t);
    done_.push_back({t.file.device, t.file.inode, t.file.id});
    // Only the files that can still be named are worth remembering.
    if (done_.size() > 4 * (TAVIK_LOG_GENERATIONS + 1)) done_.erase(done_.begin());
    files_.pop_front();
}

}  // namespace tavikctl
