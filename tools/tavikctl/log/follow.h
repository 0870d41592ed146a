// `log -f`: new lines of the log as they come, until SIGINT or SIGTERM. Files
// are followed by their identity, not their names: each file seen is read to
// its end, oldest first, also after it was renamed or removed, and a file
// emptied and begun again is read again from its start.
#ifndef TAVIKCTL_LOG_FOLLOW_H
#define TAVIKCTL_LOG_FOLLOW_H

#include <signal.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "log/followed.h"
#include "log/reader.h"
#include "log/target.h"

namespace tavikctl {

// SIGINT and SIGTERM, blocked from the start of a follow so that they end it
// only where it can end cleanly.
sigset_t follow_endings();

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

// Follows the log from where f stands (the log file left at its end by the
// history, or none); known: the files the history had. Returns an exit code.
int follow(Reader &reader, Followed &f, const LogTarget &target, FolderWatch &watch,
           const std::vector<KnownFile> &known);

}  // namespace tavikctl

#endif
