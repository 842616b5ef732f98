// The memory manager's default hooks against the C library's malloc/free, in a program that links no
// other allocator (see ZuBenchMemory.h for the cases).
#include <stdlib.h>

#include "ZuBenchMemory.h"

namespace {

struct CLibrary : ZuBenchMemory::NoThreadSetup {
  static void* Alloc(ZuMemPoolId, size_t in_size) { return malloc(in_size); }
  static void Release(ZuMemPoolId, void* in_p) { free(in_p); }
};

}  // namespace

int main(int argc, char** argv) { return ZuBenchMemory::Run<CLibrary>(argc, argv, "clib"); }
