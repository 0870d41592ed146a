// The files of a debug log, held open. Each is opened before any is read, so
// that a rotation while the tool reads (or waits for a slow reader) only
// renames files that are already held: nothing is skipped or read twice.
#ifndef TAVIKCTL_CORE_FILES_H
#define TAVIKCTL_CORE_FILES_H

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace tavikctl {

// One open regular file and what fstat said of it when it was opened.
class LogFile {
  public:
    LogFile() = default;
    LogFile(const LogFile &) = delete;
    LogFile &operator=(const LogFile &) = delete;
    LogFile(LogFile &&other) noexcept { *this = std::move(other); }
    LogFile &operator=(LogFile &&other) noexcept;
    ~LogFile() { close_file(); }
    void close_file();
    bool is_open() const { return fd >= 0; }
    bool same_file(dev_t other_device, ino_t other_inode) const {
        return device == other_device && inode == other_inode;
    }

    std::string path;
    int generation = 0;
    int fd = -1;
    dev_t device = 0;
    ino_t inode = 0;
    std::uint64_t size = 0;
    std::time_t mtime = 0;
    std::string id;           // its identity (identity.h)
    bool id_settled = false;  // else made again from its head until it is
    // Makes the identity again where it was not settled, or always.
    void refresh_identity(bool always = false);
};

enum class Opened { kYes, kMissing, kUnreadable };

// Opens path without ever blocking (a FIFO, a device) and keeps it only when
// it is a regular file. An unreadable one is reported on standard error
// unless quiet.
Opened open_log_file(const std::string &path, int generation, LogFile &out, bool quiet = false);

// The name of generation g of log_file (0: log_file itself).
std::string generation_name(const std::string &log_file, int generation);

struct LogSet {
    std::vector<LogFile> files;  // oldest first
    int unreadable = 0;          // reported already
};

// Opens log_file and, with generations, its numbered generations
// (TAVIK_LOG_GENERATIONS of them).
// quiet: an unreadable file is counted, not reported.
LogSet open_log_set(const std::string &log_file, bool generations, int generation_of_one,
                    bool quiet = false);

// The file written after the one with this identity, which has left the
// log_file name: the generation just below the one it holds now, or
// log_file itself. False while there is none yet.
bool open_successor(const std::string &log_file, dev_t device, ino_t inode, LogFile &out);

}  // namespace tavikctl

#endif
