// The cursor file holds one JSON object; the file name in it is for people.
#include "core/cursor.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "kro_sm_tavik.h"

namespace tavikctl {
namespace {

using Json = nlohmann::json;

constexpr std::uint32_t kHeadBytes = 1024;
constexpr std::uint32_t kBeforeBytes = 32;
constexpr int kGenerations = TAVIK_LOG_GENERATIONS;
constexpr auto kSaveEvery = std::chrono::seconds(1);

std::int64_t mtime_ns(const struct stat &s) {
    return static_cast<std::int64_t>(s.st_mtim.tv_sec) * 1'000'000'000 + s.st_mtim.tv_nsec;
}

// FNV-1a over bytes [at, at + bytes) of fd; false when fewer are there.
bool range_hash(int fd, std::uint64_t at, std::uint32_t bytes, std::uint64_t &hash) {
    char data[kHeadBytes];
    std::size_t got = 0;
    while (got < bytes) {
        const ssize_t n = pread(fd, data + got, bytes - got, static_cast<off_t>(at + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    std::uint64_t h = 14695981039346656037ULL;
    for (std::size_t i = 0; i < bytes; ++i) {
        h ^= static_cast<unsigned char>(data[i]);
        h *= 1099511628211ULL;
    }
    hash = h;
    return true;
}

bool is_file_of(const Candidate &c, const Position &p) {
    if (static_cast<std::uint64_t>(c.status.st_dev) != p.device ||
        static_cast<std::uint64_t>(c.status.st_ino) != p.inode)
        return false;
    if (static_cast<std::uint64_t>(c.status.st_size) < p.offset) return false;  // emptied since
    std::uint64_t hash = 0;
    if (p.head_bytes != 0 && !(head_hash(c.fd, p.head_bytes, hash) && hash == p.head_hash))
        return false;
    // Begun again with the same first bytes and grown past the offset.
    return p.before_bytes == 0 ||
           (range_hash(c.fd, p.offset - p.before_bytes, p.before_bytes, hash) &&
            hash == p.before_hash);
}

}  // namespace

bool head_hash(int fd, std::uint32_t bytes, std::uint64_t &hash) {
    return range_hash(fd, 0, bytes, hash);
}

CursorLoad load_cursor(const std::string &path, Position &p, std::string &error) {
    std::string text;
    const StateRead read = read_state_file(path, 65536, text, error);
    if (read == StateRead::kAbsent) return CursorLoad::kAbsent;
    if (read == StateRead::kBad) return CursorLoad::kBad;
    const Json j = Json::parse(text, nullptr, false);
    const auto number = [&](const char *key, auto &into) {
        const auto it = j.find(key);
        if (it == j.end() || !it->is_number_unsigned()) return false;
        into = it->get<std::remove_reference_t<decltype(into)>>();
        return true;
    };
    std::uint64_t mtime = 0;
    if (!j.is_object() || !number("device", p.device) || !number("inode", p.inode) ||
        !number("offset", p.offset) || !number("head_bytes", p.head_bytes) ||
        !number("head_hash", p.head_hash) || !number("size", p.seen_size) ||
        !number("mtime_ns", mtime) || p.head_bytes > kHeadBytes) {
        error = "not a cursor this tool wrote";
        return CursorLoad::kBad;
    }
    p.seen_mtime_ns = static_cast<std::int64_t>(mtime);
    // Written by every version since these came; absent in older cursors.
    p.before_bytes = 0;
    p.before_hash = 0;
    if (j.contains("before_bytes") &&
        (!number("before_bytes", p.before_bytes) || !number("before_hash", p.before_hash) ||
         p.before_bytes > kHeadBytes || p.before_bytes > p.offset)) {
        error = "not a cursor this tool wrote";
        return CursorLoad::kBad;
    }
    p.older.clear();
    if (const auto older = j.find("older"); older != j.end() && older->is_array()) {
        for (const Json &pair : *older) {
            if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number_unsigned() ||
                !pair[1].is_number_unsigned()) {
                error = "not a cursor this tool wrote";
                return CursorLoad::kBad;
            }
            p.older.emplace_back(pair[0].get<std::uint64_t>(), pair[1].get<std::uint64_t>());
        }
    }
    const auto name = j.find("file");
    p.file = name != j.end() && name->is_string() ? name->get<std::string>() : "";
    return CursorLoad::kLoaded;
}

bool save_cursor(const std::string &path, const Position &p, std::string &error) {
    const Json j = {{"file", p.file},
                    {"device", p.device},
                    {"inode", p.inode},
                    {"offset", p.offset},
                    {"head_bytes", p.head_bytes},
                    {"head_hash", p.head_hash},
                    {"size", p.seen_size},
                    {"mtime_ns", static_cast<std::uint64_t>(p.seen_mtime_ns)},
                    {"before_bytes", p.before_bytes},
                    {"before_hash", p.before_hash},
                    {"older", p.older}};
    const std::string text = j.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    return replace_state_file(path, text, true, error);
}

Resume find_position(const std::vector<Candidate> &candidates, const Position &p) {
    Resume resume;
    for (const Candidate &c : candidates)
        if (is_file_of(c, p)) {
            resume.generation = c.generation;
            resume.offset = p.offset;
            return resume;
        }
    // The file is gone. A generation that was older than it then, and has not
    // been written since, was read then; the first other one is where the log
    // goes on. (An inode used again, or a clock set back, fools only one of
    // the two tests.)
    resume.gone = true;
    for (const Candidate &c : candidates) {
        const std::pair<std::uint64_t, std::uint64_t> identity{
            static_cast<std::uint64_t>(c.status.st_dev),
            static_cast<std::uint64_t>(c.status.st_ino)};
        const bool was_older = std::find(p.older.begin(), p.older.end(), identity) != p.older.end();
        if (!was_older || mtime_ns(c.status) > p.seen_mtime_ns) {
            resume.generation = c.generation;
            return resume;
        }
    }
    if (!candidates.empty() && candidates.back().generation == 0) {
        resume.generation = 0;
        resume.offset = static_cast<std::uint64_t>(candidates.back().status.st_size);
    }
    return resume;
}

CursorKeeper::~CursorKeeper() {
    if (fd_ >= 0) close(fd_);
}

void CursorKeeper::advance(int fd, dev_t device, ino_t inode, std::uint64_t next_offset,
                           const std::string &name) {
    Position &p = position_;
    if (fd_ < 0 || p.device != static_cast<std::uint64_t>(device) ||
        p.inode != static_cast<std::uint64_t>(inode)) {
        if (fd_ >= 0) close(fd_);
        fd_ = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        p.device = static_cast<std::uint64_t>(device);
        p.inode = static_cast<std::uint64_t>(inode);
        p.head_bytes = 0;
        p.head_hash = 0;
        p.file = name;
        saved_offset_ = 0;
    }
    if (p.head_bytes < kHeadBytes && next_offset > p.head_bytes) {
        const auto bytes =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(next_offset, kHeadBytes));
        if (head_hash(fd, bytes, p.head_hash)) p.head_bytes = bytes;
    }
    p.offset = next_offset;
    moved_ = true;
}

bool CursorKeeper::due() const {
    return moved_ && std::chrono::steady_clock::now() - saved_at_ >= kSaveEvery;
}

// The generations above the position's file, by their names now.
void CursorKeeper::note_older() {
    position_.older.clear();
    if (log_file_.empty()) return;
    bool above = false;
    for (int g = 0; g <= kGenerations; ++g) {
        const std::string name = g == 0 ? log_file_ : log_file_ + "." + std::to_string(g);
        struct stat s;
        if (stat(name.c_str(), &s) != 0) continue;
        const std::pair<std::uint64_t, std::uint64_t> identity{
            static_cast<std::uint64_t>(s.st_dev), static_cast<std::uint64_t>(s.st_ino)};
        if (above) position_.older.push_back(identity);
        above = above || identity == std::make_pair(position_.device, position_.inode);
    }
}

bool CursorKeeper::save(std::string &error) {
    if (!moved_) return true;
    struct stat now;
    if (fd_ >= 0 && fstat(fd_, &now) == 0) {
        position_.seen_size = static_cast<std::uint64_t>(now.st_size);
        position_.seen_mtime_ns = mtime_ns(now);
    }
    note_older();
    position_.before_bytes =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(position_.offset, kBeforeBytes));
    if (fd_ < 0 || !range_hash(fd_, position_.offset - position_.before_bytes,
                               position_.before_bytes, position_.before_hash))
        position_.before_bytes = 0;
    if (!save_cursor(path_, position_, error)) return false;
    moved_ = false;
    saved_offset_ = position_.offset;
    saved_at_ = std::chrono::steady_clock::now();
    return true;
}

}  // namespace tavikctl
