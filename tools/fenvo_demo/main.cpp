// Demo host program: exercises what the engine can do so far.
#include <stdio.h>

#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuResult.h"

int main() {
  ZuMemSettings settings;
  ZU::MemoryMgr::GetDefaultSettings(settings);
  settings.uMaxThreadLocalHeapAllocSize = 4096;
  ZURESULT res = ZU::MemoryMgr::Init(&settings);
  if (res != ZU_Success) {
    fprintf(stderr, "memory manager: %s\n", ZuGetResultName(res));
    return 1;
  }
  printf("memory manager started\n");
  printf("categories:\n");
  for (int i = 0; i < ZuMemID_NUM; ++i) printf("  %2d  %s\n", i, g_aPoolNames[i]);

  printf("reserved after start: %zu bytes\n", ZU::MemoryMgr::TotalReservedMemorySize());
  void* blocks[64];
  for (int i = 0; i < 64; ++i) blocks[i] = ZU::MemoryMgr::Malloc(ZuMemID_Object, 64 + i * 32);
  printf("reserved with 64 small blocks: %zu bytes\n", ZU::MemoryMgr::TotalReservedMemorySize());
  for (int i = 0; i < 64; ++i) ZU::MemoryMgr::Free(ZuMemID_Object, blocks[i]);

  ZU::MemoryMgr::Term();
  printf("memory manager stopped\n");
  return 0;
}
