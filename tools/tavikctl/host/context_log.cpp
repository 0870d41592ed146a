#include "host/context_log.h"

#include <cstdint>

namespace tavikctl {

ContextLog context_log_file(const Exports &api, const std::string &folder, std::string &file) {
    api.TavikDebugInit(folder.c_str());
    if (*api.BigBuf == nullptr) return ContextLog::kNoMemory;
    char directory[TAVIK_DIRECTORY_AREA_BYTES] = {};
    std::int32_t length = 0;
    api.TavikGetDebugLogPath(directory, &length);
    if (directory[0] == '\0') return ContextLog::kRefused;
    // The library's file, named without the doubled "/" that its directory
    // text (which ends in one) and its own "/" make.
    file = directory;
    if (file.back() != '/') file += '/';
    file += TAVIK_LOG_FILE_NAME;
    return ContextLog::kNamed;
}

}  // namespace tavikctl
