// The XML support's entry point, bound to the double.
#include "platform_doubles.h"
#include "platform_imports.h"

// Hands its eleven arguments unchanged and in order to doubles::detail::xml_support and returns
// that result. C linkage keeps the name unmangled, so callers linked against the plain symbol land
// here.
extern "C" int32_t XMLSupGetXMLMemData(int32_t arg1, const char *pTagName, int32_t arg3,
                                       int32_t arg4, int32_t arg5, int32_t *pSize, char *block,
                                       int32_t arg8, int32_t arg9, const char *pXmlText,
                                       int32_t xmlLength) {
    return doubles::detail::xml_support(arg1, pTagName, arg3, arg4, arg5, pSize, block, arg8, arg9,
                                        pXmlText, xmlLength);
}
