/*
 * Hands out zeroed pieces of one heap block by moving a pointer forward; pieces are not freed
 * singly, and Term releases the whole block.
 */
#include "ZuVorbisAllocator.h"

#include <string.h>

#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"

namespace ZuVorbis {

bool CZuVorbisAllocator::InitBlock(uint32_t in_size) {
  MaxSize = in_size;
  CurrentSize = 0;
  pStartAddress = in_size ? static_cast<uint8_t*>(ZU::MemoryMgr::Malloc(ZuMemID_Processing, in_size)) : nullptr;
  pCurrentAddress = pStartAddress;
  return pStartAddress != nullptr || in_size == 0;
}

void* CZuVorbisAllocator::Alloc(uint32_t in_size) {
  // 4 bytes on 32-bit Arm; records hold pointers, so a 64-bit host rounds to 8.
  constexpr uint32_t kAlign = alignof(void*) > 4 ? uint32_t(alignof(void*)) : 4u;
  const uint32_t size = (in_size + kAlign - 1) & ~(kAlign - 1);
  // With 8-byte alignment 13 becomes 16, while 0xFFFFFFFF wraps to 0 and is caught by size <
  // in_size. MaxSize can be set before a block exists, so the start pointer is tested too.
  if (size < in_size || size > MaxSize - CurrentSize || !pStartAddress) return nullptr;
  void* p = pCurrentAddress;
  memset(p, 0, size);
  pCurrentAddress += size;
  CurrentSize += size;
  return p;
}

void CZuVorbisAllocator::Term() {
  if (pStartAddress) ZU::MemoryMgr::Free(ZuMemID_Processing, pStartAddress);
  pStartAddress = pCurrentAddress = nullptr;
  CurrentSize = MaxSize = BooksSize = 0;
}

}  // namespace ZuVorbis
