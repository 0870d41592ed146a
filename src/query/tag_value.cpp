// The text of one tag, and the thermal-shutdown status decoded from it.
#include <cstdlib>
#include <cstring>

#include "kro_sm_tavik.h"
#include "platform_imports.h"
#include "query/answer_guard.h"

namespace tavik::detail {
namespace {

constexpr int32_t kTagValueBytes = TAVIK_TAG_VALUE_BYTES;
constexpr char kThermalTag[] = "CurrentMethodMask";
constexpr std::size_t kFirstBit = 29;  // then kFirstBit + 1

// The fixed arguments of the XML support call, by their place in it; what
// they select is the XML support library's business, not ours.
constexpr int32_t kXmlSupArg1 = 0;
constexpr int32_t kXmlSupArg3 = 1;
constexpr int32_t kXmlSupArg5 = 1;
constexpr int32_t kXmlSupArg8 = 0;
constexpr int32_t kXmlSupArg9 = 0;
// The status query's own fourth argument.
constexpr int32_t kThermalXmlSupArg = 0;

int32_t decode_thermal(const char *value) {
    // Read nothing behind the text: a shorter one holds its NUL at or before
    // position 30, and NUL is neither '0' nor '1'.
    if (strnlen(value, kFirstBit + 2) <= kFirstBit + 1) return 0;
    const char high = value[kFirstBit];
    const char low = value[kFirstBit + 1];
    const bool binary = (high == '0' || high == '1') && (low == '0' || low == '1');
    if (!binary) return 0;
    return 3 - (2 * (high - '0') + (low - '0'));
}

// getValFromXMLforTAVIK for the library's own caller, reached without the export.
char *tag_value(const char *pXmlText, const char *pTagName, int32_t xmlSupArg) {
    if (pXmlText == nullptr) return nullptr;
    const auto length = static_cast<int32_t>(std::strlen(pXmlText));
    int32_t size = kTagValueBytes;
    auto *block = static_cast<char *>(std::malloc(kTagValueBytes));
    if (block == nullptr) return nullptr;
    if (XMLSupGetXMLMemData(kXmlSupArg1, pTagName, kXmlSupArg3, xmlSupArg, kXmlSupArg5, &size,
                            block, kXmlSupArg8, kXmlSupArg9, pXmlText, length) != 0) {
        std::free(block);
        return nullptr;
    }
    return block;
}

}  // namespace
}  // namespace tavik::detail

extern "C" {

char *getValFromXMLforTAVIK(const char *pXmlText, const char *pTagName, int32_t xmlSupArg) {
    return tavik::detail::tag_value(pXmlText, pTagName, xmlSupArg);
}

int32_t GetSmartThermalShutdownStatus(int32_t *pStatus) {
    using namespace tavik::detail;
    const char *words[] = {"report", "storage"};
    AnswerGuard answer(pStatus, words, 2);
    if (answer.get() == nullptr) return 0;
    char *value = tag_value(answer.get(), kThermalTag, kThermalXmlSupArg);
    if (value == nullptr) return 0;
    const int32_t result = decode_thermal(value);
    std::free(value);
    return result;
}

}  // extern "C"
