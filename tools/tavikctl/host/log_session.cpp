#include "host/log_session.h"

#include <sys/stat.h>

#include "core/report.h"
#include "host/context_log.h"

namespace tavikctl {

LogSession::~LogSession() {
    if (live_) api_.TavikDebugExit();
}

int LogSession::open(const std::string &folder, bool force) {
    const ContextLog named = context_log_file(api_, folder, file_);
    if (named == ContextLog::kNoMemory) return report(kEnvironment, "no memory for the debug log");
    live_ = true;
    if (named == ContextLog::kRefused)
        return report(kEnvironment,
                      "cannot switch the debug log on in '%s' (the library refused the directory)",
                      folder.c_str());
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

void LogSession::note(const Question &call, const std::string &detail) const {
    if (live_) api_.TavikDebugPrint("tavikctl %s: %s", call.words.c_str(), detail.c_str());
}

}  // namespace tavikctl
