// Writes a run of log lines, for counting system calls from outside:
//
//   strace -c -f tavik_syscall_host library|floor COUNT DIR
//
// library: TavikDebugPrint with the log on in DIR; floor: the same bytes
// formatted beforehand, one write(2) per line.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kro_sm_tavik.h"

namespace {

// The floor branch spells this text out again behind a fixed prefix; change both together, or the
// two runs no longer write comparable lines.
constexpr char kFormat[] = "vdisk %u: state %s, %u of %u members online";

int usage() {
    std::fprintf(stderr, "usage: tavik_syscall_host library|floor COUNT DIR\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 4) return usage();
    char *end = nullptr;
    const long count = std::strtol(argv[2], &end, 10);
    // strtol leaves end at the first character it did not take: at the start for "abc", on the x
    // for "12x". Both are refused, while 0 passes and writes no lines.
    if (end == argv[2] || *end != '\0' || count < 0) return usage();
    const std::string dir = argv[3];

    if (std::strcmp(argv[1], "library") == 0) {
        TavikDebugInit(dir.c_str());
        TavikDebugToggle();
        // The loop cannot tell whether its lines reach the file, so the state is checked before it
        // starts.
        if (TavikGetDebugState() == 0) {
            std::fprintf(stderr, "tavik_syscall_host: the log does not switch on in %s\n",
                         dir.c_str());
            return 1;
        }
        for (long i = 0; i < count; ++i) TavikDebugPrint(kFormat, 11u, "degraded", 2u, 3u);
        TavikDebugExit();
        return 0;
    }
    if (std::strcmp(argv[1], "floor") == 0) {
        const std::string path = dir + "/floor.log";
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            std::fprintf(stderr, "tavik_syscall_host: cannot open %s\n", path.c_str());
            return 1;
        }
        char line[128];
        // Formatted once, outside the loop, so that an iteration costs its write alone. The length
        // leaves out the terminator: 33 bytes of prefix and 48 of text with its line feed make 81.
        const int length = std::snprintf(line, sizeof line,
                                         "(T:00000000)[01-01 00:00:00:000] vdisk %u: state %s, "
                                         "%u of %u members online\n",
                                         11u, "degraded", 2u, 3u);
        for (long i = 0; i < count; ++i) {
            if (write(fd, line, static_cast<std::size_t>(length)) != length) break;
        }
        close(fd);
        return 0;
    }
    return usage();
}
