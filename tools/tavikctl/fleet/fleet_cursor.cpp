// {"fleet":[{"host":...,"log":...,"seq":N,"gaps":N},...]}: a key of its own,
// so that a local log's cursor is not taken for one of these.
#include "fleet/fleet_cursor.h"

#include <nlohmann/json.hpp>

#include "core/state_file.h"

namespace tavikctl::fleet {

// Entries go into keys as each one passes, so kBad can leave earlier ones behind; FleetLog::run
// stops on kBad and uses none of them.
CursorLoad load_fleet_cursor(const std::string &path, KeyMap &keys, std::string &error) {
    std::string text;
    const StateRead read = read_state_file(path, 16 << 20, text, error);
    if (read == StateRead::kAbsent) return CursorLoad::kAbsent;
    if (read == StateRead::kBad) return CursorLoad::kBad;
    using Json = nlohmann::json;
    // With exceptions off, unreadable text parses to a discarded value, which is no object and so
    // fails the check below.
    const Json cursor = Json::parse(text, nullptr, false);
    const auto bad = [&] {
        error = "not a cursor of log --from";
        return CursorLoad::kBad;
    };
    if (!cursor.is_object() || !cursor.contains("fleet") || !cursor["fleet"].is_array())
        return bad();
    for (const Json &k : cursor["fleet"]) {
        // A missing member reads as null here and fails its type test instead of throwing.
        if (!k.is_object() || !k.value("host", Json()).is_string() ||
            !k.value("log", Json()).is_string() || !k.value("seq", Json()).is_number_integer() ||
            !k.value("gaps", Json()).is_number_integer())
            return bad();
        LogKey key;
        key.host = k["host"].get<std::string>();
        key.log = k["log"].get<std::string>();
        // With top equal to last, a key the database does not list has nothing newer, and poll
        // leaves it out.
        key.last = key.top = k["seq"].get<std::int64_t>();
        key.gaps = k["gaps"].get<std::int64_t>();
        if (key.last < 0 || key.gaps < 0) return bad();
        keys[{key.host, key.log}] = key;
    }
    return CursorLoad::kLoaded;
}

bool save_fleet_cursor(const std::string &path, const KeyMap &keys, std::string &error) {
    using Json = nlohmann::ordered_json;
    Json list = Json::array();
    for (const auto &[name, k] : keys)
        list.push_back({{"host", k.host}, {"log", k.log}, {"seq", k.last}, {"gaps", k.gaps}});
    const Json cursor = {{"fleet", list}};
    // Invalid UTF-8 in a name becomes the replacement character, where a strict dump would throw.
    return replace_state_file(
        path, cursor.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n", true, error);
}

}  // namespace tavikctl::fleet
