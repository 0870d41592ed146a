#include "host/answer.h"

#include <cstdio>

#include "core/report.h"
#include "host/pretty.h"
#include "host/questions.h"
#include "host/tag_input.h"

namespace tavikctl {

void print_line(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
}

int run_command(const Exports &api, const Question &call, bool pretty, const LogSession *log) {
    std::string xml;
    std::string error;
    if (call.ask == Ask::kTag && !read_tag_input(call.file, xml, error))
        return report(kEnvironment, "%s", error.c_str());
    const Outcome outcome = ask(api, call, log, xml);
    if (outcome.code != kAnswered)
        return report(outcome.code, "%s: %s", call.words.c_str(), outcome.text.c_str());
    std::string indented;
    if (outcome.envelope && pretty && indent_xml(outcome.text, indented)) {
        std::fwrite(indented.data(), 1, indented.size(), stdout);
    } else {
        print_line(outcome.text);
    }
    return kAnswered;
}

}  // namespace tavikctl
