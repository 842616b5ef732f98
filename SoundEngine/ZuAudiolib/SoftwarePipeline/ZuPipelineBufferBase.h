// Planar float buffers of the engine frame size, served from a cache of free blocks kept per channel
// count and shared lock-free between the job threads. The cache is trimmed once per rendered buffer.
#pragma once

#include <atomic>

#include "ZU/SoundEngine/Common/ZuAudioBuffer.h"

// Header of a cached block; the planes start 16 bytes after the block start.
struct ZuCachedBufferList {
  std::atomic<ZuCachedBufferList*> pNext;
  std::atomic<ZuUInt32> bInUse;
  ZuUInt32 uUnusedGeneration;
};
static_assert(sizeof(ZuCachedBufferList) <= 16, "the planes start 16 bytes into the block");

class ZuPipelineBufferBase : public ZuAudioBuffer {
 public:
  static constexpr ZuUInt32 kNumBuckets = 36;  // bucket k: k + 1 channels
  static constexpr ZuUInt32 kDataOffset = 16;
  static constexpr ZuUInt32 kBlockAlign = 16;

  // Gives the buffer planes for its channel configuration and uMaxFrames (raised to the frame size).
  // ZU_InsufficientMemory, and the buffer keeps no data, when a new block cannot be had.
  ZURESULT GetCachedBuffer();
  // Gives the planes back: data null, uMaxFrames 0.
  void ReleaseCachedBuffer();

  // Sound-engine init and term. Term frees every cached block.
  static void InitFreeListBuckets();
  static void TermFreeListBuckets();
  // Once per rendered buffer, alone: frees the blocks unused for four collections in a row, and every
  // cached block when the frame size changed since the last collection.
  static void GarbageCollectFreeListBuckets();

  // Blocks now cached in the bucket of in_uNumChannels (1 to 36); for tests and statistics, alone.
  static ZuUInt32 CountCachedBlocks(ZuUInt32 in_uNumChannels);
};

namespace ZuAudioLibSettings {
// Limit of ZuAudioBuffer::CheckValidSamples (16 by default), process-wide.
extern ZuReal32 g_fDebugOutOfRangeLimit;
}  // namespace ZuAudioLibSettings
