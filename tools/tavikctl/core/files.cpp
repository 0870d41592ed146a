/*
 * Opens a log and its numbered generations as read-only descriptors and knows a file by its device
 * and inode, whatever name it has at the moment. open_log_file does the opening and checking both
 * for open_log_set, which gathers the files there now, and for open_successor, which steps from
 * one file to the next newer one. Names may shift under both while they work, so they compare
 * device and inode to notice it.
 */
#include "core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/identity.h"
#include "core/report.h"
#include "kro_sm_tavik.h"

namespace tavikctl {
namespace {

// Which numbered generation of log_file holds the file now, or 0 for none.
int generation_holding(const std::string &log_file, dev_t device, ino_t inode) {
    // Counts from 1, so a result of 0 also covers a file still under log_file's own name.
    for (int g = 1; g <= TAVIK_LOG_GENERATIONS; ++g) {
        struct stat st;
        if (stat(generation_name(log_file, g).c_str(), &st) == 0 && st.st_dev == device &&
            st.st_ino == inode)
            return g;
    }
    return 0;
}

}  // namespace

LogFile &LogFile::operator=(LogFile &&other) noexcept {
    if (this != &other) {
        close_file();
        path = std::move(other.path);
        generation = other.generation;
        fd = other.fd;
        device = other.device;
        inode = other.inode;
        size = other.size;
        mtime = other.mtime;
        id = std::move(other.id);
        id_settled = other.id_settled;
        // The descriptor has one owner: left in other, it would be closed by other's destructor
        // while this object still reads from it.
        other.fd = -1;
    }
    return *this;
}

void LogFile::refresh_identity(bool always) {
    if (id_settled && !always) return;
    struct stat st;
    // On failure the old identity stays and is still unsettled, so a later call tries again.
    if (fd < 0 || fstat(fd, &st) != 0) return;
    FileIdentity identity = file_identity(fd, st);
    id = std::move(identity.text);
    id_settled = identity.settled;
}

void LogFile::close_file() {
    if (fd >= 0) close(fd);
    fd = -1;
}

std::string generation_name(const std::string &log_file, int generation) {
    return generation == 0 ? log_file : log_file + "." + std::to_string(generation);
}

Opened open_log_file(const std::string &path, int generation, LogFile &out, bool quiet) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0 && errno == ENOENT) return Opened::kMissing;
    struct stat st;
    const char *cause = nullptr;
    // The text of errno is taken here because the close below may overwrite it.
    if (fd < 0 || fstat(fd, &st) != 0)
        cause = std::strerror(errno);
    else if (S_ISDIR(st.st_mode))
        cause = std::strerror(EISDIR);
    else if (!S_ISREG(st.st_mode))
        cause = "not a regular file";
    if (cause != nullptr) {
        if (fd >= 0) close(fd);
        if (!quiet) report(kEnvironment, "log: cannot read %s: %s", path.c_str(), cause);
        return Opened::kUnreadable;
    }
    // out changes only from here on; after kMissing or kUnreadable it still holds the file it had
    // before.
    out.close_file();
    out.path = path;
    out.generation = generation;
    out.fd = fd;
    out.device = st.st_dev;
    out.inode = st.st_ino;
    out.size = static_cast<std::uint64_t>(st.st_size);
    out.mtime = st.st_mtime;
    FileIdentity identity = file_identity(fd, st);
    out.id = std::move(identity.text);
    out.id_settled = identity.settled;
    return Opened::kYes;
}

LogSet open_log_set(const std::string &log_file, bool generations, int generation_of_one,
                    bool quiet) {
    LogSet set;
    // Newest first: a rotation meanwhile moves each file to a name not yet
    // opened, where it is found again (and known by its identity).
    for (int g = 0; g <= (generations ? TAVIK_LOG_GENERATIONS : 0); ++g) {
        LogFile file;
        const Opened opened = open_log_file(generation_name(log_file, g),
                                            generations ? g : generation_of_one, file, quiet);
        if (opened == Opened::kUnreadable) ++set.unreadable;
        if (opened != Opened::kYes) continue;
        // If log_file is opened as generation 0 and then rotated to .1, the next step opens the
        // same inode again. The first entry stays, with generation 0, and the second descriptor is
        // closed as file goes out of scope.
        const bool known = std::any_of(set.files.begin(), set.files.end(), [&](const LogFile &f) {
            return f.same_file(file.device, file.inode);
        });
        if (!known) set.files.push_back(std::move(file));
    }
    std::reverse(set.files.begin(), set.files.end());
    return set;
}

bool open_successor(const std::string &log_file, dev_t device, ino_t inode, LogFile &out) {
    // Another rotation between the look and the open would make the name
    // hold a later file: the look is made again after the open.
    for (int tries = 0; tries < 3; ++tries) {
        const int held = generation_holding(log_file, device, inode);
        // Held as 3 with .2 missing and .1 present, g goes from 2 to 1 and .1 is opened. Held as 1
        // gives 0, the log file itself.
        int g = held - 1;
        while (g > 0 && access(generation_name(log_file, g).c_str(), F_OK) != 0) --g;
        if (g < 0) g = 0;  // gone from every generation: the log file is next
        if (open_log_file(generation_name(log_file, g), g, out, true) != Opened::kYes) return false;
        // An unchanged number means the names did not shift around the open. If it went from 2 to
        // 3 meanwhile, the name .1 may already have led to a later file, so that one is let go and
        // the look repeated.
        if (held == 0 || generation_holding(log_file, device, inode) == held) return true;
        out.close_file();
    }
    return open_log_file(log_file, 0, out, true) == Opened::kYes;
}

}  // namespace tavikctl
