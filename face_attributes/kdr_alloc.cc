/*
 * Forwards each call to the C allocator, so freeing null does nothing.
 */
#include "face_attributes/kdr_alloc.h"

#include <cstdlib>

void* kdr_calloc(size_t count, size_t size) { return std::calloc(count, size); }
void* kdr_malloc(size_t size) { return std::malloc(size); }
void kdr_free(void* pointer) { std::free(pointer); }
