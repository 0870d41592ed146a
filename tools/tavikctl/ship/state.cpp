/*
 * Keeps a ShipState on disk as one line of JSON. Loading and saving use the same six keys, so a
 * key renamed in one must be renamed in the other.
 */
#include "ship/state.h"

#include <nlohmann/json.hpp>

#include "core/state_file.h"

namespace tavikctl::ship {

using Json = nlohmann::json;

// Fields are filled one by one, so after kBad s may be half overwritten: with "lines" missing,
// position and log are already set. Use s only after kLoaded.
StateLoad load_state(const std::string &path, ShipState &s, std::string &error) {
    std::string text;
    const StateRead read = read_state_file(path, 1 << 20, text, error);
    if (read == StateRead::kAbsent) return StateLoad::kAbsent;
    if (read == StateRead::kBad) return StateLoad::kBad;
    // With exceptions off, broken JSON gives a discarded value, which is no object and so fails
    // the next check.
    const Json j = Json::parse(text, nullptr, false);
    if (!j.is_object()) {
        error = "not a state file of tavikctl ship";
        return StateLoad::kBad;
    }
    try {
        s.position = j.at("position").get<std::string>();
        s.log = j.at("log").get<std::string>();
        // host and sink may be absent, but a value of the wrong type still throws and ends as
        // kBad.
        s.host = j.value("host", "");
        s.sink = j.value("sink", "");
        s.acked_at = j.at("acked_at").get<std::int64_t>();
        s.lines = j.at("lines").get<std::uint64_t>();
    } catch (const Json::exception &) {
        error = "not a state file of tavikctl ship";
        return StateLoad::kBad;
    }
    return StateLoad::kLoaded;
}

bool save_state(const std::string &path, const ShipState &s, bool durable, std::string &error) {
    const Json j = {{"position", s.position}, {"log", s.log},           {"host", s.host},
                    {"sink", s.sink},         {"acked_at", s.acked_at}, {"lines", s.lines}};
    // The replace handler turns invalid UTF-8, possible in a file's path, into U+FFFD; the default
    // handler would throw.
    const std::string text = j.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    return replace_state_file(path, text, durable, error);
}

}  // namespace tavikctl::ship
