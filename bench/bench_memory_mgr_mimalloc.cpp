// The memory manager's default hooks against mimalloc (see ZuBenchMemory.h for the cases). Linking
// mimalloc makes it the process's malloc, hence a program of its own.
#include <mimalloc.h>

#include "ZuBenchMemory.h"

namespace {

struct Mimalloc : ZuBenchMemory::NoThreadSetup {
  static void* Alloc(ZuMemPoolId, size_t in_size) { return mi_malloc(in_size); }
  static void Release(ZuMemPoolId, void* in_p) { mi_free(in_p); }
};

}  // namespace

int main(int argc, char** argv) { return ZuBenchMemory::Run<Mimalloc>(argc, argv, "mimalloc"); }
