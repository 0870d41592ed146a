// Times of the debug log. A line's prefix says "MM-DD hh:mm:ss" and no year:
// the year comes from the file's modification time, which is when its newest
// line was written, and from the order of the lines, walking back from there
// (a month that goes up on the way back means the year before). Also the
// forms that --since and --until take.
#ifndef TAVIKCTL_CORE_TIMES_H
#define TAVIKCTL_CORE_TIMES_H

#include <compare>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace tavikctl {

// The calendar fields of a prefix's time, ordered as the calendar orders
// them within one year.
struct LogStamp {
    int month = 1, day = 1, hour = 0, minute = 0, second = 0;
    auto operator<=>(const LogStamp &) const = default;
};

// "MM-DD hh:mm:ss", each field in its range and the day one the month has in
// some year (02-29 passes, 02-30 does not); nullopt for any other text.
std::optional<LogStamp> parse_log_stamp(std::string_view text);

// The local time of stamp in year. A stamp in the hour a clock change skips
// or repeats takes the zone's offset of one side of the change.
std::time_t local_time(int year, const LogStamp &stamp);

// local_time for stamps that come in order: the zone's offset is looked up
// once for each hour of the calendar, not for each line.
class LocalClock {
  public:
    std::time_t time_of(int year, const LogStamp &stamp);

  private:
    long hour_ = -1;  // year, month, day and hour of hour_start_
    std::int64_t hour_start_ = 0;
};

// How long after its file's modification time a line may be stamped (a
// clock set back, or a line of 12-31 23:59:59 flushed in the new year): so
// no line of a file lies later than this past the file's time.
constexpr std::time_t kMostAfterFileTime = 24 * 60 * 60;

// The year of the newest line of a file last written at mtime: the latest
// that puts the stamp no more than kMostAfterFileTime after mtime.
int newest_year(const LogStamp &stamp, std::time_t mtime);

// Full times of one file's lines handed newest first.
class YearsBackward {
  public:
    explicit YearsBackward(std::time_t mtime) : mtime_(mtime) {}
    std::time_t time_of(const LogStamp &older);

  private:
    std::time_t mtime_;
    std::optional<LogStamp> later_;
    int year_ = 0;
    LocalClock clock_;
};

// Full times of lines handed oldest first, from the first line's year (which
// YearEnds gives for a file): a month that goes down means the next year.
class YearsForward {
  public:
    explicit YearsForward(int first_year) : year_(first_year) {}
    std::time_t time_of(const LogStamp &next);
    // The year the next line is taken in when its month does not go down.
    int year() const { return year_; }

  private:
    std::optional<LogStamp> earlier_;
    int year_;
    LocalClock clock_;
};

// Counts the turns of the year over a file's lines handed oldest first, so
// that the first line's year is known before any line is shown.
class YearEnds {
  public:
    void add(const LogStamp &stamp);
    // The first line's year for a file last written at mtime; nullopt when
    // no line was added.
    std::optional<int> first_year(std::time_t mtime) const;

  private:
    std::optional<LogStamp> last_;
    int ends_ = 0;
};

// A time of --since or --until, now being the time to read it from:
//   YYYY-MM-DD[ hh:mm[:ss]]   a date (at 00:00:00 without a time)
//   MM-DD hh:mm[:ss]          the latest such time not after now
//   hh:mm[:ss]                today
//   today, yesterday          at 00:00:00; now
//   -N followed by s, m, h or d   N seconds, minutes, hours or days ago
//   N UNIT ago, NUNIT ago     the same, UNIT one of s, sec, second(s), m,
//                             min, minute(s), h, hour(s), d, day(s)
//   @N                        N seconds after 1970-01-01 00:00:00 UTC
// A form with a clock may end in a zone offset, Z, +hh:mm or +hhmm (or -):
// the wall time is then read at that offset, and "today" and "the latest"
// are those of that offset. Else wall times are local, or UTC when utc.
// nullopt for any other text and for a date or time that does not exist.
std::optional<std::time_t> parse_when(std::string_view text, std::time_t now, bool utc = false);

// RFC 3339 with the local zone's offset, "2026-12-31T23:59:59+01:00", or
// in UTC, "2026-12-31T22:59:59Z".
std::string rfc3339(std::time_t t, bool utc = false);

// Makes zone the process's local zone (TZ, then tzset), for a log written in
// another zone than the reader's: a name under the zone database
// (Europe/Berlin, UTC), a POSIX TZ text (CET-1CEST,M3.5.0,M10.5.0/3), or a
// fixed offset (+01:00, -0330). False with error for a zone not known.
bool use_zone(const std::string &zone, std::string &error);

}  // namespace tavikctl

#endif
