// The query envelope on arbitrary answers, lengths around the limits
// included. Input: the member, a mode byte, a length offset, four bytes of
// object number, then the answer's text (or the bytes it is made of).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "contract.h"
#include "fuzz_support.h"
#include "kro_sm_tavik.h"
#include "queries.h"

namespace {

using tavik_test::kMostCopied;
using tavik_test::queries;
using tavik_test::Query;

void start_log() {
    static bool started = false;
    if (started) return;
    started = true;
    TavikDebugInit(fuzz::scratch().path().c_str());
    TavikDebugToggle();
    FUZZ_CHECK(TavikGetDebugState() == 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    fuzz::begin_input();
    if (size < 7) return 0;
    start_log();
    const Query &m = queries()[data[0] % queries().size()];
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
    doubles::set_answer(answered ? std::optional<std::string>(answer) : std::nullopt);

    const char *selector = "disk";
    const long before = ftello(DebugFile);
    int32_t status = 7;
    char *envelope = m.call(&status, selector, objId);
    FUZZ_CHECK(doubles::answers_balanced());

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
