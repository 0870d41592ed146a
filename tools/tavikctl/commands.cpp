#include "commands.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "outcome.h"
#include "pretty.h"

namespace tavikctl {
namespace {

constexpr int32_t kStatusAnswered = 0;
constexpr int32_t kStatusNoAnswer = -1;

// A block from the library, handed back through freeMem on every path.
class Block {
  public:
    Block(const Exports &api, char *block) : api_(api), block_(block) {}
    ~Block() { api_.freeMem(block_); }
    Block(const Block &) = delete;
    Block &operator=(const Block &) = delete;
    const char *get() const { return block_; }

  private:
    const Exports &api_;
    char *block_;
};

bool read_file(const std::string &name, std::string &text, std::string &error) {
    const bool standard_input = name == "-";
    std::FILE *in = standard_input ? stdin : std::fopen(name.c_str(), "rb");
    if (in == nullptr) {
        error = "cannot read " + name + ": " + std::strerror(errno);
        return false;
    }
    char chunk[65536];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0) text.append(chunk, n);
    const bool failed = std::ferror(in) != 0;
    const int cause = errno;
    if (!standard_input) std::fclose(in);
    if (failed) {
        error = "cannot read " + name + ": " + std::strerror(cause);
        return false;
    }
    return true;
}

void print_envelope(const char *envelope, bool pretty) {
    std::string indented;
    if (pretty && indent_xml(envelope, indented)) {
        std::fwrite(indented.data(), 1, indented.size(), stdout);
    } else {
        print_line(envelope);
    }
}

// The outcome of one query: the envelope printed, or the status explained.
// status is read only here, after the query that wrote it has returned.
int answer(const Exports &api, const Invocation &call, const LogSession *log, char *result,
           const int32_t &status) {
    Block envelope(api, result);
    if (log != nullptr)
        log->note("tavikctl " + call.question + ": status " + std::to_string(status) +
                  (result != nullptr ? ", " + std::to_string(std::strlen(result)) + " characters"
                                     : ", no envelope"));
    if (result != nullptr) {
        print_envelope(result, call.pretty);
        return kAnswered;
    }
    if (status == kStatusNoAnswer)
        return report(kNoAnswer, "%s: no answer from the data store (status -1)",
                      call.question.c_str());
    if (status == kStatusAnswered)
        return report(kEnvironment, "%s: no memory for the envelope (null result, status 0)",
                      call.question.c_str());
    return report(kEnvironment, "%s: null result with unexpected status %d", call.question.c_str(),
                  static_cast<int>(status));
}

int thermal(const Exports &api, const LogSession *log) {
    int32_t status = kStatusAnswered;
    const int32_t value = api.GetSmartThermalShutdownStatus(&status);
    if (log != nullptr)
        log->note("tavikctl thermal: status " + std::to_string(status) + ", result " +
                  std::to_string(value));
    if (status == kStatusNoAnswer)
        return report(kNoAnswer, "thermal: no answer from the data store (status -1)");
    print_line(std::to_string(value));
    return kAnswered;
}

int tag(const Exports &api, const Invocation &call, const LogSession *log) {
    std::string xml;
    std::string error;
    if (!read_file(call.file, xml, error)) return report(kEnvironment, "%s", error.c_str());
    Block value(api, api.getValFromXMLforTAVIK(xml.c_str(), call.tag.c_str(), 0));
    if (log != nullptr)
        log->note("tavikctl tag " + call.tag + ": " + (value.get() ? "a value" : "no value"));
    if (value.get() == nullptr)
        return report(kNoAnswer, "tag %s: no value in %s", call.tag.c_str(), call.file.c_str());
    print_line(std::string(value.get(), strnlen(value.get(), TAVIK_TAG_VALUE_BYTES)));
    return kAnswered;
}

int rotate(const Exports &api, const Invocation &call, const LogSession *log) {
    const int32_t status = api.TavikPushLog(call.path.c_str(), call.count);
    if (log != nullptr)
        log->note("tavikctl " + call.question + ": status " + std::to_string(status));
    switch (status) {
        case TAVIK_OK:
            print_line("0");
            return kAnswered;
        case TAVIK_FAILED:
            return report(kNoAnswer, "%s: the path is empty or a rename failed (status -1)",
                          call.question.c_str());
        case TAVIK_NO_MEMORY:
            return report(kEnvironment, "%s: no memory for the generation names (status 272)",
                          call.question.c_str());
        default:
            return report(kEnvironment, "%s: unexpected status %d", call.question.c_str(),
                          static_cast<int>(status));
    }
}

}  // namespace

LogSession::~LogSession() {
    if (live_) api_.TavikDebugExit();
}

int LogSession::open(const std::string &folder) {
    api_.TavikDebugInit(folder.c_str());
    if (*api_.BigBuf == nullptr) return report(kEnvironment, "no memory for the debug log");
    live_ = true;
    file_.assign(*api_.BigBuf, strnlen(*api_.BigBuf, TAVIK_PATH_AREA_BYTES));
    api_.TavikDebugToggle();
    if (api_.TavikGetDebugState() != 1)
        return report(kEnvironment, "cannot switch the debug log on in '%s' (log file '%s')",
                      folder.c_str(), file_.c_str());
    return kAnswered;
}

void LogSession::note(const std::string &text) const {
    if (live_) api_.TavikDebugPrint("%s", text.c_str());
}

void print_line(const std::string &text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
}

int run_command(const Exports &api, const Invocation &call, const LogSession *log) {
    int32_t status = kStatusAnswered;
    switch (call.command) {
        case Command::kReady:
            return answer(api, call, log, api.DataStoreReady(&status), status);
        case Command::kList:
            return answer(api, call, log, api.GetObjectList(&status, call.selector.c_str()),
                          status);
        case Command::kAssoc:
            return answer(api, call, log,
                          api.GetAssociated(&status, call.selector.c_str(), call.id), status);
        case Command::kCount:
            return answer(api, call, log,
                          api.GetAssociatedPhyDevCount(&status, call.selector.c_str(), call.id),
                          status);
        case Command::kGet:
            return answer(api, call, log, api.GetSingleObject(&status, nullptr, call.id), status);
        case Command::kThermal:
            return thermal(api, log);
        case Command::kTag:
            return tag(api, call, log);
        case Command::kRotate:
            return rotate(api, call, log);
        case Command::kDemo:
            break;
    }
    return report(kUsage, "demo runs on its own");
}

}  // namespace tavikctl
