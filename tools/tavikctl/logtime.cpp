#include "logtime.h"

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

}  // namespace

std::optional<LogStamp> parse_log_stamp(std::string_view text) {
    Reader in(text);
    LogStamp s;
    if (!read_month_day(in, s, kAnyYear) || !in.literal(' ') || !in.number(2, s.hour) ||
        !in.literal(':') || !in.number(2, s.minute) || !in.literal(':') ||
        !in.number(2, s.second) || !in.done() || !clock_in_range(s))
        return std::nullopt;
    return s;
}

std::time_t local_time(int year, const LogStamp &stamp) {
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = stamp.month - 1;
    fields.tm_mday = stamp.day;
    fields.tm_hour = stamp.hour;
    fields.tm_min = stamp.minute;
    fields.tm_sec = stamp.second;
    fields.tm_isdst = -1;
    return std::mktime(&fields);
}

int newest_year(const LogStamp &stamp, std::time_t mtime) {
    int year = local_fields(mtime).tm_year + 1900 + 1;
    while (local_time(year, stamp) > mtime + kDaySeconds) --year;
    return year;
}

std::time_t YearsBackward::time_of(const LogStamp &older) {
    if (!later_)
        year_ = newest_year(older, mtime_);
    else if (older.month > later_->month)
        --year_;
    later_ = older;
    return local_time(year_, older);
}

std::time_t YearsForward::time_of(const LogStamp &next) {
    if (earlier_ && next.month < earlier_->month) ++year_;
    earlier_ = next;
    return local_time(year_, next);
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
