#include "log/times.h"

#include <cstdint>
#include <cstdio>

namespace tavikctl {
namespace {

constexpr std::time_t kDaySeconds = 24 * 60 * 60;
constexpr int kAnyYear = 0;  // days_in: February as a leap year has it

bool is_leap(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int days_in(int month, int year) {
    constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && (year == kAnyYear || is_leap(year))) return 29;
    return kDays[month - 1];
}

// Reads fixed-width decimal fields and single characters off the front.
class Reader {
  public:
    explicit Reader(std::string_view text) : rest_(text) {}
    bool number(int width, int &value) {
        if (rest_.size() < static_cast<std::size_t>(width)) return false;
        value = 0;
        for (int i = 0; i < width; ++i) {
            const char c = rest_[static_cast<std::size_t>(i)];
            if (c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
        }
        rest_.remove_prefix(static_cast<std::size_t>(width));
        return true;
    }
    bool literal(char c) {
        if (rest_.empty() || rest_[0] != c) return false;
        rest_.remove_prefix(1);
        return true;
    }
    bool done() const { return rest_.empty(); }

  private:
    std::string_view rest_;
};

bool clock_in_range(const LogStamp &s) {
    return s.hour <= 23 && s.minute <= 59 && s.second <= 59;
}

// "hh:mm" with an optional ":ss", to the end of the text.
bool read_clock(Reader &in, LogStamp &s) {
    s.second = 0;
    if (!in.number(2, s.hour) || !in.literal(':') || !in.number(2, s.minute)) return false;
    if (in.literal(':') && !in.number(2, s.second)) return false;
    return in.done() && clock_in_range(s);
}

bool read_month_day(Reader &in, LogStamp &s, int year) {
    return in.number(2, s.month) && in.literal('-') && in.number(2, s.day) && s.month >= 1 &&
           s.month <= 12 && s.day >= 1 && s.day <= days_in(s.month, year);
}

std::tm local_fields(std::time_t t) {
    std::tm fields{};
    localtime_r(&t, &fields);
    return fields;
}

// Midnight of the day of now, days later (negative: earlier).
std::time_t midnight(std::time_t now, int days) {
    std::tm fields = local_fields(now);
    fields.tm_mday += days;
    fields.tm_hour = fields.tm_min = fields.tm_sec = 0;
    fields.tm_isdst = -1;
    return std::mktime(&fields);
}

std::optional<std::time_t> relative(std::string_view text, std::time_t now) {
    // Nine digits at most: far beyond any log, far from overflow.
    if (text.size() < 3 || text.size() > 11 || text[0] != '-') return std::nullopt;
    std::int64_t count = 0;
    for (const char c : text.substr(1, text.size() - 2)) {
        if (c < '0' || c > '9') return std::nullopt;
        count = count * 10 + (c - '0');
    }
    std::int64_t unit = 0;
    switch (text.back()) {
        case 's':
            unit = 1;
            break;
        case 'm':
            unit = 60;
            break;
        case 'h':
            unit = 60 * 60;
            break;
        case 'd':
            unit = kDaySeconds;
            break;
        default:
            return std::nullopt;
    }
    return static_cast<std::time_t>(static_cast<std::int64_t>(now) - count * unit);
}

// Days from 1970-01-01 to the date (proleptic Gregorian calendar).
std::int64_t days_from_epoch(int year, int month, int day) {
    const int y = year - (month <= 2 ? 1 : 0);
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int year_of_era = y - era * 400;
    const int day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return static_cast<std::int64_t>(era) * 146097 + day_of_era - 719468;
}

// The stamp's fields counted as if the zone were UTC.
std::int64_t wall_seconds(int year, const LogStamp &s) {
    return days_from_epoch(year, s.month, s.day) * kDaySeconds + s.hour * 3600 + s.minute * 60 +
           s.second;
}

// The zone's offset from UTC at the local wall time: the offset at the
// instant the wall time would be in UTC, corrected once by the offset there.
// (mktime would do as well, but it looks at the zone's file on every call.)
long zone_offset(std::int64_t wall) {
    const auto offset_at = [](std::int64_t t) {
        const auto instant = static_cast<std::time_t>(t);
        return local_fields(instant).tm_gmtoff;
    };
    return offset_at(wall - offset_at(wall));
}

}  // namespace

std::optional<LogStamp> parse_log_stamp(std::string_view text) {
    // Read for every line of a window: fixed places, no Reader.
    if (text.size() != 14 || text[2] != '-' || text[5] != ' ' || text[8] != ':' || text[11] != ':')
        return std::nullopt;
    bool digits = true;
    const auto field = [&](std::size_t at) {
        const unsigned high = static_cast<unsigned char>(text[at]) - '0';
        const unsigned low = static_cast<unsigned char>(text[at + 1]) - '0';
        digits = digits && high <= 9 && low <= 9;
        return static_cast<int>(high * 10 + low);
    };
    const LogStamp s{field(0), field(3), field(6), field(9), field(12)};
    if (!digits || s.month < 1 || s.month > 12 || s.day < 1 || s.day > days_in(s.month, kAnyYear) ||
        !clock_in_range(s))
        return std::nullopt;
    return s;
}

std::time_t local_time(int year, const LogStamp &stamp) {
    const std::int64_t wall = wall_seconds(year, stamp);
    return static_cast<std::time_t>(wall - zone_offset(wall));
}

std::time_t LocalClock::time_of(int year, const LogStamp &stamp) {
    const long hour =
        ((static_cast<long>(year) * 13 + stamp.month) * 32 + stamp.day) * 24 + stamp.hour;
    const int into_hour = stamp.minute * 60 + stamp.second;
    if (hour != hour_) {
        hour_ = hour;
        const std::int64_t wall = wall_seconds(year, stamp);
        hour_start_ = wall - zone_offset(wall) - into_hour;
    }
    return static_cast<std::time_t>(hour_start_ + into_hour);
}

int newest_year(const LogStamp &stamp, std::time_t mtime) {
    int year = local_fields(mtime).tm_year + 1900 + 1;
    while (local_time(year, stamp) > mtime + kMostAfterFileTime) --year;
    return year;
}

std::time_t YearsBackward::time_of(const LogStamp &older) {
    if (!later_)
        year_ = newest_year(older, mtime_);
    else if (older.month > later_->month)
        --year_;
    later_ = older;
    return clock_.time_of(year_, older);
}

std::time_t YearsForward::time_of(const LogStamp &next) {
    if (earlier_ && next.month < earlier_->month) ++year_;
    earlier_ = next;
    return clock_.time_of(year_, next);
}

void YearEnds::add(const LogStamp &stamp) {
    if (last_ && stamp.month < last_->month) ++ends_;
    last_ = stamp;
}

std::optional<int> YearEnds::first_year(std::time_t mtime) const {
    if (!last_) return std::nullopt;
    return newest_year(*last_, mtime) - ends_;
}

std::optional<std::time_t> parse_when(std::string_view text, std::time_t now) {
    if (text == "now") return now;
    if (text == "today") return midnight(now, 0);
    if (text == "yesterday") return midnight(now, -1);
    if (!text.empty() && text[0] == '-') return relative(text, now);

    LogStamp s;
    if (text.size() <= 8) {  // hh:mm[:ss], today
        Reader in(text);
        if (!read_clock(in, s)) return std::nullopt;
        const std::tm today = local_fields(now);
        s.month = today.tm_mon + 1;
        s.day = today.tm_mday;
        return local_time(today.tm_year + 1900, s);
    }
    Reader in(text);
    int year = 0;
    Reader dated = in;
    if (dated.number(4, year) && dated.literal('-')) {  // YYYY-MM-DD[ hh:mm[:ss]]
        if (!read_month_day(dated, s, year)) return std::nullopt;
        s.hour = s.minute = s.second = 0;
        if (!dated.done() && !((dated.literal(' ') || dated.literal('T')) && read_clock(dated, s)))
            return std::nullopt;
        return local_time(year, s);
    }
    // MM-DD hh:mm[:ss]: this year's, else the latest year before it that has
    // the day (02-29 only in a leap year).
    if (!read_month_day(in, s, kAnyYear) || !in.literal(' ') || !read_clock(in, s))
        return std::nullopt;
    for (year = local_fields(now).tm_year + 1900;; --year)
        if (s.day <= days_in(s.month, year) && local_time(year, s) <= now)
            return local_time(year, s);
}

std::string rfc3339(std::time_t t) {
    const std::tm f = local_fields(t);
    const long offset = f.tm_gmtoff / 60;
    const long magnitude = offset < 0 ? -offset : offset;
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", f.tm_year + 1900,
                  f.tm_mon + 1, f.tm_mday, f.tm_hour, f.tm_min, f.tm_sec, offset < 0 ? '-' : '+',
                  magnitude / 60, magnitude % 60);
    return text;
}

}  // namespace tavikctl
