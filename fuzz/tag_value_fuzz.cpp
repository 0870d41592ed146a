// The XML support, the tag value and the thermal-shutdown status on arbitrary
// answers. Input: one byte of flags, the tag name up to the first newline,
// then the XML text.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "kro_sm_tavik.h"

namespace {

constexpr std::size_t kBlock = TAVIK_TAG_VALUE_BYTES;

// The stated decoding of positions 29 and 30; 0 for anything else.
int32_t decoded(const char *value) {
    if (value == nullptr || strnlen(value, 31) < 31) return 0;
    const char a = value[29], b = value[30];
    if ((a != '0' && a != '1') || (b != '0' && b != '1')) return 0;
    return 3 - (2 * (a - '0') + (b - '0'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    fuzz::begin_input();
    if (size == 0) return 0;
    const uint8_t flags = data[0];
    std::string rest(reinterpret_cast<const char *>(data + 1), size - 1);
    const std::size_t newline = rest.find('\n');
    std::string tag = newline == std::string::npos ? std::string() : rest.substr(0, newline);
    std::string xml = newline == std::string::npos ? rest : rest.substr(newline + 1);
    // Both travel as NUL-terminated texts.
    tag.resize(std::strlen(tag.c_str()));
    xml.resize(std::strlen(xml.c_str()));

    char *value = getValFromXMLforTAVIK(xml.c_str(), tag.c_str(), flags >> 1);
    if (value != nullptr) FUZZ_CHECK(memchr(value, '\0', kBlock) != nullptr);
    freeMem(value);

    // The status query reads the mask of the same text, given as the answer.
    const bool answered = (flags & 1) == 0;
    doubles::set_answer(answered ? std::optional<std::string>(xml) : std::nullopt);
    int32_t status = 7;
    const int32_t result = GetSmartThermalShutdownStatus(&status);
    FUZZ_CHECK(doubles::answers_balanced());
    FUZZ_CHECK(fuzz::last_words() == std::vector<std::string>({"report", "storage"}));
    if (!answered) {
        FUZZ_CHECK(status == -1 && result == 0);
        return 0;
    }
    FUZZ_CHECK(status == 0);
    char *mask = getValFromXMLforTAVIK(xml.c_str(), "CurrentMethodMask", 0);
    FUZZ_CHECK(result == decoded(mask));
    freeMem(mask);
    return 0;
}
