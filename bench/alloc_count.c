// Loaded into the front end by the relay benchmark (LD_PRELOAD): counts the process's
// allocations (malloc, calloc, realloc and the aligned forms, which operator new uses too)
// and writes the count to the file ALLOC_COUNT_FILE names when the process ends. Both
// variables are taken out of the environment at once, so that the converter the front end
// starts is neither counted nor loads this.
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* pointer, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);

static atomic_long g_count;
static char g_path[4096];

__attribute__((constructor)) static void Start(void) {
  const char* path = getenv("ALLOC_COUNT_FILE");
  if (path != NULL && strlen(path) < sizeof g_path) strcpy(g_path, path);
  unsetenv("ALLOC_COUNT_FILE");
  unsetenv("LD_PRELOAD");
}

__attribute__((destructor)) static void End(void) {
  if (g_path[0] == '\0') return;
  FILE* file = fopen(g_path, "w");
  if (file == NULL) return;
  fprintf(file, "%ld\n", atomic_load(&g_count));
  fclose(file);
}

void* malloc(size_t size) {
  atomic_fetch_add_explicit(&g_count, 1, memory_order_relaxed);
  return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
  atomic_fetch_add_explicit(&g_count, 1, memory_order_relaxed);
  return __libc_calloc(count, size);
}

void* realloc(void* pointer, size_t size) {
  atomic_fetch_add_explicit(&g_count, 1, memory_order_relaxed);
  return __libc_realloc(pointer, size);
}

void* memalign(size_t alignment, size_t size) {
  atomic_fetch_add_explicit(&g_count, 1, memory_order_relaxed);
  return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

int posix_memalign(void** out, size_t alignment, size_t size) {
  void* pointer = memalign(alignment, size);
  if (pointer == NULL) return 12;  // ENOMEM
  *out = pointer;
  return 0;
}
