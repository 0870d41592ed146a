// The tool runs in the C locale: a byte is a character, and case is that of
// the ASCII letters. Lines are matched where they lie (REG_STARTEND), with no
// copy and with any NUL they hold.
#include "log/matcher.h"

#include <algorithm>

namespace tavikctl {
namespace {

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

int flags_of(bool ignore_case) {
    return REG_EXTENDED | REG_NOSUB | (ignore_case ? REG_ICASE : 0);
}

}  // namespace

LineMatcher::LineMatcher(const LogRequest &request)
    : any_(!request.greps.empty() || !request.regexes.empty()),
      fixed_only_(request.regexes.empty() && !request.ignore_case),
      ignore_case_(request.ignore_case),
      greps_(request.greps) {
    if (ignore_case_)
        for (std::string &g : greps_) std::transform(g.begin(), g.end(), g.begin(), lower);
    for (const std::string &pattern : request.regexes) {
        auto regex = std::make_unique<regex_t>();
        if (regcomp(regex.get(), pattern.c_str(), flags_of(ignore_case_)) == 0)
            regexes_.push_back(std::move(regex));
    }
}

LineMatcher::~LineMatcher() {
    for (const auto &regex : regexes_) regfree(regex.get());
}

bool LineMatcher::any_matches(std::string_view line) const {
    for (const std::string &g : greps_) {
        if (!ignore_case_) {
            if (line.find(g) != std::string_view::npos) return true;
        } else if (std::search(line.begin(), line.end(), g.begin(), g.end(),
                               [](char a, char b) { return lower(a) == b; }) != line.end()) {
            return true;
        }
    }
    for (const auto &regex : regexes_) {
        regmatch_t whole{0, static_cast<regoff_t>(line.size())};
        const char *text = line.data() != nullptr ? line.data() : "";
        if (regexec(regex.get(), text, 1, &whole, REG_STARTEND) == 0) return true;
    }
    return false;
}

std::string regex_error(const std::string &pattern, bool ignore_case) {
    regex_t regex;
    const int code = regcomp(&regex, pattern.c_str(), flags_of(ignore_case));
    if (code == 0) {
        regfree(&regex);
        return "";
    }
    char text[256];
    regerror(code, &regex, text, sizeof text);
    return text;
}

}  // namespace tavikctl
