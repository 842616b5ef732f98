// Scratch memory that lives for one or two audio ticks and is never freed one allocation at a time.
// A thread fills a large block of its own from the top down without locking; at each tick the
// blocks no longer in use are emptied, and surplus empty blocks go back to the memory manager.
#pragma once

#include <stddef.h>
#include <string.h>

#include "ZU/SoundEngine/Common/IZuPluginMemAlloc.h"
#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuThreads.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

namespace ZU {
namespace TempAlloc {

enum Type { Type_AudioRender = 0, Type_NUM = 1 };

// The value is the number of further ticks a block stays reserved after the tick it was used in:
// data of Lifetime_CurrentTick is valid until the next BeginTick, of Lifetime_DoubleTick until the
// one after.
enum Lifetime { Lifetime_CurrentTick = 0, Lifetime_DoubleTick = 1, Lifetime_NUM = 2 };

struct InitSettings {
  ZuUInt32 uMinimumBlockCount;    // blocks made at Init; trimming never goes below it
  ZuUInt32 uMinimumBlockSize;     // standard block size; new blocks are a multiple of it
  ZuUInt32 uMaximumUnusedBlocks;  // empty blocks kept at a tick beyond the minimum count
  bool bDebugDetailedStats;       // the debug switches have no effect
  bool bDebugClearMemory;
  bool bDebugEnableSentinels;
  bool bDebugFlushBlocks;
  bool bDebugStandaloneAllocs;
};

// Block sizes outside these limits are brought within them.
constexpr ZuUInt32 kMinBlockSize = 4096;
constexpr ZuUInt32 kMaxBlockSize = 0x40000000u;
// Largest single request (no block is larger); a larger one gives null, also near SIZE_MAX.
constexpr size_t kMaxAllocSize = kMaxBlockSize;
// Largest alignment a request may ask for.
constexpr ZuUInt32 kMaxAlignment = kMinBlockSize;

struct Stats {
  ZuUInt32 uMemUsed;
  ZuUInt32 uMemAllocated;
  ZuUInt32 uBlocksUsed;
  ZuUInt32 uPeakMemUsed;
  ZuUInt32 uPeakMemAllocated;
  ZuUInt32 uPeakBlocksUsed;
  ZuUInt32 uPeakBlockUsed;
};

void GetDefaultSettings(InitSettings* out_pSettings);  // array of Type_NUM

// Started and stopped by the memory manager. Init keeps the settings even when its first blocks
// cannot all be made (ZU_InsufficientMemory); blocks are then made on demand. A second Init before
// Term changes nothing.
ZURESULT Init(const InitSettings* in_pSettings);  // array of Type_NUM
// Frees every block; only when no thread uses the allocator.
void Term();

// Start of a tick: frees surplus empty blocks, ages the detached ones and empties those whose data
// has expired. Blocks still attached to a thread are left alone.
void BeginTick(Type in_eType);
// Detaches the calling thread's blocks of both lifetimes, so their data ages with the ticks.
void ReleaseBlocksForThread(Type in_eType);

namespace Internal {

// At the start of every block (blocks are kBlockAlignment-aligned). Allocations are placed downward
// from the top; the 4 bytes just below each one hold its requested size. The offset is pointer-wide
// (32 bits on 32-bit builds): the fast path then reloads it at the width it stored it.
struct TempAllocBlock {
  ZuInt32 iBlockSize;             // header included
  ZuIntPtr iCurrentOffset;        // lowest byte given out; iBlockSize when empty
  ZuThreadID hCurrentThread;      // the thread filling it; 0 when detached
  ZuInt32 iActiveTicksRemaining;  // ticks its data stays reserved once detached
};

constexpr ZuUInt32 kBlockAlignment = 256;

constexpr ZuInt32 kSizeWordBytes = (ZuInt32)sizeof(ZuUInt32);
// Lowest offset an allocation's size word may take: just above the header, whatever its size on
// this build.
constexpr ZuInt32 kHeaderBytes = (ZuInt32)sizeof(TempAllocBlock);

// The calling thread's active blocks. The generation changes at every Init and Term, so that slots
// left from an earlier run read as empty instead of pointing at freed blocks.
struct ThreadBlocks {
  TempAllocBlock* pActive[Type_NUM][Lifetime_NUM];
  ZuUInt32 uGeneration;
};
extern __thread ThreadBlocks tl_pActiveBlock;
extern std::atomic<ZuUInt32> g_uGeneration;

// Offset of the size word of a request placed below the block's current offset. Signed and
// pointer-wide: a request larger than the room left goes below the header instead of wrapping.
// Up to the block's own alignment, aligning the offset aligns the address; beyond it the address
// itself is aligned.
inline ZuIntPtr SizeWordOffset(const TempAllocBlock* in_pBlock, size_t in_uSize, ZuUInt32 in_uAlignment) {
  const ZuIntPtr top = in_pBlock->iCurrentOffset - (ZuIntPtr)in_uSize;
  if (in_uAlignment <= kBlockAlignment) return (top & -(ZuIntPtr)in_uAlignment) - kSizeWordBytes;
  const ZuIntPtr misalign = (ZuIntPtr)(((ZuUIntPtr)in_pBlock + (ZuUIntPtr)top) & (in_uAlignment - 1));
  return top - misalign - kSizeWordBytes;
}

inline void* Place(TempAllocBlock* io_pBlock, ZuIntPtr in_offset, size_t in_uSize) {
  io_pBlock->iCurrentOffset = in_offset;
  ZuUInt8* p = reinterpret_cast<ZuUInt8*>(io_pBlock) + in_offset;
  const ZuUInt32 size = (ZuUInt32)in_uSize;
  memcpy(p, &size, sizeof(size));  // unaligned for alignments below 4
  return p + kSizeWordBytes;
}

// Everything but the fast path, under the type's lock.
void* MalignSlow(Type in_eType, Lifetime in_eLifetime, size_t in_uSize, ZuUInt32 in_uAlignment);

}  // namespace Internal

// Null when a new block cannot be made, for a size above kMaxAllocSize, for an alignment that is
// not a power of two or is above kMaxAlignment (0 counts as 1), or before Init. The description is
// not used. Inline: the thread's own block is filled without a lock or a call.
inline void* Malign(Type in_eType, Lifetime in_eLifetime, size_t in_uSize, ZuUInt32 in_uAlignment,
                    const char* /*in_pszDescription*/ = nullptr) {
  if ((unsigned)in_eType >= Type_NUM || (unsigned)in_eLifetime >= Lifetime_NUM || in_uSize > kMaxAllocSize ||
      (in_uAlignment & (in_uAlignment - 1)) || in_uAlignment > kMaxAlignment)
    return nullptr;
  if (in_uAlignment == 0) in_uAlignment = 1;
  const Internal::ThreadBlocks& tl = Internal::tl_pActiveBlock;
  if (tl.uGeneration == Internal::g_uGeneration.load(std::memory_order_relaxed)) {
    Internal::TempAllocBlock* pBlock = tl.pActive[in_eType][in_eLifetime];
    if (pBlock) {
      const ZuIntPtr offset = Internal::SizeWordOffset(pBlock, in_uSize, in_uAlignment);
      if (offset >= Internal::kHeaderBytes) return Internal::Place(pBlock, offset, in_uSize);
    }
  }
  return Internal::MalignSlow(in_eType, in_eLifetime, in_uSize, in_uAlignment);
}
// Room for in_uCount items of T in this tick's audio scratch memory, 16-byte aligned; null for 0
// items or without memory. The items are not constructed.
template <class T>
inline T* AudioRenderArray(size_t in_uCount) {
  if (in_uCount == 0 || in_uCount > kMaxAllocSize / sizeof(T)) return nullptr;
  return static_cast<T*>(Malign(Type_AudioRender, Lifetime_CurrentTick, sizeof(T) * in_uCount, 16));
}

// A new allocation holding the first min(old size, new size) bytes of the previous one (which is
// not released).
void* ReallocAlign(void* in_pPrev, Type in_eType, Lifetime in_eLifetime, size_t in_uSize, ZuUInt32 in_uAlignment,
                   const char* in_pszLabel = nullptr);

Stats GetStats(Type in_eType);  // not tracked: all zero
void VerifySentinels();
void DumpToFile(const ZuOSChar* in_pszFilename);
void GetTempAllocStats(Type in_eType, Stats& out_stats);
void DumpTempAllocsToFile(Type in_eType, const ZuOSChar* in_pszFilename);

// The plug-in allocator over one type and lifetime. Free does nothing: the memory goes back with
// its block. Malloc and Realloc align to alignof(std::max_align_t), so any object can be placed.
class MemAlloc : public IZuPluginMemAlloc {
 public:
  MemAlloc(Type in_eType, Lifetime in_eLifetime) : m_eType(in_eType), m_eLifetime(in_eLifetime) {}

  void* Malloc(size_t in_uSize, const char* in_pszFile, ZuUInt32 in_uLine) override;
  void Free(void* in_pMemAddress) override;
  void* Malign(size_t in_uSize, ZuUInt32 in_uAlignment, const char* in_pszFile, ZuUInt32 in_uLine) override;
  void* Realloc(void* in_pMemAddress, size_t in_uSize, const char* in_pszFile, ZuUInt32 in_uLine) override;
  void* ReallocAligned(void* in_pMemAddress, size_t in_uSize, ZuUInt32 in_uAlignment, const char* in_pszFile,
                       ZuUInt32 in_uLine) override;

  static MemAlloc m_instanceAudioRenderCurrent;
  static MemAlloc m_instanceAudioRenderDouble;

 private:
  Type m_eType;
  Lifetime m_eLifetime;
};

}  // namespace TempAlloc
}  // namespace ZU
