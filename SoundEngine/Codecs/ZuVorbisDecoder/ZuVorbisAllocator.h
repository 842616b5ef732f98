// The memory of one decoded setup: the bytes charged to its codebooks, and one block from which its
// floor, residue, mapping and mode records are carved.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace ZuVorbis {

class CZuVorbisAllocator {
 public:
  // Allocates the block of in_size bytes (memory category Processing); false when that fails.
  bool InitBlock(uint32_t in_size);
  // in_size rounded up to a multiple of the pointer size (at least 4), zeroed, or null when it would pass MaxSize.
  void* Alloc(uint32_t in_size);
  void Term();

  uint8_t* pStartAddress = nullptr;
  uint8_t* pCurrentAddress = nullptr;
  uint32_t CurrentSize = 0;
  uint32_t MaxSize = 0;
  uint32_t BooksSize = 0;
};

}  // namespace ZuVorbis
