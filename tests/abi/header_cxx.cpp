// The public header as a C++ host sees it (built as C++11 and as C++20).
#include <kro_sm_tavik.h>

extern "C" {
#include "exports.inc"
}

static_assert(TAVIK_CONTEXT_BYTES == 10240, "context buffer size");
static_assert(TAVIK_DIRECTORY_AREA_OFFSET == 512 && TAVIK_PROPERTIES_AREA_OFFSET == 1024,
              "context buffer areas");
static_assert(TAVIK_ENVELOPE_BYTES == 1048596 && TAVIK_TAG_VALUE_BYTES == 1024, "block sizes");
static_assert(TAVIK_OK == 0 && TAVIK_FAILED == -1 && TAVIK_NO_MEMORY == 272, "result codes");
static_assert(sizeof mutex == sizeof(void *) && sizeof DebugEnabled == 4, "exported words");
