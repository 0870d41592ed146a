#include "commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "outcome.h"
#include "pretty.h"

namespace tavikctl {
namespace {

// At most kMostTagInput bytes of a file ("-": standard input); more is refused.
bool read_bounded(const std::string &name, std::string &text, std::string &error) {
    const bool standard_input = name == "-";
    const int fd = standard_input ? STDIN_FILENO : open(name.c_str(), O_RDONLY | O_CLOEXEC);
    int cause = fd < 0 ? errno : 0;
    struct stat st;
    // A regular file says its size at once; anything else is read to the limit.
    bool too_large = cause == 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                     static_cast<std::uint64_t>(st.st_size) > kMostTagInput;
    char chunk[65536];
    while (cause == 0 && !too_large) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n == 0) break;
        if (n < 0) {
            if (errno != EINTR) cause = errno;
            continue;
        }
        text.append(chunk, static_cast<std::size_t>(n));
        too_large = text.size() > kMostTagInput;
    }
    if (fd >= 0 && !standard_input) close(fd);
    if (too_large) {
        text.clear();
        error = name + " is larger than 64 MiB, the most tag reads";
        return false;
    }
    if (cause != 0) {
        error = "cannot read " + name + ": " + std::strerror(cause);
        return false;
    }
    return true;
}

Outcome query(const Exports &api, const Invocation &call, const LogSession *log) {
    int32_t status = TAVIK_STATUS_ANSWERED;
    char *result = nullptr;
    switch (call.command) {
        case Command::kReady:
            result = api.DataStoreReady(&status);
            break;
        case Command::kList:
            result = api.GetObjectList(&status, call.selector.c_str());
            break;
        case Command::kAssoc:
            result = api.GetAssociated(&status, call.selector.c_str(), call.id);
            break;
        case Command::kCount:
            result = api.GetAssociatedPhyDevCount(&status, call.selector.c_str(), call.id);
            break;
        default:
            result = api.GetSingleObject(&status, nullptr, call.id);
            break;
    }
    // status is read only here, after the query that wrote it has returned.
    const Block envelope(result, api.freeMem);
    if (log != nullptr)
        log->note(call, "status " + std::to_string(status) +
                            (result != nullptr
                                 ? ", " + std::to_string(std::strlen(result)) + " characters"
                                 : ", no envelope"));
    if (result != nullptr) return {kAnswered, result, true};
    if (status == TAVIK_STATUS_NO_ANSWER)
        return {kNoAnswer, "no answer from the data store (status -1)", false};
    if (status == TAVIK_STATUS_ANSWERED)
        return {kEnvironment, "no memory for the envelope (null result, status 0)", false};
    return {kEnvironment, "null result with unexpected status " + std::to_string(status), false};
}

Outcome thermal(const Exports &api, const Invocation &call, const LogSession *log) {
    int32_t status = TAVIK_STATUS_ANSWERED;
    const int32_t value = api.GetSmartThermalShutdownStatus(&status);
    if (log != nullptr)
        log->note(call, "status " + std::to_string(status) + ", result " + std::to_string(value));
    if (status == TAVIK_STATUS_NO_ANSWER)
        return {kNoAnswer, "no answer from the data store (status -1)", false};
    return {kAnswered, std::to_string(value), false};
}

Outcome tag(const Exports &api, const Invocation &call, const LogSession *log,
            std::string_view xml) {
    const std::string text(xml);  // the library reads a terminated text
    const Block value(api.getValFromXMLforTAVIK(text.c_str(), call.tag.c_str(), 0), api.freeMem);
    if (log != nullptr) log->note(call, value.get() ? "a value" : "no value");
    if (value.get() == nullptr) return {kNoAnswer, "no value", false};
    return {kAnswered, std::string(value.get(), strnlen(value.get(), TAVIK_TAG_VALUE_BYTES)),
            false};
}

Outcome rotate(const Exports &api, const Invocation &call, const LogSession *log) {
    const int32_t status = api.TavikPushLog(call.path.c_str(), call.count);
    if (log != nullptr) log->note(call, "status " + std::to_string(status));
    switch (status) {
        case TAVIK_OK:
            return {kAnswered, "0", false};
        case TAVIK_FAILED:
            return {kNoAnswer, "the path is empty or a rename failed (status -1)", false};
        case TAVIK_NO_MEMORY:
            return {kEnvironment, "no memory for the generation names (status 272)", false};
        default:
            return {kEnvironment, "unexpected status " + std::to_string(status), false};
    }
}

}  // namespace

LogSession::~LogSession() {
    if (live_) api_.TavikDebugExit();
}

int LogSession::open(const std::string &folder, bool force) {
    api_.TavikDebugInit(folder.c_str());
    if (*api_.BigBuf == nullptr) return report(kEnvironment, "no memory for the debug log");
    live_ = true;
    file_.assign(*api_.BigBuf, strnlen(*api_.BigBuf, TAVIK_PATH_AREA_BYTES));
    // Switching on empties the log file: another's history is kept unless asked.
    struct stat st;
    if (!force && stat(file_.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        return report(kEnvironment,
                      "--log: %s holds %lld bytes of log, which switching the log on would "
                      "empty (--force to do so)",
                      file_.c_str(), static_cast<long long>(st.st_size));
    api_.TavikDebugToggle();
    if (api_.TavikGetDebugState() != 1)
        return report(kEnvironment, "cannot switch the debug log on in '%s' (log file '%s')",
                      folder.c_str(), file_.c_str());
    return kAnswered;
}

void LogSession::note(const Invocation &call, const std::string &detail) const {
    if (live_) api_.TavikDebugPrint("tavikctl %s: %s", call.question.c_str(), detail.c_str());
}

void print_line(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
}

Outcome ask(const Exports &api, const Invocation &call, const LogSession *log,
            std::string_view xml) {
    switch (call.command) {
        case Command::kThermal:
            return thermal(api, call, log);
        case Command::kTag:
            return tag(api, call, log, xml);
        case Command::kRotate:
            return rotate(api, call, log);
        default:
            return query(api, call, log);
    }
}

int run_command(const Exports &api, const Invocation &call, const LogSession *log) {
    std::string xml;
    std::string error;
    if (call.command == Command::kTag && !read_bounded(call.file, xml, error))
        return report(kEnvironment, "%s", error.c_str());
    const Outcome outcome = ask(api, call, log, xml);
    if (outcome.code != kAnswered)
        return report(outcome.code, "%s: %s", call.question.c_str(), outcome.text.c_str());
    std::string indented;
    if (outcome.envelope && call.pretty && indent_xml(outcome.text, indented)) {
        std::fwrite(indented.data(), 1, indented.size(), stdout);
    } else {
        print_line(outcome.text);
    }
    return kAnswered;
}

}  // namespace tavikctl
