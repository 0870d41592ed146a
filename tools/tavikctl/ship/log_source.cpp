#include "ship/log_source.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/prefix.h"
#include "kro_sm_tavik.h"
#include "ship/text.h"

namespace tavikctl::ship {
namespace {

constexpr std::uint32_t kHeadBytes = 1024;  // as the cursor's head

}  // namespace

LogSource::LogSource(std::string log_file, HostIdentity host)
    : log_file_(std::move(log_file)), host_(std::move(host)) {}

LogSource::~LogSource() = default;

bool LogSource::open(const std::optional<std::string> &position, std::string &error) {
    engine_.reset();
    gaps_.clear();
    pieces_ = 0;
    // Watched before the files are opened: no file made after goes unseen.
    watch_ = std::make_unique<FolderWatch>(log_file_);
    LogSet set = open_log_set(log_file_, true, 0, true);
    watch_->forget();
    std::size_t first = 0;
    std::uint64_t offset = 0;
    if (position && !position->empty()) {
        Position p;
        if (!parse_position(*position, p)) {
            error = "the stored position is not one this tool wrote";
            return false;
        }
        const Resume resume = find_in_set(set, p, first);
        // A position at the end of its file lost nothing known when the file
        // was then emptied or removed; past it, what the file then held was
        // not shipped.
        if (resume.gone && p.seen_size > p.offset) {
            const std::uint64_t lost = p.seen_size - p.offset;
            std::fprintf(stderr,
                         "tavikctl: ship: %s (device %llu, inode %llu) is gone or was emptied: "
                         "%llu bytes it held after offset %llu were not shipped\n",
                         p.file.c_str(), static_cast<unsigned long long>(p.device),
                         static_cast<unsigned long long>(p.inode),
                         static_cast<unsigned long long>(lost),
                         static_cast<unsigned long long>(p.offset));
            gaps_.push_back({0, std::string(), p.offset, lost,
                             p.file + " was gone or emptied before it was shipped to its end",
                             std::time(nullptr)});
        }
        offset = resume.offset;
    }
    std::vector<KnownFile> known;
    for (std::size_t i = 0; i < std::min(first, set.files.size()); ++i)
        known.push_back({set.files[i].device, set.files[i].inode, set.files[i].id});
    engine_ = std::make_unique<FollowEngine>(log_file_, true, *watch_, std::move(known),
                                             FileOrder::kOneAtATime);
    for (std::size_t i = first; i < set.files.size(); ++i) {
        ForwardCursor cursor;
        if (i == first) cursor.rewind(offset);
        engine_->hold(std::move(set.files[i]), std::move(cursor));
    }
    return true;
}

bool LogSource::read(HeldFile &held) {
    // A batch holds the lines of one file: its position names that file.
    if (batch_has_file_ && !held.file.same_file(batch_device_, batch_inode_)) return false;
    bool full = false;
    std::uint64_t stop_at = 0;
    const auto take = [&](std::string_view text, std::uint64_t offset, bool fed) {
        if (full) return;
        add(held, text, offset, fed);
        if (batch_->records.size() >= most_lines_ || batch_->bytes >= most_bytes_) {
            full = true;
            stop_at = offset + text.size() + (fed ? 1 : 0);
        }
    };
    // At least enough for a line's longest piece to form.
    const std::uint64_t most = std::max<std::uint64_t>(
        most_bytes_ - std::min<std::uint64_t>(most_bytes_, batch_->bytes), kMostLine + kReadChunk);
    if (!held.cursor.read(held.file.fd, take, most)) {
        error_ = "cannot read " + held.file.path + ": " + std::strerror(errno);
        return false;
    }
    if (full) {
        held.cursor.rewind(stop_at);  // the rest of the read comes in the next batch
        return false;
    }
    return batch_->records.size() < most_lines_ && batch_->bytes < most_bytes_;
}

void LogSource::end_piece(HeldFile &held) {
    held.cursor.end([&](std::string_view text, std::uint64_t offset, bool fed) {
        add(held, text, offset, fed);
    });
}

void LogSource::gap(const FollowGap &g) {
    // Told to people as well as to the sink.
    std::fprintf(stderr, "tavikctl: ship: %s: %s\n", g.file.c_str(), g.why.c_str());
    gaps_.push_back({batch_ != nullptr ? batch_->records.size() : 0, g.id, g.offset.value_or(0),
                     g.lost_bytes, g.why, std::time(nullptr)});
}

void LogSource::begun_again(const HeldFile &held, std::uint64_t lost) {
    // Emptied after all it held was read: nothing known lost.
    if (lost == 0) return;
    gap({held.file.path, held.file.id, held.cursor.line_start, lost,
         "emptied before " + std::to_string(lost) + " bytes of it were shipped"});
}

void LogSource::add(HeldFile &held, std::string_view text, std::uint64_t offset, bool fed) {
    Batch &batch = *batch_;
    batch_has_file_ = true;
    batch_device_ = held.file.device;
    batch_inode_ = held.file.inode;
    batch.bytes += text.size() + (fed ? 1 : 0);
    ShipRecord r;
    // The id `log -o json` gives the same line.
    held.file.refresh_identity();
    r.id = held.file.id;
    r.id += '-';
    r.id += std::to_string(offset);
    r.offset = offset;
    // A piece of a long line, or the last piece that its line feed ends.
    const bool continues =
        pieces_ > 0 && held.file.same_file(piece_device_, piece_inode_) && offset == piece_next_;
    if (!continues) pieces_ = 0;
    if (continues || !fed) {
        if (pieces_ == 0) piece_line_ = offset;
        r.piece = ++pieces_;
        r.line_offset = piece_line_;
        r.last_piece = fed;
    }
    if (fed) {
        pieces_ = 0;
    } else {
        piece_device_ = held.file.device;
        piece_inode_ = held.file.inode;
        piece_next_ = offset + text.size();
    }
    // A line's year: the newest that puts it no later than its file's time.
    const bool prefixed = take_prefix(
        held.reading, text, [&](std::string_view time_text) -> std::optional<std::time_t> {
            const auto stamp = parse_log_stamp(time_text);
            if (!stamp) return std::nullopt;
            return clock_.time_of(newest_year(*stamp, held.file.mtime), *stamp);
        });
    const PrefixFacts &prefix = held.reading.prefix;
    const std::string_view message = prefixed ? text.substr(TAVIK_LOG_PREFIX_LENGTH) : text;
    if (prefixed) r.prefix.assign(text.substr(0, TAVIK_LOG_PREFIX_LENGTH));
    r.thread = prefix.thread;
    r.logged_at = prefix.time;
    if (prefix.time && (*prefix.time != zone_time_ || zone_time_ == 0)) {
        struct tm fields;
        localtime_r(&*prefix.time, &fields);
        zone_ = static_cast<int>(fields.tm_gmtoff);
        zone_time_ = *prefix.time;
    }
    r.zone_offset = prefix.time ? zone_ : 0;
    if (is_clean_text(message)) {
        r.message.assign(message);
    } else {
        r.message = cleaned_text(message);
        r.raw.emplace(message);
    }
    batch.records.push_back(std::move(r));
}

std::string LogSource::position_of(const HeldFile &held) const {
    Position p;
    p.device = static_cast<std::uint64_t>(held.file.device);
    p.inode = static_cast<std::uint64_t>(held.file.inode);
    // A line not yet ended is read again from its start.
    p.offset = held.cursor.line_start;
    p.file = held.file.path;
    p.head_bytes = static_cast<std::uint32_t>(std::min<std::uint64_t>(p.offset, kHeadBytes));
    if (!head_hash(held.file.fd, p.head_bytes, p.head_hash)) p.head_bytes = 0;
    complete_position(held.file.fd, log_file_, p);
    return position_text(p);
}

bool LogSource::next(Batch &batch, std::size_t most_lines, std::size_t most_bytes,
                     std::string &error) {
    batch = Batch{};
    if (!engine_) {
        error = "the source was not opened";
        return false;
    }
    batch_ = &batch;
    most_lines_ = std::max<std::size_t>(most_lines, 1);
    most_bytes_ = std::max<std::size_t>(most_bytes, 1);
    batch_has_file_ = false;
    batch.gaps = std::move(gaps_);
    gaps_.clear();
    for (ShipGap &g : batch.gaps) g.before = 0;
    error_.clear();
    const bool caught_up = engine_->look(*this);
    // Gaps told while the batch was cut are in it, at their places.
    for (ShipGap &g : gaps_) batch.gaps.push_back(std::move(g));
    gaps_.clear();
    batch_ = nullptr;
    if (!error_.empty()) {
        error = error_;
        return false;
    }
    batch.caught_up = caught_up;
    if (const HeldFile *front = engine_->front();
        front != nullptr && (!batch.records.empty() || !batch.gaps.empty()))
        batch.position = position_of(*front);
    return true;
}

}  // namespace tavikctl::ship
