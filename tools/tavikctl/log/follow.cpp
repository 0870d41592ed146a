// A file that leaves the log file's name is read to its end, then the one
// written after it, found by where the first one went, so that rotations in
// quick succession skip no file.
#include "log/follow.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "log/output.h"
#include "paths.h"
#include "report.h"

namespace tavikctl {
namespace {

constexpr int kWatchedMs = 1000;  // a re-check even when inotify stays silent
constexpr int kPolledMs = 200;    // without inotify

}  // namespace

sigset_t follow_endings() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

int follow(Reader &reader, Followed &f, const std::string &log_file) {
    const sigset_t ending = follow_endings();
    const int signals = signalfd(-1, &ending, SFD_CLOEXEC);
    if (signals < 0)
        return report(kEnvironment, "log: cannot wait for signals: %s", std::strerror(errno));
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch >= 0 &&
        inotify_add_watch(watch, folder_of(log_file).c_str(),
                          IN_MODIFY | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                              IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF) < 0) {
        close(watch);
        watch = -1;  // polled instead
    }
    const auto take = [&](std::string_view text, std::uint64_t offset, bool fed) {
        reader.line(f.file, f.reading, text, offset, fed, nullptr);
    };
    const auto begin_file = [&](LogFile &&next) {
        f.file = std::move(next);
        f.cursor.restart();
        f.reading = FileReading{};
        f.finished = false;
    };
    pollfd waits[2] = {{signals, POLLIN, 0}, {watch, POLLIN, 0}};
    int code = kAnswered;
    bool again = false;  // a file was just begun: read it before waiting
    CursorKeeper *keeper = reader.keeper();
    for (;;) {
        if (!standard_output().flush()) {
            code =
                report(kEnvironment, "cannot write to standard output: %s", std::strerror(errno));
            break;
        }
        if (keeper != nullptr && keeper->due() && !reader.save_cursor(code)) break;
        poll(waits, watch >= 0 ? 2 : 1, again ? 0 : watch >= 0 ? kWatchedMs : kPolledMs);
        again = false;
        if ((waits[0].revents & POLLIN) != 0) break;
        if (watch >= 0 && (waits[1].revents & POLLIN) != 0) {
            char events[4096];
            while (read(watch, events, sizeof events) > 0) {
            }
        }
        if (f.file.is_open()) {
            struct stat held;
            // Emptied in place (a switch-on, a restart): begin again at its start.
            if (fstat(f.file.fd, &held) == 0 &&
                static_cast<std::uint64_t>(held.st_size) < f.cursor.offset) {
                f.cursor.end(take);
                f.cursor.restart();
                f.reading = FileReading{};
            }
            reader.read_forward(f.file, f.cursor, f.reading, nullptr);
            struct stat now;
            if (stat(log_file.c_str(), &now) == 0 && f.file.same_file(now.st_dev, now.st_ino))
                continue;
            // It left the name: what it holds was read to its end above.
            f.cursor.end(take);
            f.finished = true;
            f.finished_device = f.file.device;
            f.finished_inode = f.file.inode;
            f.file.close_file();
        }
        LogFile next;
        if (f.finished ? open_successor(log_file, f.finished_device, f.finished_inode, next)
                       : open_log_file(log_file, 0, next, true) == Opened::kYes) {
            begin_file(std::move(next));
            again = true;
        }
    }
    if (watch >= 0) close(watch);
    close(signals);
    if (f.file.is_open() && !reader.holds_back(f.file)) f.cursor.end(take);
    if (code == kAnswered) reader.save_cursor(code);
    return code;
}

}  // namespace tavikctl
