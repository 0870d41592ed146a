// Following a log's files as they grow, rotate and are begun again, for
// `log -f` and for `ship` alike. Files are held by their identity, not their
// names: each file seen is read to its end, oldest first, also after it was
// renamed or removed (for as long as its writer may still write to it), and a
// file emptied and written again is read again from its start. New files are
// found by the folder's events, and by a look at the names once a second
// where events fail. What may have been lost on the way is told as a gap.
#ifndef TAVIKCTL_CORE_FOLLOW_H
#define TAVIKCTL_CORE_FOLLOW_H

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "core/file_reading.h"
#include "core/files.h"
#include "core/line_reader.h"

namespace tavikctl {

// A file already read, or passed over, before the follow.
struct KnownFile {
    dev_t device;
    ino_t inode;
    std::string id;
};

// Watches the log's folder; made before the log's files are first opened,
// so that no file made after that goes unseen.
class FolderWatch {
  public:
    explicit FolderWatch(const std::string &log_file);
    ~FolderWatch();
    FolderWatch(const FolderWatch &) = delete;
    FolderWatch &operator=(const FolderWatch &) = delete;

    int fd() const { return fd_; }
    // Takes the events in; counts the files made under the log file's name.
    // True when a name may have changed (always without inotify).
    bool drain();
    // Takes the events in and forgets them: the files made until now are
    // among those the caller opens next.
    void forget();
    unsigned long long created() const { return created_; }

  private:
    int fd_ = -1;
    std::string name_;
    unsigned long long created_ = 0;
};

// A file the engine holds, and where reading it stands.
struct HeldFile {
    LogFile file;
    ForwardCursor cursor;
    FileReading reading;
    std::string before;           // the bytes just before cursor.offset
    std::uint64_t seen_size = 0;  // its size at the last look
    // Since when it is still read: it grew, or a newer file came after it.
    std::chrono::steady_clock::time_point active = std::chrono::steady_clock::now();
    bool named = true;  // under one of the log's names at the last look
};

// Lines known or feared lost: files rotated out unread, a file emptied
// before all it held was read.
struct FollowGap {
    std::string file;  // the file or folder the lines were in
    std::string id;    // the file's identity, where known
    std::optional<std::uint64_t> offset;
    std::optional<std::uint64_t> lost_bytes;  // none: unknown
    std::string why;
};

// What the engine hands its lines and events to.
class FollowClient {
  public:
    virtual ~FollowClient() = default;
    // Reads held on from its cursor (held.cursor.read...). False when the
    // client takes nothing more in this look (its budget is spent); it then
    // leaves the cursor after the last line it took.
    virtual bool read(HeldFile &held) = 0;
    // The line of held not yet ended, handed on as it stands: its file is
    // done with (a torn last line).
    virtual void end_piece(HeldFile &held) = 0;
    virtual void gap(const FollowGap &gap) = 0;
    // held was emptied in place and is about to be read again from its
    // start (its cursor and identity are still the old ones); lost: the bytes
    // it held past the lines handed on at the last look, none known when 0.
    virtual void begun_again(const HeldFile &held, std::uint64_t lost) = 0;
};

enum class FileOrder {
    kAsTheyGrow,  // every held file read as it grows (the viewer: no delay after a rotation)
    kOneAtATime   // a file only once the older ones are let go (one position names one file)
};

class FollowEngine {
  public:
    // known: files read or passed over before; they are never read again.
    FollowEngine(std::string log_file, bool generations, FolderWatch &watch,
                 std::vector<KnownFile> known, FileOrder order);

    // A file to read on from where its cursor stands, after those held.
    void hold(LogFile &&file, ForwardCursor cursor = {}, FileReading reading = {});
    // One look: new files found, held files read as far as they go and the
    // client takes. True when everything held was read to its end.
    bool look(FollowClient &client);
    // At the end: a line not yet ended is handed on, but in the newest file
    // when hold_back_newest (it waits for its line feed in the next run).
    void end(FollowClient &client, bool hold_back_newest);

    // Whether the last look read anything.
    bool moved() const { return moved_; }
    // The descriptor to wait on for the folder's events (-1: poll).
    int fd() const { return watch_.fd(); }
    // How long to wait at most before the next look, in milliseconds.
    int wait_ms() const;
    // The file read first (the one a position names), or null.
    const HeldFile *front() const { return files_.empty() ? nullptr : &files_.front(); }
    const std::deque<HeldFile> &files() const { return files_; }

  private:
    bool is_done(const LogFile &file) const;
    HeldFile *tracked(const LogFile &file);
    void scan();
    bool newer_than_followed(const LogFile &file, const LogSet &set);
    void tell_rotated_out(FollowClient &client);
    bool begun_again(HeldFile &held);
    void note_before(HeldFile &held);
    // False when the client's budget is spent.
    bool read(HeldFile &held, FollowClient &client);
    void finish(FollowClient &client);

    const std::string log_file_;
    const bool generations_;
    FolderWatch &watch_;
    const FileOrder order_;
    std::vector<KnownFile> done_;
    std::deque<HeldFile> files_;  // oldest first
    std::chrono::steady_clock::time_point scanned_ = std::chrono::steady_clock::now();
    unsigned long long new_files_ = 0, told_lost_ = 0;
    bool moved_ = false;
};

}  // namespace tavikctl

#endif
