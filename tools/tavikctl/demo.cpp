// Every question once, with the debug log on in a folder of its own, then the
// log's lines: the shortest tour of the library on the stand-in platform.
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "commands.h"
#include "outcome.h"

namespace tavikctl {
namespace {

constexpr std::size_t kShownCharacters = 72;
constexpr int kGenerations = 8;

// One row of the tour. selector and id matter only to the commands that ask passes them to;
// answer_expected decides whether a missing answer counts against the exit code.
struct Question {
    const char *label;
    Command command;
    const char *selector;
    std::uint32_t id;
    bool answer_expected;
};

// run_demo looks for the kGet row with id 23 to show the tag lookup as well, so changing that id
// here drops that step.
constexpr Question kQuestions[] = {
    {"ready", Command::kReady, nullptr, 0, true},
    {"list vdisk", Command::kList, "vdisk", 0, true},
    {"assoc pdisk 10", Command::kAssoc, "pdisk", 10, true},
    {"count pdisk 10", Command::kCount, "pdisk", 10, true},
    {"get 23", Command::kGet, nullptr, 23, true},
    {"get 99", Command::kGet, nullptr, 99, false},  // no such object: no answer
};

// Cuts an envelope to one line's worth: one of 100 characters gives its first 72, then "... (100
// characters)". The envelope must not be null.
std::string brief(const char *envelope) {
    const std::size_t length = std::strlen(envelope);
    if (length <= kShownCharacters) return envelope;
    return std::string(envelope, kShownCharacters) + "... (" + std::to_string(length) +
           " characters)";
}

void show(const char *label, const std::string &what) {
    std::printf("  %-22s %s\n", label, what.c_str());
}

// Turns a row into the matching library call. The caller owns the returned text and gives it back
// through api.freeMem; null means no answer, with status telling why. Commands without a case of
// their own fall to GetSingleObject.
char *ask(const Exports &api, const Question &q, int32_t &status) {
    switch (q.command) {
        case Command::kReady:
            return api.DataStoreReady(&status);
        case Command::kList:
            return api.GetObjectList(&status, q.selector);
        case Command::kAssoc:
            return api.GetAssociated(&status, q.selector, q.id);
        case Command::kCount:
            return api.GetAssociatedPhyDevCount(&status, q.selector, q.id);
        default:
            return api.GetSingleObject(&status, nullptr, q.id);
    }
}

// A temporary folder for the log, removed with what the log left in it.
class ScratchFolder {
  public:
    // mkdtemp fills in the X's in pattern itself, so pattern holds the real name afterwards. path_
    // is set only on success, which keeps the destructor from touching anything when no folder was
    // made.
    bool make() {
        const char *base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") +
                              "/tavikctl-demo.XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) return false;
        path_ = pattern;
        return true;
    }
    // rmdir takes only an empty folder, so the log and its numbered siblings, .1 to .8, go first.
    // Names that don't exist just make remove fail, which is ignored.
    ~ScratchFolder() {
        if (path_.empty()) return;
        const std::string log = path_ + "/zalmsnmp.log";
        std::remove(log.c_str());
        for (int g = 1; g <= kGenerations; ++g)
            std::remove((log + "." + std::to_string(g)).c_str());
        rmdir(path_.c_str());
    }
    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

int print_log(const std::string &file) {
    std::FILE *in = std::fopen(file.c_str(), "r");
    if (in == nullptr)
        return report(kEnvironment, "demo: cannot read the debug log %s", file.c_str());
    std::printf("\ndebug log %s:\n", file.c_str());
    char text[4096];
    while (std::fgets(text, sizeof text, in) != nullptr) std::printf("  %s", text);
    std::fclose(in);
    return kAnswered;
}

}  // namespace

// Asks each question while a LogSession is open, then prints the log once the session has ended. A
// failure to set up or read the log returns its own code at once; questions without an expected
// answer are only counted, so the tour runs to its end before kNoAnswer is returned.
int run_demo(const Exports &api, const Invocation &call, const std::string &store) {
    // Declared outside the session's block so that the folder outlives both the session and
    // print_log. With call.log given, make is not called and the destructor leaves the caller's
    // folder alone.
    ScratchFolder scratch;
    std::string folder;
    if (call.log) {
        folder = *call.log;
    } else {
        if (!scratch.make())
            return report(kEnvironment, "demo: cannot make a folder for the debug log: %s",
                          std::strerror(errno));
        folder = scratch.path();
    }

    // These two outlive the session: the file name is needed to print the log, the count for the
    // result.
    std::string file;
    int missing = 0;
    {
        LogSession log(api);
        if (const int code = log.open(folder); code != kAnswered) return code;
        file = log.file();
        char directory[TAVIK_DIRECTORY_AREA_BYTES];
        int32_t length = 0;
        api.TavikGetDebugLogPath(directory, &length);
        std::printf("data store: %s\ndebug log:  %s (directory %s)\n\n", store.c_str(),
                    api.TavikGetDebugState() == 1 ? "on" : "off", directory);

        for (const Question &q : kQuestions) {
            int32_t status = 0;
            char *envelope = ask(api, q, status);
            // Noted before envelope is freed below, as its length is read here.
            log.note(
                std::string("tavikctl demo ") + q.label + ": status " + std::to_string(status) +
                (envelope != nullptr ? ", " + std::to_string(std::strlen(envelope)) + " characters"
                                     : ""));
            if (envelope != nullptr) {
                show(q.label, brief(envelope));
            } else {
                show(q.label, status == -1 ? "no answer (status -1)" : "no memory (status 0)");
                if (q.answer_expected) ++missing;
            }
            // The lookup needs envelope still allocated, so it comes before the envelope's
            // freeMem. The value is a separate allocation with a freeMem of its own.
            if (q.command == Command::kGet && q.id == 23 && envelope != nullptr) {
                char *value = api.getValFromXMLforTAVIK(envelope, "Status", 0);
                show("tag Status of get 23", value != nullptr ? value : "(no value)");
                log.note(std::string("tavikctl demo tag Status: ") +
                         (value != nullptr ? value : "no value"));
                api.freeMem(value);
            }
            api.freeMem(envelope);
        }
        int32_t status = 0;
        // The result is a plain number, so only status can tell a failure. This question is always
        // expected to be answered, which with the five such rows of kQuestions makes missing at
        // most 6.
        const int32_t thermal = api.GetSmartThermalShutdownStatus(&status);
        show("thermal", status == -1 ? "no answer (status -1)" : std::to_string(thermal));
        if (status == -1) ++missing;
        log.note("tavikctl demo thermal: status " + std::to_string(status) + ", result " +
                 std::to_string(thermal));
    }  // the log is closed here, with every line in the file

    if (const int code = print_log(file); code != kAnswered) return code;
    if (call.log) std::printf("\n(the debug log stays in %s)\n", folder.c_str());
    if (missing > 0)
        return report(kNoAnswer, "demo: %d question%s got no answer from %s", missing,
                      missing == 1 ? "" : "s", store.c_str());
    return kAnswered;
}

}  // namespace tavikctl
