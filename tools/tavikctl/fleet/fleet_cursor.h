// Where a reader of the fleet's tables stands: per (host, log), the seq of
// the last line shown and how many gap rows were shown. A seq names one line
// for good (never reused), so a resumed reader repeats and skips nothing.
#ifndef TAVIKCTL_FLEET_FLEET_CURSOR_H
#define TAVIKCTL_FLEET_FLEET_CURSOR_H

#include <map>
#include <string>
#include <utility>

#include "fleet/fleet_sql.h"

namespace tavikctl::fleet {

using KeyMap = std::map<std::pair<std::string, std::string>, LogKey>;

enum class CursorLoad { kAbsent, kLoaded, kBad };

// Reads path into keys (last and gaps); kBad with error.
CursorLoad load_fleet_cursor(const std::string &path, KeyMap &keys, std::string &error);

// Writes the keys' last and gaps to path, replacing it whole.
bool save_fleet_cursor(const std::string &path, const KeyMap &keys, std::string &error);

}  // namespace tavikctl::fleet

#endif
