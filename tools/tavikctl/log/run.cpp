// Choosing what to read: the files of the target, where a cursor resumes,
// the last N lines or all, then the follow.
#include "log/run.h"

#include <memory>
#include <optional>
#include <vector>

#include "core/report.h"
#include "log/follow.h"
#include "log/history.h"
#include "log/record_print.h"
#include "log/resume.h"

namespace tavikctl {

int run_log(const LogRequest &request, const LogTarget &target) {
    if (request.follow) {
        const sigset_t ending = follow_endings();
        sigprocmask(SIG_BLOCK, &ending, nullptr);
    }
    std::optional<FolderWatch> watch;
    if (request.follow) watch.emplace(target.log_file);
    LogSet set = open_log_set(target.log_file, target.whole_set, target.generation);
    if (watch) watch->forget();
    // What the history reads or passes over is not new to the follow.
    std::vector<KnownFile> known;
    for (const LogFile &file : set.files) known.push_back({file.device, file.inode, file.id});
    CursorLock lock;
    if (request.cursor) {
        bool busy = false;
        std::string error;
        if (!lock.take(*request.cursor, busy, error))
            return busy ? report(kEnvironment, "log: cursor %s is in use by another reader",
                                 request.cursor->c_str())
                        : report(kEnvironment, "log: cannot write the cursor %s: %s",
                                 request.cursor->c_str(), error.c_str());
    }
    std::unique_ptr<CursorKeeper> keeper;
    if (request.cursor)
        keeper = std::make_unique<CursorKeeper>(*request.cursor,
                                                target.whole_set ? target.log_file : "");
    Stats stats;
    Reader reader(request, keeper.get(), request.stats ? &stats : nullptr);
    bool loaded = false;  // a position: it says where to begin, not -n
    if (request.cursor) {
        std::uint64_t offset = 0;
        bool mid_line = false;
        const bool had_files = !set.files.empty();
        if (const int code =
                resume_from_cursor(reader, *request.cursor, set, offset, mid_line, loaded);
            code != kAnswered)
            return code;
        if (had_files && set.files.empty()) {
            // Nothing after the position yet: the follow begins with the log file.
            set = open_log_set(target.log_file, false, 0);
            offset = set.files.empty() ? 0 : set.files.back().size;
        }
        reader.start_at(offset, mid_line);
    }
    const std::optional<std::uint64_t> lines = loaded ? std::nullopt : request.lines;
    Followed followed;
    // Only the log file itself goes on growing.
    Followed *to_follow = nullptr;
    if (request.follow && (set.files.empty() || set.files.back().path == target.log_file))
        to_follow = &followed;
    int code = lines ? history_backward(reader, set, to_follow, *lines)
                     : history_forward(reader, set, to_follow);
    if (lines && keeper && (to_follow != nullptr ? followed.file.is_open() : !set.files.empty())) {
        // The last lines were shown newest last: the position is the set's end.
        const LogFile &newest = to_follow != nullptr ? followed.file : set.files.back();
        keeper->advance(newest.fd, newest.device, newest.inode,
                        to_follow != nullptr ? followed.cursor.offset : newest.size, newest.path);
    }
    if (set.unreadable > 0) code = kEnvironment;
    if (request.stats && (!set.files.empty() || code != kAnswered)) stats.print(request.json);
    if (request.follow) {
        if (const int ended = follow(reader, followed, target, *watch, known); ended != kAnswered)
            return ended;
        if (code != kAnswered) return code;
        return reader.flagged() > 0 ? kNoAnswer : kAnswered;
    }
    if (code != kAnswered) return code;
    if (!reader.save_cursor(code)) return code;
    if (set.files.empty())
        return report(kNoLogFiles, "log: no log files in %s", target.shown.c_str());
    if (reader.shown() > 0 && reader.flagged() == 0) return kAnswered;
    if (reader.flagged() == 0)
        report(kNoAnswer, "log: no line matched in %s", target.shown.c_str());
    return kNoAnswer;
}

}  // namespace tavikctl
