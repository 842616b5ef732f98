// The memory manager's default hooks against jemalloc's non-standard entry points (see
// ZuBenchMemory.h for the cases). Linking jemalloc makes it the process's malloc, hence a program of
// its own.
#include <jemalloc/jemalloc.h>

#include "ZuBenchMemory.h"

namespace {

struct Jemalloc : ZuBenchMemory::NoThreadSetup {
  static void* Alloc(ZuMemPoolId, size_t in_size) { return mallocx(in_size, 0); }
  static void Release(ZuMemPoolId, void* in_p) { dallocx(in_p, 0); }
};

}  // namespace

int main(int argc, char** argv) { return ZuBenchMemory::Run<Jemalloc>(argc, argv, "jemalloc"); }
