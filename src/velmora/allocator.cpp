// Linked into every Velmora executable: keeps large freed blocks in the heap for reuse. MLX
// allocates a fresh buffer for every result, and glibc's default hands large blocks back to the
// kernel at once, so each large op paid its page faults again.
#include <malloc.h>

namespace {

__attribute__((constructor)) void keepLargeBlocks() {
    mallopt(M_MMAP_MAX, 0);              // large blocks come from the heap, not fresh mappings
    mallopt(M_TRIM_THRESHOLD, 1 << 30);  // hand the heap's top back only past 1 GiB free
    mallopt(M_TOP_PAD, 64 << 20);        // grow the heap in 64 MiB steps
}

}  // namespace
