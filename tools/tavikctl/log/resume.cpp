#include "log/resume.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/cursor.h"
#include "core/report.h"
#include "log/gap.h"

namespace tavikctl {

int resume_from_cursor(Reader &reader, const std::string &cursor, LogSet &set,
                       std::uint64_t &offset, bool &mid_line, bool &loaded) {
    mid_line = false;
    Position position;
    std::string error;
    const CursorLoad load = load_cursor(cursor, position, error);
    loaded = load == CursorLoad::kLoaded;
    if (load == CursorLoad::kBad)
        return report(kEnvironment, "log: cursor %s: %s", cursor.c_str(), error.c_str());
    if (!loaded) return kAnswered;
    std::size_t first = 0;
    const Resume resume = find_in_set(set, position, first);
    if (resume.gone) {
        // What it held past the offset when the cursor was written is known
        // lost. A cursor at its end lost nothing that is known: said once,
        // for people.
        const std::string what = "the cursor's file " + position.file + " (device " +
                                 std::to_string(position.device) + ", inode " +
                                 std::to_string(position.inode) + ") is gone or was emptied";
        if (position.seen_size > position.offset) {
            const std::uint64_t lost = position.seen_size - position.offset;
            tell_gap(reader, {position.file, std::string(), position.offset, lost,
                              what + ": " + std::to_string(lost) + " bytes after offset " +
                                  std::to_string(position.offset) + " could not be read"});
        } else {
            report(kAnswered, "log: %s; it had been read to its end", what.c_str());
        }
    }
    set.files.erase(set.files.begin(), set.files.begin() + static_cast<std::ptrdiff_t>(first));
    offset = resume.offset;
    if (!resume.gone && offset > 0 && !set.files.empty()) {
        char before = '\n';
        if (pread(set.files.front().fd, &before, 1, static_cast<off_t>(offset - 1)) == 1 &&
            before != '\n') {
            mid_line = true;
            report(kAnswered,
                   "log: cursor %s: offset %llu of %s is inside a line; going on at the next "
                   "line start",
                   cursor.c_str(), static_cast<unsigned long long>(offset),
                   set.files.front().path.c_str());
        }
    }
    return kAnswered;
}

}  // namespace tavikctl
