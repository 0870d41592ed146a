/* The public header as a strict C99 host sees it. */
#include <kro_sm_tavik.h>

#include "exports.inc"

/* The sizes and codes a host builds on, checked where they are used. */
typedef char tavik_context_bytes[TAVIK_CONTEXT_BYTES == 10240 ? 1 : -1];
typedef char
    tavik_areas[TAVIK_PATH_AREA_OFFSET == 0 && TAVIK_PATH_AREA_BYTES == 512 &&
                        TAVIK_DIRECTORY_AREA_OFFSET == 512 && TAVIK_DIRECTORY_AREA_BYTES == 512 &&
                        TAVIK_PROPERTIES_AREA_OFFSET == 1024 && TAVIK_PROPERTIES_AREA_BYTES == 9216
                    ? 1
                    : -1];
typedef char
    tavik_blocks[TAVIK_ENVELOPE_BYTES == 1048596 && TAVIK_TAG_VALUE_BYTES == 1024 ? 1 : -1];
typedef char tavik_codes[TAVIK_OK == 0 && TAVIK_FAILED == -1 && TAVIK_NO_MEMORY == 272 &&
                                 TAVIK_STATUS_ANSWERED == 0 && TAVIK_STATUS_NO_ANSWER == -1
                             ? 1
                             : -1];
/* One pointer-sized word, as the host's own copy of the handle is. */
typedef char tavik_mutex_word[sizeof mutex == sizeof(void *) ? 1 : -1];
typedef char tavik_enabled_word[sizeof DebugEnabled == 4 ? 1 : -1];
