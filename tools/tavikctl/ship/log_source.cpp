#include "ship/log_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "core/identity.h"
#include "core/prefix.h"
#include "kro_sm_tavik.h"
#include "ship/text.h"

namespace tavikctl::ship {
namespace {

using Json = nlohmann::json;

constexpr std::uint32_t kHeadBytes = 1024;  // as the cursor's head
constexpr std::size_t kMostLine = 1024 * 1024;
constexpr std::size_t kChunk = kMostLine + 64 * 1024;
// The library writes on to a renamed file until its once-a-second look.
constexpr auto kRenamedGrace = std::chrono::seconds(2);

std::int64_t mtime_ns(const struct stat &s) {
    return static_cast<std::int64_t>(s.st_mtim.tv_sec) * 1'000'000'000 + s.st_mtim.tv_nsec;
}

bool read_at(int fd, std::uint64_t offset, std::size_t most, std::string &into) {
    into.resize(most);
    std::size_t got = 0;
    while (got < most) {
        const ssize_t n =
            pread(fd, into.data() + got, most - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    into.resize(got);
    return true;
}

}  // namespace

std::string position_to_text(const Position &p) {
    const Json j = {
        {"file", p.file},      {"device", p.device},          {"inode", p.inode},
        {"offset", p.offset},  {"head_bytes", p.head_bytes},  {"head_hash", p.head_hash},
        {"size", p.seen_size}, {"mtime_ns", p.seen_mtime_ns}, {"older", p.older}};
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool position_from_text(const std::string &text, Position &p) {
    const Json j = Json::parse(text, nullptr, false);
    if (!j.is_object()) return false;
    const auto number = [&](const char *key, auto &into) {
        const auto it = j.find(key);
        if (it == j.end() || !it->is_number_unsigned()) return false;
        into = it->get<std::remove_reference_t<decltype(into)>>();
        return true;
    };
    const auto mtime = j.find("mtime_ns");
    const auto older = j.find("older");
    if (!number("device", p.device) || !number("inode", p.inode) || !number("offset", p.offset) ||
        !number("head_bytes", p.head_bytes) || !number("head_hash", p.head_hash) ||
        !number("size", p.seen_size) || mtime == j.end() || !mtime->is_number_integer() ||
        older == j.end() || !older->is_array() || p.head_bytes > kHeadBytes)
        return false;
    p.seen_mtime_ns = mtime->get<std::int64_t>();
    p.older.clear();
    for (const Json &pair : *older) {
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number_unsigned() ||
            !pair[1].is_number_unsigned())
            return false;
        p.older.emplace_back(pair[0].get<std::uint64_t>(), pair[1].get<std::uint64_t>());
    }
    const auto file = j.find("file");
    p.file = file != j.end() && file->is_string() ? file->get<std::string>() : "";
    return true;
}

Resume resume_in(const LogSet &set, const Position &position, std::size_t &first) {
    std::vector<Candidate> candidates;
    for (const LogFile &f : set.files) {
        Candidate c{f.generation, f.fd, {}};
        if (fstat(f.fd, &c.status) == 0) candidates.push_back(c);
    }
    const Resume resume = find_position(candidates, position);
    first = set.files.size();
    for (std::size_t i = 0; i < set.files.size(); ++i)
        if (set.files[i].generation == resume.generation) {
            first = i;
            break;
        }
    return resume;
}

LogSource::LogSource(std::string log_file, HostIdentity host)
    : log_file_(std::move(log_file)), host_(std::move(host)) {}

LogSource::Held LogSource::hold(LogFile &&file, std::uint64_t offset) const {
    Held h;
    h.file = std::move(file);
    h.offset = offset;
    return h;
}

bool LogSource::open(const std::optional<std::string> &position, std::string &error) {
    files_.clear();
    LogSet set = open_log_set(log_file_, true, 0);
    std::size_t first = 0;
    std::uint64_t offset = 0;
    if (position && !position->empty()) {
        Position p;
        if (!position_from_text(*position, p)) {
            error = "the stored position is not one this tool wrote";
            return false;
        }
        const Resume resume = resume_in(set, p, first);
        if (resume.gone)
            std::fprintf(stderr,
                         "tavikctl: ship: %s (device %llu, inode %llu) is gone or was emptied: "
                         "what it got after offset %llu was not shipped\n",
                         p.file.c_str(), static_cast<unsigned long long>(p.device),
                         static_cast<unsigned long long>(p.inode),
                         static_cast<unsigned long long>(p.offset));
        offset = resume.offset;
    }
    for (std::size_t i = first; i < set.files.size(); ++i)
        files_.push_back(hold(std::move(set.files[i]), i == first ? offset : 0));
    return true;
}

// A file emptied in place (a switch-on) is shorter than where reading stands,
// or begins with other bytes (another identity): it is read again from its
// start.
bool LogSource::emptied(Held &h) const {
    struct stat st;
    if (fstat(h.file.fd, &st) != 0) return false;
    if (static_cast<std::uint64_t>(st.st_size) < h.offset) return true;
    if (!h.file.id_settled || h.offset == 0) return false;
    return file_identity(h.file.fd, st).text != h.file.id;
}

void LogSource::add(Held &h, std::string_view text, std::uint64_t offset, Batch &batch) {
    ShipRecord r;
    // The id `log -o json` gives the same line.
    h.file.refresh_identity();
    r.id = h.file.id;
    r.id += '-';
    r.id += std::to_string(offset);
    r.offset = offset;
    std::string_view message = text;
    if (has_prefix(text)) {
        h.thread.assign(text.substr(TAVIK_LOG_PREFIX_THREAD_AT, TAVIK_LOG_PREFIX_THREAD_LENGTH));
        const std::string_view stamp_text =
            text.substr(TAVIK_LOG_PREFIX_TIME_AT, TAVIK_LOG_PREFIX_TIME_LENGTH);
        if (stamp_text != h.time_text) {
            h.time_text.assign(stamp_text);
            h.time.reset();
            if (const auto stamp = parse_log_stamp(stamp_text)) {
                h.time = clock_.time_of(newest_year(*stamp, h.file.mtime), *stamp);
                struct tm fields;
                localtime_r(&*h.time, &fields);
                h.zone = static_cast<int>(fields.tm_gmtoff);
            }
        }
        r.prefix.assign(text.substr(0, TAVIK_LOG_PREFIX_LENGTH));
        message = text.substr(TAVIK_LOG_PREFIX_LENGTH);
    }
    r.thread = h.thread;
    r.logged_at = h.time;
    r.zone_offset = h.zone;
    if (is_clean_text(message)) {
        r.message.assign(message);
    } else {
        r.message = cleaned_text(message);
        r.raw.emplace(message);
    }
    batch.records.push_back(std::move(r));
}

bool LogSource::read_lines(Held &h, Batch &batch, std::size_t most_lines, std::size_t most_bytes,
                           bool finished, std::string &error) {
    while (batch.records.size() < most_lines && batch.bytes < most_bytes) {
        if (!read_at(h.file.fd, h.offset, kChunk, buffer_)) {
            error = "cannot read " + h.file.path + ": " + std::strerror(errno);
            return false;
        }
        std::string_view rest(buffer_);
        if (rest.empty()) return true;
        const bool at_end = buffer_.size() < kChunk;  // the chunk holds the file's last byte
        bool any = false;
        while (!rest.empty() && batch.records.size() < most_lines && batch.bytes < most_bytes) {
            const std::size_t feed = rest.find('\n');
            if (feed != std::string_view::npos && feed <= kMostLine) {
                add(h, rest.substr(0, feed), h.offset, batch);
                h.offset += feed + 1;
                batch.bytes += feed + 1;
                rest.remove_prefix(feed + 1);
                any = true;
                continue;
            }
            // A line longer than a record goes in pieces; a last line not yet
            // ended waits, unless the file is done with.
            if (feed == std::string_view::npos && rest.size() < kMostLine && !(finished && at_end))
                break;
            const std::size_t piece = std::min(rest.size(), kMostLine);
            add(h, rest.substr(0, piece), h.offset, batch);
            h.offset += piece;
            batch.bytes += piece;
            rest.remove_prefix(piece);
            any = true;
        }
        if (!any) return true;  // the end of what the file holds now
        if (batch.records.size() >= most_lines || batch.bytes >= most_bytes) return false;
    }
    return false;
}

std::string LogSource::position_text(const Held &h) const {
    Position p;
    p.device = static_cast<std::uint64_t>(h.file.device);
    p.inode = static_cast<std::uint64_t>(h.file.inode);
    p.offset = h.offset;
    p.file = h.file.path;
    p.head_bytes = static_cast<std::uint32_t>(std::min<std::uint64_t>(h.offset, kHeadBytes));
    if (!head_hash(h.file.fd, p.head_bytes, p.head_hash)) p.head_bytes = 0;
    struct stat st;
    if (fstat(h.file.fd, &st) == 0) {
        p.seen_size = static_cast<std::uint64_t>(st.st_size);
        p.seen_mtime_ns = mtime_ns(st);
    }
    // The generations above the file, by their names now.
    bool above = false;
    for (int g = 0; g <= TAVIK_LOG_GENERATIONS; ++g) {
        struct stat s;
        if (stat(generation_name(log_file_, g).c_str(), &s) != 0) continue;
        const std::pair<std::uint64_t, std::uint64_t> identity{
            static_cast<std::uint64_t>(s.st_dev), static_cast<std::uint64_t>(s.st_ino)};
        if (above) p.older.push_back(identity);
        above = above || identity == std::make_pair(p.device, p.inode);
    }
    return position_to_text(p);
}

bool LogSource::next(Batch &batch, std::size_t most_lines, std::size_t most_bytes,
                     std::string &error) {
    batch = Batch{};
    for (;;) {
        if (files_.empty()) {
            LogFile file;
            if (open_log_file(log_file_, 0, file, true) != Opened::kYes) {
                batch.caught_up = true;
                return true;
            }
            files_.push_back(hold(std::move(file), 0));
        }
        Held &h = files_.front();
        struct stat st;
        if (fstat(h.file.fd, &st) == 0) h.file.mtime = st.st_mtime;
        if (emptied(h)) {
            if (!batch.records.empty()) break;  // the position says where the lines were
            h.offset = 0;
            h.file.refresh_identity(true);
            h.thread.clear();
            h.time_text.clear();
            h.time.reset();
        }
        const bool older = files_.size() > 1;
        const std::uint64_t before = h.offset;
        if (!read_lines(h, batch, most_lines, most_bytes, older || h.left, error)) {
            if (!error.empty()) return false;
            break;  // the batch is full
        }
        if (older) {
            if (!batch.records.empty()) break;  // a batch holds the lines of one file
            files_.pop_front();
            continue;
        }
        const auto now = std::chrono::steady_clock::now();
        struct stat named;
        const bool still =
            stat(log_file_.c_str(), &named) == 0 && h.file.same_file(named.st_dev, named.st_ino);
        if (still) {
            h.left = false;
            batch.caught_up = true;
            break;
        }
        if (!h.left || h.offset != before) {
            h.left = true;
            h.left_at = now;
        }
        // Renamed away but perhaps still written to: not caught up yet.
        if (now - h.left_at < kRenamedGrace || !batch.records.empty()) break;
        LogFile successor;
        if (!open_successor(log_file_, h.file.device, h.file.inode, successor)) {
            batch.caught_up = true;
            break;
        }
        files_.pop_front();
        files_.push_back(hold(std::move(successor), 0));
    }
    if (!files_.empty()) batch.position = position_text(files_.front());
    return true;
}

}  // namespace tavikctl::ship
