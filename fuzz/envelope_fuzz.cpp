// The query envelope on arbitrary answers, lengths around the limits
// included. Input: the member, a mode byte, a length offset, four bytes of
// object number, then the answer's text (or the bytes it is made of).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_platform.h"
#include "kro_sm_tavik.h"

namespace {

constexpr std::size_t kLeftOutCombined = 1'048'574;  // answers this long or longer
constexpr std::size_t kLeftOutAnswerOnly = 1'048'588;
constexpr std::size_t kMostCopied = 1'048'582;

using Words = std::vector<std::string>;
struct Member {
    char *(*call)(int32_t *, const char *, uint32_t);
    std::size_t leftOut;
    Words (*words)(const std::string &selector, const std::string &id);  // the command sent
};
const Member kMembers[] = {
    {[](int32_t *s, const char *, uint32_t) { return DataStoreReady(s); }, kLeftOutCombined,
     [](const std::string &, const std::string &) { return Words{"ready"}; }},
    {[](int32_t *s, const char *sel, uint32_t) { return GetObjectList(s, sel); }, kLeftOutCombined,
     [](const std::string &sel, const std::string &) {
         return Words{"report", sel};
     }},
    {GetAssociated, kLeftOutCombined,
     [](const std::string &sel, const std::string &id) {
         return Words{"getassoc", sel, id};
     }},
    {GetAssociatedPhyDevCount, kLeftOutAnswerOnly,
     [](const std::string &sel, const std::string &id) {
         return Words{"getassoc", sel, id, "GetObjCount"};
     }},
    {GetSingleObject, kLeftOutCombined,
     [](const std::string &, const std::string &id) {
         return Words{"get", id};
     }},
};

void start_log() {
    static bool started = false;
    if (started) return;
    started = true;
    TavikDebugInit(fuzz::scratch_folder().c_str());
    TavikDebugToggle();
    FUZZ_CHECK(TavikGetDebugState() == 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    if (size < 7) return 0;
    start_log();
    const Member &m = kMembers[data[0] % 5];
    const uint8_t mode = data[1];
    const int offset = static_cast<int>(data[2] % 32) - 16;
    uint32_t objId;
    std::memcpy(&objId, data + 3, sizeof objId);
    std::string bytes(reinterpret_cast<const char *>(data + 7), size - 7);

    std::string answer;
    if (mode & 1) {
        // A long answer near a limit: the first left out, or the longest
        // copied, plus the offset; made of the input's bytes over and over.
        const std::size_t base = (mode & 2) ? kMostCopied : m.leftOut;
        for (char &c : bytes)
            if (c == '\0') c = '.';
        if (bytes.empty()) bytes = "x";
        const auto length = static_cast<std::size_t>(static_cast<long>(base) + offset);
        answer = bytes;
        while (answer.size() < length) answer += answer;
        answer.resize(length);
    } else {
        answer = bytes.substr(0, std::strlen(bytes.c_str()));
    }
    const bool answered = (mode & 4) == 0;
    fuzz::set_answer(answer, answered);

    const char *selector = "disk";
    const long before = ftello(DebugFile);
    int32_t status = 7;
    char *envelope = m.call(&status, selector, objId);
    FUZZ_CHECK(fuzz::answers_outstanding() == 0);

    FUZZ_CHECK(fuzz::last_words() == m.words(selector, std::to_string(objId)));

    if (!answered) {
        FUZZ_CHECK(status == -1 && envelope == nullptr);
        return 0;
    }
    FUZZ_CHECK(status == 0 && envelope != nullptr);
    const bool leftOut = answer.size() >= m.leftOut;
    const std::string expected =
        "<ROOT>" + (leftOut ? std::string() : answer.substr(0, kMostCopied)) + "</ROOT>";
    FUZZ_CHECK(std::strlen(envelope) < TAVIK_ENVELOPE_BYTES);
    FUZZ_CHECK(envelope == expected);
    freeMem(envelope);
    // One report line for an answer left out, nothing otherwise.
    FUZZ_CHECK((ftello(DebugFile) > before) == leftOut);
    return 0;
}
