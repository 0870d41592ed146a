// XML support: the text of one tag of an XML text held in memory, on expat.
// Only the character data directly inside the first element of that name
// counts (entities decoded, CDATA included, nested elements skipped).
#include <expat.h>

#include <cstring>

#include "platform_imports.h"

namespace {

constexpr int32_t kFound = 0;
constexpr int32_t kBadArguments = -1;
constexpr int32_t kMissing = 1;
constexpr int32_t kMalformed = 2;
constexpr int32_t kTooLong = 3;

struct Search {
    XML_Parser parser;
    const char *tag;
    char *out;
    std::size_t capacity;  // bytes of out, the terminator included
    std::size_t used = 0;
    int depth = 0;
    int tagDepth = 0;  // depth of the element found, 0 before
    int32_t outcome = kMissing;
};

void finish(Search &s, int32_t outcome) {
    s.outcome = outcome;
    XML_StopParser(s.parser, XML_FALSE);
}

void XMLCALL on_start(void *data, const XML_Char *name, const XML_Char ** /*attributes*/) {
    auto &s = *static_cast<Search *>(data);
    ++s.depth;
    if (s.tagDepth == 0 && std::strcmp(name, s.tag) == 0) s.tagDepth = s.depth;
}

void XMLCALL on_end(void *data, const XML_Char * /*name*/) {
    auto &s = *static_cast<Search *>(data);
    if (s.tagDepth != 0 && s.depth == s.tagDepth) {
        s.out[s.used] = '\0';
        finish(s, kFound);
    }
    --s.depth;
}

void XMLCALL on_text(void *data, const XML_Char *text, int length) {
    auto &s = *static_cast<Search *>(data);
    if (s.tagDepth == 0 || s.depth != s.tagDepth) return;
    const auto n = static_cast<std::size_t>(length);
    if (s.capacity - 1 - s.used < n) {  // never cut: no room is a failure
        finish(s, kTooLong);
        return;
    }
    std::memcpy(s.out + s.used, text, n);
    s.used += n;
}

}  // namespace

extern "C" int32_t XMLSupGetXMLMemData(int32_t /*arg1*/, const char *pTagName, int32_t /*arg3*/,
                                       int32_t /*arg4*/, int32_t /*arg5*/, int32_t *pSize,
                                       char *block, int32_t /*arg8*/, int32_t /*arg9*/,
                                       const char *pXmlText, int32_t xmlLength) {
    if (pTagName == nullptr || pSize == nullptr || block == nullptr || pXmlText == nullptr ||
        xmlLength < 0 || *pSize <= 0)
        return kBadArguments;

    XML_Parser parser = XML_ParserCreate(nullptr);
    if (parser == nullptr) return kBadArguments;
    Search s{parser, pTagName, block, static_cast<std::size_t>(*pSize)};
    XML_SetUserData(parser, &s);
    XML_SetElementHandler(parser, on_start, on_end);
    XML_SetCharacterDataHandler(parser, on_text);

    const XML_Status status = XML_Parse(parser, pXmlText, xmlLength, XML_TRUE);
    int32_t outcome = s.outcome;
    // A stop of ours ends the parse with an error of its own; anything else
    // that went wrong before the element closed is malformed input.
    if (status == XML_STATUS_ERROR && XML_GetErrorCode(parser) != XML_ERROR_ABORTED)
        outcome = kMalformed;
    XML_ParserFree(parser);
    return outcome;
}
