// What the compiler may call on its own in a program without a C runtime:
// memset and memcpy, for clearing a record and copying small structures.
// Written with the string instructions so that the compiler cannot turn
// them back into calls to themselves.
#include <cstddef>

extern "C" {

void* memset(void* destination, int value, size_t count) {
  void* d = destination;
  asm volatile("rep stosb" : "+D"(d), "+c"(count) : "a"(value) : "memory");
  return destination;
}

void* memcpy(void* destination, const void* source, size_t count) {
  void* d = destination;
  asm volatile("rep movsb" : "+D"(d), "+S"(source), "+c"(count) : : "memory");
  return destination;
}

}  // extern "C"

// The math library's report of a domain or range error (sin of an infinity,
// say), which a C runtime would pass to a handler the program installed. This
// program installs none, and the result the math routine returns stands.
extern "C" void __mingw_raise_matherr(int, const char*, double, double, double) {}
