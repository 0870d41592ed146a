#include "log/target.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/paths.h"
#include "core/report.h"
#include "kro_sm_tavik.h"

namespace tavikctl {
namespace {

// The generation a file's name gives: N for NAME.N, N up to TAVIK_LOG_GENERATIONS.
int generation_in_name(const std::string &path) {
    const std::string name = base_name(path);
    const std::string stem = std::string(TAVIK_LOG_FILE_NAME) + ".";
    static_assert(TAVIK_LOG_GENERATIONS < 10, "one digit");
    if (name.size() != stem.size() + 1 || name.compare(0, stem.size(), stem) != 0) return 0;
    const int g = name.back() - '0';
    return g >= 1 && g <= TAVIK_LOG_GENERATIONS ? g : 0;
}

// A folder whose files cannot be opened by name: told once for the folder,
// not once for each generation it might hold.
int unsearchable(const std::string &folder) {
    if (faccessat(AT_FDCWD, folder.c_str(), X_OK, AT_EACCESS) == 0) return kAnswered;
    return report(kEnvironment, "log: cannot search the folder %s: %s", folder.c_str(),
                  std::strerror(errno));
}

}  // namespace

int log_target(const std::string &operand, LogTarget &out) {
    struct stat st;
    if (stat(operand.c_str(), &st) != 0)
        return report(kEnvironment, "log: cannot read %s: %s", operand.c_str(),
                      std::strerror(errno));
    out.shown = operand;
    if (S_ISDIR(st.st_mode)) {
        out.log_file = operand + "/" + TAVIK_LOG_FILE_NAME;
        out.whole_set = true;
        return unsearchable(operand);
    } else {
        out.log_file = operand;
        out.whole_set = false;
        out.generation = generation_in_name(operand);
    }
    return kAnswered;
}

int folder_target(const std::string &log_file, LogTarget &out) {
    out.log_file = log_file;
    out.whole_set = true;
    out.shown = folder_of(log_file);
    struct stat st;
    const int cause = stat(out.shown.c_str(), &st) != 0 ? errno
                      : !S_ISDIR(st.st_mode)            ? ENOTDIR
                                                        : 0;
    if (cause != 0)
        return report(kEnvironment, "log: cannot read the folder %s: %s", out.shown.c_str(),
                      std::strerror(cause));
    return unsearchable(out.shown);
}

}  // namespace tavikctl
