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
    std::vector<Candidate> candidates;
    for (const LogFile &file : set.files) {
        Candidate c{file.generation, file.fd, {}};
        if (fstat(file.fd, &c.status) == 0) candidates.push_back(c);
    }
    const Resume resume = find_position(candidates, position);
    if (resume.gone) {
        // What it held past the offset when the cursor was written is known
        // lost; what came after that, if anything, is not known.
        Gap gap{position.file, std::string(), position.offset, std::nullopt,
                "the cursor's file (device " + std::to_string(position.device) + ", inode " +
                    std::to_string(position.inode) +
                    ") is gone or was emptied: what it got after offset " +
                    std::to_string(position.offset) + " could not be read"};
        if (position.seen_size > position.offset)
            gap.lost_bytes = position.seen_size - position.offset;
        tell_gap(reader, gap);
    }
    auto first = set.files.begin();
    while (first != set.files.end() && first->generation > resume.generation) ++first;
    set.files.erase(set.files.begin(), first);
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
