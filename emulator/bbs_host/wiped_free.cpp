// Every block the host program frees is wiped first, whoever frees it.
// libssh frees the decrypted packets it read (a refused SSH password request
// among them) without wiping them; when the client hangs up at the refusal,
// nothing else comes to overwrite that block before the heap hands it out
// again. Defined in the program, these replace the C library's free and
// realloc for every library the host loads. The sanitizers' builds keep
// their own allocator (which fills freed blocks itself when asked to).
#if defined(__SANITIZE_ADDRESS__)
#define VANTOR_SANITIZED_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VANTOR_SANITIZED_HEAP 1
#endif
#endif

#ifndef VANTOR_SANITIZED_HEAP
#include <malloc.h>

#include <cstring>

extern "C" {
void __libc_free(void* block);
void* __libc_malloc(size_t size);
void* __libc_realloc(void* block, size_t size);

void free(void* block) {
  if (block == nullptr) return;
  explicit_bzero(block, malloc_usable_size(block));
  __libc_free(block);
}

// A block that grows is copied and the old one wiped, as the C library's own
// realloc would leave the old copy behind; one that shrinks loses its tail's
// bytes first.
void* realloc(void* block, size_t size) {
  if (block == nullptr) return __libc_malloc(size);
  if (size == 0) {
    free(block);
    return nullptr;
  }
  const size_t had = malloc_usable_size(block);
  if (size <= had) {
    explicit_bzero(static_cast<char*>(block) + size, had - size);
    return __libc_realloc(block, size);
  }
  void* grown = __libc_malloc(size);
  if (grown == nullptr) return nullptr;
  std::memcpy(grown, block, had);
  free(block);
  return grown;
}
}
#endif
