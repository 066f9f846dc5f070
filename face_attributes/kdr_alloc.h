// The library's allocation functions: the system allocator behind one name each.
#ifndef FACE_ATTRIBUTES_KDR_ALLOC_H_
#define FACE_ATTRIBUTES_KDR_ALLOC_H_

#include <cstddef>

void* kdr_calloc(size_t count, size_t size);
void* kdr_malloc(size_t size);
void kdr_free(void* pointer);

#endif  // FACE_ATTRIBUTES_KDR_ALLOC_H_
