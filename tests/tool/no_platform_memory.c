/* Preloaded: the platform's allocator gives nothing (the debug log's context
 * buffer and the names of a rotation come from it). */
#include <stddef.h>
#include <stdint.h>

void *SMAllocMem(uint32_t size) {
    (void)size;
    return NULL;
}
