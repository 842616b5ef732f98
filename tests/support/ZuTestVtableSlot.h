// The virtual-table slot a pointer to a virtual member names, so a test can hold a class's table
// against the order plug-in libraries were compiled with.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace ZuTest {

// Itanium and Arm C++ ABIs; -1 for a non-virtual member.
template <typename F>
long Slot(F in_f) {
  struct Rep {
    uintptr_t ptr;
    ptrdiff_t adj;
  } r;
  static_assert(sizeof(F) == sizeof(Rep), "a member pointer is a pointer and an adjustment");
  memcpy(&r, &in_f, sizeof r);
#if defined(__arm__) || defined(__aarch64__)
  return (r.adj & 1) ? (long)(r.ptr / sizeof(void*)) : -1;
#else
  return (r.ptr & 1) ? (long)((r.ptr - 1) / sizeof(void*)) : -1;
#endif
}

}  // namespace ZuTest
