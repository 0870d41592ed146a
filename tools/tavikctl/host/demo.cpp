// Every question once, with the debug log on in a folder of its own, then the
// log's lines: the shortest tour of the library on the stand-in platform. The
// questions go through the same parser and command path as single commands.
#include "host/demo.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/report.h"
#include "host/log_session.h"
#include "host/question.h"
#include "host/questions.h"

namespace tavikctl {
namespace {

constexpr std::size_t kShownCharacters = 72;

struct Step {
    const char *words;
    const char *tag;  // then ask for this tag of the answer
    bool answer_expected;
};

constexpr Step kSteps[] = {
    {"ready", nullptr, true},          {"list vdisk", nullptr, true},
    {"assoc pdisk 10", nullptr, true}, {"count pdisk 10", nullptr, true},
    {"get 23", "Status", true},        {"get 99", nullptr, false},  // no such object: no answer
    {"thermal", nullptr, true},
};

std::string brief(const std::string &text) {
    if (text.size() <= kShownCharacters) return text;
    return text.substr(0, kShownCharacters) + "... (" + std::to_string(text.size()) +
           " characters)";
}

void show(const std::string &label, const Outcome &outcome) {
    std::printf("  %-22s %s\n", label.c_str(), brief(outcome.text).c_str());
}

std::vector<std::string> split(const char *words) {
    std::istringstream in(words);
    std::vector<std::string> out;
    for (std::string word; in >> word;) out.push_back(word);
    return out;
}

// A temporary folder for the log, removed with what the log left in it.
class ScratchFolder {
  public:
    bool make() {
        const char *base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") +
                              "/tavikctl-demo.XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) return false;
        path_ = pattern;
        return true;
    }
    ~ScratchFolder() {
        if (path_.empty()) return;
        const std::string log = path_ + "/" + TAVIK_LOG_FILE_NAME;
        std::remove(log.c_str());
        for (int g = 1; g <= TAVIK_LOG_GENERATIONS; ++g)
            std::remove(generation_name(log, g).c_str());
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

// Asks every question of the table; returns how many expected answers failed.
int tour(const Exports &api, const LogSession &log) {
    int missing = 0;
    for (const Step &q : kSteps) {
        Question call;
        std::string error;
        parse_question(split(q.words), call, error);  // the table is known to parse
        call.words = "demo " + call.words;
        const Outcome answer = ask(api, call, &log);
        show(q.words, answer);
        if (answer.code != kAnswered && q.answer_expected) ++missing;
        if (q.tag == nullptr || answer.code != kAnswered) continue;
        Question tag;
        tag.ask = Ask::kTag;
        tag.tag = q.tag;
        const std::string label = std::string("tag ") + q.tag + " of " + q.words;
        tag.words = "demo " + label;
        show(label, ask(api, tag, &log, answer.text));
    }
    return missing;
}

}  // namespace

int run_demo(const Exports &api, const DemoRequest &call, const std::string &store) {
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

    std::string file;
    int missing = 0;
    {
        LogSession log(api);
        if (const int code = log.open(folder, call.force); code != kAnswered) return code;
        file = log.file();
        char directory[TAVIK_DIRECTORY_AREA_BYTES];
        int32_t length = 0;
        api.TavikGetDebugLogPath(directory, &length);
        std::printf("data store: %s\ndebug log:  %s (directory %s)\n\n", store.c_str(),
                    api.TavikGetDebugState() == 1 ? "on" : "off", directory);
        missing = tour(api, log);
    }  // the log is closed here, with every line in the file

    if (const int code = print_log(file); code != kAnswered) return code;
    if (call.log) std::printf("\n(the debug log stays in %s)\n", folder.c_str());
    if (missing > 0)
        return report(kNoAnswer, "demo: %d question%s got no answer from %s", missing,
                      missing == 1 ? "" : "s", store.c_str());
    return kAnswered;
}

}  // namespace tavikctl
