// Writes COUNT log lines through one of three writers, for counting their
// instructions from outside (scripts/icount.sh runs it under valgrind):
//
//   tavik_icount_lines library|careful|floor COUNT DIR
//
// The lines alternate between a format without a line feed and one with it,
// with arguments that change from line to line:
//   library  TavikDebugPrint with the log on in DIR
//   careful  what a careful C writer does for the same line: a pthread mutex,
//            time(), the calendar converted once a second, snprintf of the
//            prefix, vsnprintf of the text and one write(2)
//   floor    the finished lines, made beforehand, each written by one write(2)
//            under a pthread mutex
// A run of 0 lines does everything else, so that its count can be taken off.
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "kro_sm_tavik.h"

namespace {

constexpr char kStateFormat[] = "vdisk %u: state %s, %u of %u members online";
constexpr char kObjectFormat[] = "object %u state %s\n";
constexpr const char *kStates[] = {"degraded", "online", "rebuilding", "offline"};

const char *state_of(long i) {
    return kStates[static_cast<std::size_t>(i) % 4];
}
unsigned object_of(long i) {
    return static_cast<unsigned>(i % 1000);
}

int usage() {
    std::fprintf(stderr, "usage: tavik_icount_lines library|careful|floor COUNT DIR\n");
    return 2;
}

int open_log(const std::string &path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) std::fprintf(stderr, "tavik_icount_lines: cannot open %s\n", path.c_str());
    return fd;
}

int run_library(long count, const std::string &dir) {
    TavikDebugInit(dir.c_str());
    TavikDebugToggle();
    if (TavikGetDebugState() == 0) {
        std::fprintf(stderr, "tavik_icount_lines: the log does not switch on in %s\n", dir.c_str());
        return 1;
    }
    for (long i = 0; i < count; ++i) {
        if (i % 2 == 0)
            TavikDebugPrint(kStateFormat, object_of(i), state_of(i), 2u, 3u);
        else
            TavikDebugPrint(kObjectFormat, object_of(i), state_of(i));
    }
    TavikDebugExit();
    return 0;
}

// The careful writer: the text before the lock, the prefix and the write
// under it.
class CarefulWriter {
  public:
    explicit CarefulWriter(int fd) : fd_(fd) {}
    ~CarefulWriter() { pthread_mutex_destroy(&mutex_); }

    __attribute__((format(printf, 2, 3))) void print(const char *format, ...) {
        char text[1024];
        va_list args;
        va_start(args, format);
        int length = std::vsnprintf(text, sizeof text - 1, format, args);
        va_end(args);
        if (length < 0) return;
        if (static_cast<std::size_t>(length) > sizeof text - 2) length = sizeof text - 2;
        if (std::strchr(format, '\n') == nullptr) text[length++] = '\n';

        char line[1100];
        pthread_mutex_lock(&mutex_);
        const time_t now = std::time(nullptr);
        if (now != second_) {
            localtime_r(&now, &calendar_);
            second_ = now;
        }
        const int prefix = std::snprintf(
            line, sizeof line, "(T:%08X)[%02d-%02d %02d:%02d:%02d:%03d] ",
            static_cast<unsigned>(static_cast<uintptr_t>(pthread_self())), calendar_.tm_mon + 1,
            calendar_.tm_mday, calendar_.tm_hour, calendar_.tm_min, calendar_.tm_sec, 0);
        std::memcpy(line + prefix, text, static_cast<std::size_t>(length));
        const auto size = static_cast<std::size_t>(prefix + length);
        if (write(fd_, line, size) != static_cast<ssize_t>(size)) failed_ = true;
        pthread_mutex_unlock(&mutex_);
    }
    bool failed() const { return failed_; }

  private:
    int fd_;
    pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
    time_t second_ = -1;
    struct tm calendar_ = {};
    bool failed_ = false;
};

int run_careful(long count, const std::string &dir) {
    const int fd = open_log(dir + "/careful.log");
    if (fd < 0) return 1;
    CarefulWriter writer(fd);
    for (long i = 0; i < count && !writer.failed(); ++i) {
        if (i % 2 == 0)
            writer.print(kStateFormat, object_of(i), state_of(i), 2u, 3u);
        else
            writer.print(kObjectFormat, object_of(i), state_of(i));
    }
    close(fd);
    return writer.failed() ? 1 : 0;
}

// The floor: the same bytes, made before the count starts to matter.
int run_floor(long count, const std::string &dir) {
    const int fd = open_log(dir + "/floor.log");
    if (fd < 0) return 1;
    // Every distinct line, 1000 objects by 4 states by 2 formats, in one block.
    constexpr std::size_t kLineRoom = 96;
    constexpr long kDistinct = 4000;
    auto *lines = static_cast<char *>(std::malloc(kDistinct * kLineRoom));
    int sizes[kDistinct];
    if (lines == nullptr) return 1;
    for (long i = 0; i < kDistinct; ++i) {
        char *line = lines + static_cast<std::size_t>(i) * kLineRoom;
        const char *prefix = "(T:00000000)[01-01 00:00:00:000] ";
        sizes[i] = i % 2 == 0 ? std::snprintf(line, kLineRoom,
                                              "%svdisk %u: state %s, %u of %u "
                                              "members online\n",
                                              prefix, object_of(i), state_of(i), 2u, 3u)
                              : std::snprintf(line, kLineRoom, "%sobject %u state %s\n", prefix,
                                              object_of(i), state_of(i));
    }
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    int rc = 0;
    for (long i = 0; i < count; ++i) {
        const long which = i % kDistinct;
        const auto size = static_cast<std::size_t>(sizes[which]);
        pthread_mutex_lock(&mutex);
        const ssize_t written =
            write(fd, lines + static_cast<std::size_t>(which) * kLineRoom, size);
        pthread_mutex_unlock(&mutex);
        if (written != static_cast<ssize_t>(size)) {
            rc = 1;
            break;
        }
    }
    std::free(lines);
    close(fd);
    return rc;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 4) return usage();
    char *end = nullptr;
    const long count = std::strtol(argv[2], &end, 10);
    if (end == argv[2] || *end != '\0' || count < 0) return usage();
    const std::string dir = argv[3];
    if (std::strcmp(argv[1], "library") == 0) return run_library(count, dir);
    if (std::strcmp(argv[1], "careful") == 0) return run_careful(count, dir);
    if (std::strcmp(argv[1], "floor") == 0) return run_floor(count, dir);
    return usage();
}
