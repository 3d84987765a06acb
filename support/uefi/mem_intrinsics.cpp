// A freestanding image has no C library, yet compilers emit calls to these for block
// copies and initialisations. Written as plain loops the optimiser must not turn back
// into calls to themselves.
#include <stddef.h>

extern "C" {

__attribute__((used)) void *memcpy(void *Destination, const void *Source, size_t Length) {
  unsigned char *D = static_cast<unsigned char *>(Destination);
  const unsigned char *S = static_cast<const unsigned char *>(Source);
  while (Length--) {
    __asm__ volatile("" ::: "memory");
    *D++ = *S++;
  }
  return Destination;
}

__attribute__((used)) void *memmove(void *Destination, const void *Source, size_t Length) {
  unsigned char *D = static_cast<unsigned char *>(Destination);
  const unsigned char *S = static_cast<const unsigned char *>(Source);
  if (D < S) {
    while (Length--) {
      __asm__ volatile("" ::: "memory");
      *D++ = *S++;
    }
  } else {
    D += Length;
    S += Length;
    while (Length--) {
      __asm__ volatile("" ::: "memory");
      *--D = *--S;
    }
  }
  return Destination;
}

__attribute__((used)) void *memset(void *Buffer, int Value, size_t Length) {
  unsigned char *B = static_cast<unsigned char *>(Buffer);
  while (Length--) {
    __asm__ volatile("" ::: "memory");
    *B++ = static_cast<unsigned char>(Value);
  }
  return Buffer;
}

__attribute__((used)) int memcmp(const void *A, const void *B, size_t Length) {
  const unsigned char *X = static_cast<const unsigned char *>(A);
  const unsigned char *Y = static_cast<const unsigned char *>(B);
  for (; Length; --Length, ++X, ++Y) {
    if (*X != *Y) return *X - *Y;
  }
  return 0;
}
}
