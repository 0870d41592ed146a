#include "core/times.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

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

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The zone that --since and --until read wall times in: the local one, or a
// fixed offset from UTC.
class WallZone {
  public:
    static WallZone local() { return WallZone(std::nullopt); }
    static WallZone fixed(long east) { return WallZone(east); }
    std::tm fields(std::time_t t) const {
        if (!east_) return local_fields(t);
        std::tm f{};
        const std::time_t shifted = t + static_cast<std::time_t>(*east_);
        gmtime_r(&shifted, &f);
        return f;
    }
    std::time_t time_of(int year, const LogStamp &s) const {
        if (!east_) return local_time(year, s);
        return static_cast<std::time_t>(wall_seconds(year, s) - *east_);
    }

  private:
    explicit WallZone(std::optional<long> east) : east_(east) {}
    std::optional<long> east_;  // seconds east of UTC
};

// 00:00:00 of the day t falls on.
std::time_t midnight(std::time_t t, const WallZone &zone) {
    const std::tm f = zone.fields(t);
    return zone.time_of(f.tm_year + 1900, {f.tm_mon + 1, f.tm_mday, 0, 0, 0});
}

struct Unit {
    std::string_view name;
    std::int64_t seconds;
};
constexpr Unit kUnits[] = {
    {"s", 1},        {"sec", 1},         {"secs", 1},          {"second", 1},
    {"seconds", 1},  {"m", 60},          {"min", 60},          {"mins", 60},
    {"minute", 60},  {"minutes", 60},    {"h", 3600},          {"hour", 3600},
    {"hours", 3600}, {"d", kDaySeconds}, {"day", kDaySeconds}, {"days", kDaySeconds}};

// "N" and a unit, a blank between them where blank allows; in seconds.
std::optional<std::int64_t> span(std::string_view text, bool blank) {
    std::size_t digits = 0;
    std::int64_t count = 0;
    // Nine digits at most: far beyond any log, far from overflow.
    for (; digits < text.size() && is_digit(text[digits]); ++digits)
        count = count * 10 + (text[digits] - '0');
    if (digits == 0 || digits > 9) return std::nullopt;
    std::string_view unit = text.substr(digits);
    if (blank && !unit.empty() && unit[0] == ' ') unit.remove_prefix(1);
    for (const Unit &u : kUnits)
        if (u.name == unit) return count * u.seconds;
    return std::nullopt;
}

std::time_t before(std::time_t now, std::int64_t seconds) {
    const std::int64_t t = static_cast<std::int64_t>(now) - seconds;
    constexpr std::int64_t kEarliest = std::numeric_limits<std::time_t>::min();
    return static_cast<std::time_t>(t < kEarliest ? kEarliest : t);
}

// "@N": seconds since the epoch.
std::optional<std::time_t> epoch(std::string_view digits) {
    if (digits.empty() || digits.size() > 12) return std::nullopt;
    std::int64_t seconds = 0;
    for (const char c : digits) {
        if (!is_digit(c)) return std::nullopt;
        seconds = seconds * 10 + (c - '0');
    }
    if (seconds > std::numeric_limits<std::time_t>::max()) return std::nullopt;
    return static_cast<std::time_t>(seconds);
}

// "hh:mm" or "hhmm" after a sign; seconds east of UTC.
std::optional<long> fixed_offset(std::string_view text) {
    if (text.size() < 5 || (text[0] != '+' && text[0] != '-')) return std::nullopt;
    Reader in(text.substr(1));
    int hours = 0, minutes = 0;
    if (!in.number(2, hours) || (text.size() == 6 && !in.literal(':')) || !in.number(2, minutes) ||
        !in.done() || hours > 23 || minutes > 59)
        return std::nullopt;
    const long east = hours * 3600L + minutes * 60L;
    return text[0] == '-' ? -east : east;
}

// A zone offset at the end of text, right after a clock's digit: Z, or
// +hh:mm, +hhmm and the same with -. Takes it off text.
std::optional<long> split_offset(std::string_view &text) {
    const auto digit_before = [&](std::size_t width) {
        return text.size() > width && is_digit(text[text.size() - width - 1]);
    };
    if (!text.empty() && text.back() == 'Z' && digit_before(1)) {
        text.remove_suffix(1);
        return 0;
    }
    for (const std::size_t width : {6, 5}) {
        if (!digit_before(width)) continue;
        if (const auto east = fixed_offset(text.substr(text.size() - width))) {
            text.remove_suffix(width);
            return east;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::time_t> parse_when(std::string_view text, std::time_t now, bool utc) {
    if (text == "now") return now;
    if (!text.empty() && text[0] == '@') return epoch(text.substr(1));
    if (!text.empty() && text[0] == '-') {
        const auto seconds = span(text.substr(1), false);
        if (!seconds) return std::nullopt;
        return before(now, *seconds);
    }
    constexpr std::string_view kAgo = " ago";
    if (text.size() > kAgo.size() && text.substr(text.size() - kAgo.size()) == kAgo) {
        const auto seconds = span(text.substr(0, text.size() - kAgo.size()), true);
        if (!seconds) return std::nullopt;
        return before(now, *seconds);
    }
    const std::optional<long> offset = split_offset(text);
    const WallZone zone = offset ? WallZone::fixed(*offset)
                          : utc  ? WallZone::fixed(0)
                                 : WallZone::local();
    if (text == "today") return midnight(now, zone);
    if (text == "yesterday")  // midnight, and half a day before it
        return midnight(midnight(now, zone) - kDaySeconds / 2, zone);

    LogStamp s;
    if (text.size() <= 8) {  // hh:mm[:ss], today
        Reader in(text);
        if (!read_clock(in, s)) return std::nullopt;
        const std::tm today = zone.fields(now);
        s.month = today.tm_mon + 1;
        s.day = today.tm_mday;
        return zone.time_of(today.tm_year + 1900, s);
    }
    Reader in(text);
    int year = 0;
    Reader dated = in;
    if (dated.number(4, year) && dated.literal('-')) {  // YYYY-MM-DD[ hh:mm[:ss]]
        if (!read_month_day(dated, s, year)) return std::nullopt;
        s.hour = s.minute = s.second = 0;
        if (dated.done() && offset) return std::nullopt;  // an offset goes with a clock
        if (!dated.done() && !((dated.literal(' ') || dated.literal('T')) && read_clock(dated, s)))
            return std::nullopt;
        return zone.time_of(year, s);
    }
    // MM-DD hh:mm[:ss]: this year's, else the latest year before it that has
    // the day (02-29 only in a leap year).
    if (!read_month_day(in, s, kAnyYear) || !in.literal(' ') || !read_clock(in, s))
        return std::nullopt;
    for (year = zone.fields(now).tm_year + 1900;; --year)
        if (s.day <= days_in(s.month, year) && zone.time_of(year, s) <= now)
            return zone.time_of(year, s);
}

std::string rfc3339(std::time_t t, bool utc) {
    std::tm f{};
    if (utc)
        gmtime_r(&t, &f);
    else
        f = local_fields(t);
    const long offset = f.tm_gmtoff / 60;
    const long magnitude = offset < 0 ? -offset : offset;
    char text[96];
    const int length =
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", f.tm_year + 1900,
                      f.tm_mon + 1, f.tm_mday, f.tm_hour, f.tm_min, f.tm_sec);
    if (utc) return std::string(text, static_cast<std::size_t>(length)) + "Z";
    std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length), "%c%02ld:%02ld",
                  offset < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
    return text;
}

namespace {

// A zone's name in the zone database, as the C library looks for it.
bool in_zone_database(std::string name) {
    if (!name.empty() && name[0] == ':') name.erase(0, 1);
    if (name.empty() || name.find("..") != std::string::npos) return false;
    const char *folder = std::getenv("TZDIR");
    const std::string path =
        name[0] == '/'
            ? name
            : std::string(folder != nullptr && folder[0] != '\0' ? folder : "/usr/share/zoneinfo") +
                  "/" + name;
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The shape of a POSIX TZ text: a name of three letters or more (or <...>),
// then an offset. The C library takes anything else as UTC without a word.
bool is_posix_zone(std::string_view zone) {
    std::size_t i = 0;
    if (!zone.empty() && zone[0] == '<') {
        i = zone.find('>');
        if (i == std::string_view::npos || i < 4) return false;
        ++i;
    } else {
        while (i < zone.size() &&
               ((zone[i] >= 'A' && zone[i] <= 'Z') || (zone[i] >= 'a' && zone[i] <= 'z')))
            ++i;
        if (i < 3) return false;
    }
    if (i < zone.size() && (zone[i] == '+' || zone[i] == '-')) ++i;
    return i < zone.size() && is_digit(zone[i]);
}

}  // namespace

bool use_zone(const std::string &zone, std::string &error) {
    std::string tz = zone;
    if (zone == "UTC" || zone == "GMT" || zone == "Z") {
        tz = "UTC0";
    } else if (const auto east = fixed_offset(zone)) {
        // POSIX counts west: +01:00 is "<+0100>-01:00".
        const long magnitude = *east < 0 ? -*east : *east;
        char text[64];
        std::snprintf(text, sizeof text, "<%c%02ld%02ld>%c%02ld:%02ld", *east < 0 ? '-' : '+',
                      magnitude / 3600, magnitude / 60 % 60, *east < 0 ? '+' : '-',
                      magnitude / 3600, magnitude / 60 % 60);
        tz = text;
    } else if (!in_zone_database(zone) && !is_posix_zone(zone)) {
        error =
            "--zone takes a zone such as Europe/Berlin, UTC, +01:00 or "
            "CET-1CEST,M3.5.0,M10.5.0/3, not '" +
            zone + "'";
        return false;
    }
    if (setenv("TZ", tz.c_str(), 1) != 0) {
        error = "--zone: cannot set TZ";
        return false;
    }
    tzset();
    return true;
}

}  // namespace tavikctl
