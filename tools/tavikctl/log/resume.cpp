#include "log/resume.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include "log/cursor.h"
#include "report.h"

namespace tavikctl {

int resume_from_cursor(const std::string &cursor, LogSet &set, std::uint64_t &offset,
                       bool &loaded) {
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
        // What the file held beyond the position when the cursor was written;
        // after that nothing is known (a whole generation may have gone by).
        const std::uint64_t known =
            position.seen_size > position.offset ? position.seen_size - position.offset : 0;
        const std::string how_much =
            known > 0 ? std::to_string(known) + " bytes of it known when the cursor was written"
                      : "how much is unknown";
        report(kAnswered,
               "log: cursor %s: %s (device %llu, inode %llu) is gone or was emptied: what it "
               "got after offset %llu could not be read (%s)",
               cursor.c_str(), position.file.c_str(),
               static_cast<unsigned long long>(position.device),
               static_cast<unsigned long long>(position.inode),
               static_cast<unsigned long long>(position.offset), how_much.c_str());
    }
    auto first = set.files.begin();
    while (first != set.files.end() && first->generation > resume.generation) ++first;
    set.files.erase(set.files.begin(), first);
    offset = resume.offset;
    return kAnswered;
}

}  // namespace tavikctl
