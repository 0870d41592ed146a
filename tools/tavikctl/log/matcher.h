// The text filters of `log`: --grep's fixed strings and --regex's POSIX
// extended expressions, with -i without regard to case. A line passes on any
// one of them.
#ifndef TAVIKCTL_LOG_MATCHER_H
#define TAVIKCTL_LOG_MATCHER_H

#include <regex.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "log/request.h"

namespace tavikctl {

class LineMatcher {
  public:
    // The request's greps and regexes; a regex that does not compile (see
    // regex_error) matches nothing.
    explicit LineMatcher(const LogRequest &request);
    LineMatcher(const LineMatcher &) = delete;
    LineMatcher &operator=(const LineMatcher &) = delete;
    ~LineMatcher();

    // True when no text filter is given, or when one of them matches.
    bool matches(std::string_view line) const {
        if (__builtin_expect(!any_, 1)) return true;
        if (!fixed_only_) return any_matches(line);
        for (const std::string &g : greps_)
            if (line.find(g) != std::string_view::npos) return true;
        return false;
    }

  private:
    bool any_matches(std::string_view line) const;

    bool any_ = false;         // a filter given
    bool fixed_only_ = false;  // greps alone, case kept: the common case, inline
    bool ignore_case_ = false;
    std::vector<std::string> greps_;  // lower case with -i
    std::vector<std::unique_ptr<regex_t>> regexes_;
};

// Why pattern does not compile as a POSIX extended expression (regerror's
// text), or "" when it does.
std::string regex_error(const std::string &pattern, bool ignore_case);

}  // namespace tavikctl

#endif
