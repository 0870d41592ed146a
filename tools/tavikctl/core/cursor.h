// `log --cursor FILE`: where the last run stopped, kept across restarts and
// rotations. A position names a file by its device and inode, not by its name,
// so it stays valid while the file moves up the generations; the first bytes
// of the file and its size and modification time when the position was taken
// tell it apart from a later file that got the same inode. The identities of
// the older generations, read before it, tell which files are new when the
// file itself is gone.
#ifndef TAVIKCTL_CORE_CURSOR_H
#define TAVIKCTL_CORE_CURSOR_H

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/state_file.h"

namespace tavikctl {

struct Position {
    std::uint64_t device = 0, inode = 0;
    std::uint64_t offset = 0;      // of the next line to read
    std::uint32_t head_bytes = 0;  // how many of the file's first bytes head_hash covers
    std::uint64_t head_hash = 0;
    std::uint64_t seen_size = 0;  // the file's size and mtime when the position was taken
    std::int64_t seen_mtime_ns = 0;
    // The bytes just before offset: a file emptied and written again past
    // the offset holds others there.
    std::uint32_t before_bytes = 0;
    std::uint64_t before_hash = 0;
    std::string file;  // its name then, for people only
    // Device and inode of the generations older than the file then.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> older;
};

enum class CursorLoad { kAbsent, kLoaded, kBad };

// FNV-1a over the first `bytes` bytes of fd, as a position keeps them; false
// when fewer are there.
bool head_hash(int fd, std::uint32_t bytes, std::uint64_t &hash);

// One reader a cursor: a lock on FILE.lock beside it (state_file.h).
using CursorLock = StateLock;

// Reads the position kept in path, which must be a regular file (it is
// opened without waiting, so a FIFO there cannot hold the tool). kBad:
// error says why.
CursorLoad load_cursor(const std::string &path, Position &position, std::string &error);

// Replaces path with the position, atomically: a temporary file in the same
// folder, synced, then renamed over it.
bool save_cursor(const std::string &path, const Position &position, std::string &error);

// A generation as it was opened, for finding a position among them.
struct Candidate {
    int generation;  // 0 for the log file itself
    int fd;
    struct stat status;
};

// Where to go on: the generation to start with (all older ones are skipped)
// and the offset in it. gone: the file of the position is no longer there.
struct Resume {
    int generation = -1;  // -1: no file to read
    std::uint64_t offset = 0;
    bool gone = false;
};

// candidates: the generations present, oldest first.
Resume find_position(const std::vector<Candidate> &candidates, const Position &position);

// Takes positions as lines are handed on and writes them to FILE when asked.
class CursorKeeper {
  public:
    // log_file: the log whose generations are looked at for the older ones
    // ("": none).
    CursorKeeper(std::string path, std::string log_file)
        : path_(std::move(path)), log_file_(std::move(log_file)) {}
    ~CursorKeeper();
    CursorKeeper(const CursorKeeper &) = delete;
    CursorKeeper &operator=(const CursorKeeper &) = delete;

    // Everything before next_offset in the open file fd has been handed on.
    void advance(int fd, dev_t device, ino_t inode, std::uint64_t next_offset,
                 const std::string &name);
    // True once a second has passed since the last save and something moved.
    bool due() const;
    // True also when a few MiB were handed on since the last save.
    bool due_by_size() const { return moved_ && position_.offset - saved_offset_ >= kSaveBytes; }
    // Writes the position if it moved; false with error when it cannot.
    bool save(std::string &error);

  private:
    void note_older();

    std::string path_, log_file_;
    Position position_;
    int fd_ = -1;  // a duplicate of the position's file, for its head, size and mtime
    bool moved_ = false;
    static constexpr std::uint64_t kSaveBytes = 4 << 20;
    std::uint64_t saved_offset_ = 0;  // in the file of the last save; wraps as files change
    std::chrono::steady_clock::time_point saved_at_ = std::chrono::steady_clock::now();
};

}  // namespace tavikctl

#endif
