// Checks what the receiving rsyslogd wrote against what log_host wrote:
//   received_check FILE THREADS LINES
// Every line of every thread must be there once, in its thread's order, with
// its thread, its time and a full timestamp that agrees with the time. Prints
// the counts; exits 0 only when nothing was lost, doubled or out of order.
#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

// "YYYY-MM-DDThh:mm:ss+hh:mm" (or -hh:mm).
bool is_rfc3339(const std::string &t) {
    const std::string shape = "0000-00-00T00:00:00+00:00";
    if (t.size() != shape.size()) return false;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const bool ok = shape[i] == '0'   ? t[i] >= '0' && t[i] <= '9'
                        : shape[i] == '+' ? t[i] == '+' || t[i] == '-'
                                          : t[i] == shape[i];
        if (!ok) return false;
    }
    return true;
}

int main(int argc, char **argv) {
    if (argc != 4) return 2;
    const unsigned threads = static_cast<unsigned>(std::stoul(argv[2]));
    const unsigned lines = static_cast<unsigned>(std::stoul(argv[3]));
    std::vector<std::vector<bool>> seen(threads, std::vector<bool>(lines));
    std::vector<long> last(threads, -1);
    std::map<unsigned, std::string> thread_ids;
    unsigned long received = 0, doubled = 0, disordered = 0, malformed = 0, distinct = 0;
    std::ifstream in(argv[1]);
    std::string text;
    std::string first_bad;
    const auto bad = [&](const std::string &why) {
        if (first_bad.empty()) first_bad = why + ": " + text.substr(0, 200);
        ++malformed;
    };
    while (std::getline(in, text)) {
        ++received;
        const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
        unsigned k = 0, n = 0;
        if (j.is_discarded() || !j.is_object() || !j["message"].is_string() ||
            std::sscanf(j["message"].get<std::string>().c_str(), "t=%u n=%u ", &k, &n) != 2 ||
            k >= threads || n >= lines) {
            bad("not a line of the host");
            continue;
        }
        const std::string thread = j.value("thread", ""), time = j.value("time", "");
        const std::string full = j.value("timestamp", "");
        if (j["prefix"] != true || thread.size() != 8 || !is_rfc3339(full) ||
            time != full.substr(5, 5) + " " + full.substr(11, 8)) {
            bad("no thread or time");
        }
        if (n % 97 == 0 && !j.contains("message_base64")) bad("bytes not kept");
        auto [held, fresh] = thread_ids.emplace(k, thread);
        if (!fresh && held->second != thread) bad("thread changed");
        if (seen[k][n]) {
            ++doubled;
            continue;
        }
        seen[k][n] = true;
        ++distinct;
        if (static_cast<long>(n) < last[k]) ++disordered;
        last[k] = n;
    }
    const unsigned long written = static_cast<unsigned long>(threads) * lines;
    std::printf(
        "written %lu, received %lu, duplicates %lu, losses %lu, out of order %lu, "
        "malformed %lu\n",
        written, received, doubled, written - distinct, disordered, malformed);
    if (!first_bad.empty()) std::printf("first malformed: %s\n", first_bad.c_str());
    return doubled == 0 && distinct == written && disordered == 0 && malformed == 0 ? 0 : 1;
}
