/* Preloaded: the heap refuses blocks of exactly the envelope's size, and
 * nothing else. */
#include <errno.h>
#include <kro_sm_tavik.h>
#include <stddef.h>

extern void *__libc_malloc(size_t size);

void *malloc(size_t size) {
    if (size == TAVIK_ENVELOPE_BYTES) {
        errno = ENOMEM;
        return NULL;
    }
    return __libc_malloc(size);
}
