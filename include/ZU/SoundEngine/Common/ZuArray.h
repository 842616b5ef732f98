// The engine's growable array, with its allocator, growth and move policies.
// Items are built with placement new and destroyed explicitly, so they may be non-trivial types.
// No operation throws; a failed allocation returns null / false / ZU_InsufficientMemory and leaves
// the array as it was.
#pragma once

#include <string.h>

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

// Whether an item may be moved to another address by copying its bytes (the old bytes then count as
// destroyed). Specialise it for types that hold no pointer into themselves.
template <class T>
struct ZuIsTriviallyRelocatable : std::is_trivially_copyable<T> {};

// ---------------------------------------------------------------------------------------------------
// Allocator policies. The array derives from its allocator, so a stateful one (the hybrid) can keep
// an inline buffer inside the array object.

template <ZuMemPoolId T_MEMID>
class ZuArrayAllocatorNoAlign {
 public:
  static constexpr ZuMemPoolId kMemId = T_MEMID;
  static constexpr size_t kMaxItemAlign = alignof(std::max_align_t);
  // The buffer never lives inside the array object, so the array itself is bitwise relocatable.
  static constexpr bool kHasInline = false;

 protected:
  void* AllocBuffer(size_t in_uBytes) { return ZU::MemoryMgr::Malloc(T_MEMID, in_uBytes); }
  void* ReallocBuffer(void* in_p, size_t in_uBytes) { return ZU::MemoryMgr::Realloc(T_MEMID, in_p, in_uBytes); }
  void FreeBuffer(void* in_p) { ZU::MemoryMgr::Free(T_MEMID, in_p); }
  bool IsInlineBuffer(const void*) const { return false; }
};

template <ZuMemPoolId T_MEMID>
class ZuArrayAllocatorAlignedSimd {
 public:
  static constexpr ZuMemPoolId kMemId = T_MEMID;
  static constexpr size_t kMaxItemAlign = 16;
  static constexpr bool kHasInline = false;

 protected:
  void* AllocBuffer(size_t in_uBytes) { return ZU::MemoryMgr::Malign(T_MEMID, in_uBytes, 16); }
  void* ReallocBuffer(void* in_p, size_t in_uBytes) {
    return ZU::MemoryMgr::ReallocAligned(T_MEMID, in_p, in_uBytes, 16);
  }
  void FreeBuffer(void* in_p) { ZU::MemoryMgr::Free(T_MEMID, in_p); }
  bool IsInlineBuffer(const void*) const { return false; }
};

// Small contents stay in a buffer inside the array object; larger ones go to an aligned heap block.
// An array that grows while inline first takes the whole inline buffer, then grows by its policy.
// The array points into itself while inline, so its items are copied, never reallocated, out of the
// inline buffer, and moving the array moves its items.
template <size_t T_BUFFER_BYTES, ZuUInt32 T_ALIGNMENT = 4, ZuMemPoolId T_MEMID = ZuMemID_Object>
class ZuHybridAllocator {
 public:
  static constexpr ZuMemPoolId kMemId = T_MEMID;
  // At least the alignment of 64-bit values, so pointers and u64 items fit on both builds.
  static constexpr size_t kMaxItemAlign = T_ALIGNMENT > alignof(ZuUInt64) ? T_ALIGNMENT : alignof(ZuUInt64);
  static constexpr bool kHasInline = true;
  static constexpr size_t kInlineBytes = T_BUFFER_BYTES;

 protected:
  void* AllocBuffer(size_t in_uBytes) {
    if (in_uBytes <= T_BUFFER_BYTES) return m_buffer;
    return ZU::MemoryMgr::Malign(T_MEMID, in_uBytes, (ZuUInt32)kMaxItemAlign);
  }
  void* ReallocBuffer(void* in_p, size_t in_uBytes) {
    return ZU::MemoryMgr::ReallocAligned(T_MEMID, in_p, in_uBytes, (ZuUInt32)kMaxItemAlign);
  }
  void FreeBuffer(void* in_p) {
    if (in_p != m_buffer) ZU::MemoryMgr::Free(T_MEMID, in_p);
  }
  bool IsInlineBuffer(const void* in_p) const { return in_p == m_buffer; }

 private:
  alignas(kMaxItemAlign) unsigned char m_buffer[T_BUFFER_BYTES];
};

typedef ZuArrayAllocatorNoAlign<ZuMemID_Object> ZuArrayAllocatorDefault;

// ---------------------------------------------------------------------------------------------------
// Growth policies: NextCapacity returns the capacity after growth from in_uCapacity, or 0 when the
// array may not grow (by policy or because the count would overflow).

struct ZuGrowByPolicy_Proportional {
  static ZuUInt32 NextCapacity(ZuUInt32 in_uCapacity) {
    if (in_uCapacity == 0) return 1;
    const ZuUInt64 next = (ZuUInt64)in_uCapacity + in_uCapacity + in_uCapacity / 2;
    return next > 0xFFFFFFFFull ? 0 : (ZuUInt32)next;
  }
};

struct ZuGrowByPolicy_NoGrow {
  static ZuUInt32 NextCapacity(ZuUInt32) { return 0; }
};

// ---------------------------------------------------------------------------------------------------
// Move policies. kRealloc: the buffer may be reallocated in place (items move with their bytes).
// Relocate moves n items into raw, non-overlapping storage and ends the sources. Shift moves n items
// within one buffer (the ranges may overlap) and ends the sources that are not overwritten.

namespace ZuArrayDetail {

template <class T>
void ShiftBytes(T* in_pDest, T* in_pSrc, ZuUInt32 in_uCount) {
  if (in_uCount) memmove((void*)in_pDest, (const void*)in_pSrc, (size_t)in_uCount * sizeof(T));
}

template <class T>
void CopyBytes(T* in_pDest, T* in_pSrc, ZuUInt32 in_uCount) {
  if (in_uCount) memcpy((void*)in_pDest, (const void*)in_pSrc, (size_t)in_uCount * sizeof(T));
}

// Item by item, in the direction that never reads a slot already written.
template <class T, class MoveOne>
void ShiftItems(T* in_pDest, T* in_pSrc, ZuUInt32 in_uCount, MoveOne in_move) {
  if (in_pDest < in_pSrc) {
    for (ZuUInt32 i = 0; i < in_uCount; ++i) in_move(in_pDest + i, in_pSrc + i);
  } else if (in_pDest > in_pSrc) {
    for (ZuUInt32 i = in_uCount; i-- > 0;) in_move(in_pDest + i, in_pSrc + i);
  }
}

}  // namespace ZuArrayDetail

// Moves as bytes: memcpy into a new buffer, memmove within one.
template <class T, bool T_REALLOC>
struct ZuBytewiseMovePolicy {
  static_assert(ZuIsTriviallyRelocatable<T>::value,
                "this move policy moves items as bytes: use it only for trivially relocatable items "
                "(or specialise ZuIsTriviallyRelocatable), otherwise ZuStdMovePolicy");
  static constexpr bool kRealloc = T_REALLOC;
  static void Relocate(T* in_pDest, T* in_pSrc, ZuUInt32 in_uCount) {
    ZuArrayDetail::CopyBytes(in_pDest, in_pSrc, in_uCount);
  }
  static void Shift(T* in_pDest, T* in_pSrc, ZuUInt32 in_uCount) {
    ZuArrayDetail::ShiftBytes(in_pDest, in_pSrc, in_uCount);
  }
};

// The buffer is reallocated in place, so the items move with it as bytes.
template <class T>
struct ZuAssignmentMovePolicy : ZuBytewiseMovePolicy<T, true> {};

// Bytewise moves, always into a new buffer.
template <class T>
struct ZuTrivialStdMovePolicy : ZuBytewiseMovePolicy<T, false> {};

// Item-by-item moves into a new buffer, by the derived policy's MoveOne(raw dest, source), which ends
// the source.
template <class T, class TMoveOne>
struct ZuItemwiseMovePolicy {
  static constexpr bool kRealloc = false;
  static void Relocate(T* in_pDest, T* in_pSrc, ZuUInt32 in_uCount) {
    for (ZuUInt32 i = 0; i < in_uCount; ++i) TMoveOne::MoveOne(in_pDest + i, in_pSrc + i);
  }
  static void Shift(T* in_pDest, T* in_pSrc, ZuUInt32 in_uCount) {
    ZuArrayDetail::ShiftItems(in_pDest, in_pSrc, in_uCount, TMoveOne::MoveOne);
  }
};

// Move construction.
template <class T>
struct ZuStdMovePolicy : ZuItemwiseMovePolicy<T, ZuStdMovePolicy<T>> {
  static void MoveOne(T* in_pDest, T* in_pSrc) {
    ::new ((void*)in_pDest) T(std::move(*in_pSrc));
    in_pSrc->~T();
  }
};

// Items that own contents through a Transfer(other) member (such as nested arrays): a fresh item takes
// over the source's contents, which leaves the source empty.
template <class T>
struct ZuTransferMovePolicy : ZuItemwiseMovePolicy<T, ZuTransferMovePolicy<T>> {
  static void MoveOne(T* in_pDest, T* in_pSrc) {
    ::new ((void*)in_pDest) T();
    in_pDest->Transfer(*in_pSrc);
    in_pSrc->~T();
  }
};

// Reallocation for items that allow it, item-by-item moves for the rest. A class rather than an alias
// so that naming ZuArray<T> does not need T complete.
template <class T>
struct ZuDefaultMovePolicy
    : std::conditional<ZuIsTriviallyRelocatable<T>::value, ZuAssignmentMovePolicy<T>, ZuStdMovePolicy<T>>::type {};

// ---------------------------------------------------------------------------------------------------

template <class T, class ARG_T = const T&, class TAlloc = ZuArrayAllocatorDefault,
          class TGrowBy = ZuGrowByPolicy_Proportional, class TMovePolicy = ZuDefaultMovePolicy<T>>
class ZuArray : public TAlloc {
 public:
  typedef T ItemType;
  typedef TAlloc AllocatorType;

  struct Iterator {
    T* pItem;

    Iterator& operator++() {
      ++pItem;
      return *this;
    }
    Iterator& operator--() {
      --pItem;
      return *this;
    }
    T& operator*() const { return *pItem; }
    T* operator->() const { return pItem; }
    bool operator==(const Iterator& in_rOther) const { return pItem == in_rOther.pItem; }
    bool operator!=(const Iterator& in_rOther) const { return pItem != in_rOther.pItem; }
  };

  ZuArray() : m_pItems(nullptr), m_uLength(0), m_ulReserved(0) {}
  ~ZuArray() { Term(); }

  // Moving never allocates: a heap buffer changes owner, inline items are moved one by one.
  ZuArray(ZuArray&& io_rOther) noexcept : m_pItems(nullptr), m_uLength(0), m_ulReserved(0) { Transfer(io_rOther); }
  ZuArray& operator=(ZuArray&& io_rOther) noexcept {
    Transfer(io_rOther);
    return *this;
  }

  // ---- capacity

  // Capacity at least in_uCapacity; the length does not change.
  ZURESULT Reserve(ZuUInt32 in_uCapacity) {
    if (in_uCapacity <= m_ulReserved) return ZU_Success;
    return GrowTo(in_uCapacity) ? ZU_Success : ZU_InsufficientMemory;
  }

  ZURESULT ReserveExtra(ZuUInt32 in_uExtra) {
    const ZuUInt64 want = (ZuUInt64)m_uLength + in_uExtra;
    if (want > 0xFFFFFFFFull) return ZU_InsufficientMemory;
    return Reserve((ZuUInt32)want);
  }

  // Length becomes in_uLength: new items are default-constructed, surplus ones destroyed. When more
  // room is needed the buffer becomes exactly in_uLength items. False (nothing changed) when out of
  // memory.
  bool Resize(ZuUInt32 in_uLength) {
    if (in_uLength > m_ulReserved && !GrowTo(in_uLength)) return false;
    for (ZuUInt32 i = m_uLength; i < in_uLength; ++i) ::new ((void*)(m_pItems + i)) T();
    for (ZuUInt32 i = in_uLength; i < m_uLength; ++i) m_pItems[i].~T();
    m_uLength = in_uLength;
    return true;
  }

  // ---- insertion

  // A default-constructed item at the end; null when the array cannot grow.
  T* AddLast() {
    if (m_uLength == m_ulReserved && !Grow()) return nullptr;
    T* p = ::new ((void*)(m_pItems + m_uLength)) T();
    ++m_uLength;
    return p;
  }

  // With room it stays small enough to be inlined; growth is a call of its own.
  T* AddLast(ARG_T in_item) {
    if (m_uLength == m_ulReserved) return AddLastGrowing(in_item);
    return ConstructLast(in_item);
  }

  template <class... Args>
  T* EmplaceLast(Args&&... in_args) {
    if (m_uLength == m_ulReserved && !Grow()) return nullptr;
    return ConstructLast(std::forward<Args>(in_args)...);
  }

  // A default-constructed item at in_uIndex (at most Length()); later items move up by one.
  T* Insert(ZuUInt32 in_uIndex) {
    if (in_uIndex > m_uLength) return nullptr;
    if (m_uLength == m_ulReserved && !Grow()) return nullptr;
    TMovePolicy::Shift(m_pItems + in_uIndex + 1, m_pItems + in_uIndex, m_uLength - in_uIndex);
    ++m_uLength;
    return ::new ((void*)(m_pItems + in_uIndex)) T();
  }

  // ---- removal

  // Keeps order.
  void Erase(ZuUInt32 in_uIndex) {
    if (in_uIndex >= m_uLength) return;
    m_pItems[in_uIndex].~T();
    TMovePolicy::Shift(m_pItems + in_uIndex, m_pItems + in_uIndex + 1, m_uLength - in_uIndex - 1);
    --m_uLength;
  }
  Iterator Erase(const Iterator& in_rIter) {
    Erase((ZuUInt32)(in_rIter.pItem - m_pItems));
    return in_rIter;
  }

  // The last item fills the hole; order is not kept.
  void EraseSwap(ZuUInt32 in_uIndex) {
    if (in_uIndex >= m_uLength) return;
    m_pItems[in_uIndex].~T();
    if (in_uIndex != m_uLength - 1) TMovePolicy::Relocate(m_pItems + in_uIndex, m_pItems + m_uLength - 1, 1);
    --m_uLength;
  }
  Iterator EraseSwap(const Iterator& in_rIter) {
    EraseSwap((ZuUInt32)(in_rIter.pItem - m_pItems));
    return in_rIter;
  }

  // The first item equal to in_item; ZU_Fail when there is none.
  ZURESULT Remove(ARG_T in_item) {
    T* p = Exists(in_item);
    if (!p) return ZU_Fail;
    Erase((ZuUInt32)(p - m_pItems));
    return ZU_Success;
  }
  ZURESULT RemoveSwap(ARG_T in_item) {
    T* p = Exists(in_item);
    if (!p) return ZU_Fail;
    EraseSwap((ZuUInt32)(p - m_pItems));
    return ZU_Success;
  }

  void RemoveLast() {
    if (m_uLength) m_pItems[--m_uLength].~T();
  }

  // Length 0; the buffer stays.
  void RemoveAll() {
    for (ZuUInt32 i = 0; i < m_uLength; ++i) m_pItems[i].~T();
    m_uLength = 0;
  }

  // Destroys the items and frees the buffer.
  void Term() {
    RemoveAll();
    if (m_pItems) this->FreeBuffer(m_pItems);
    m_pItems = nullptr;
    m_ulReserved = 0;
  }

  // ---- whole-array operations

  // Takes over the other array's items; the other is left empty and unallocated.
  void Transfer(ZuArray& io_rSource) {
    if (&io_rSource == this) return;
    Term();
    if (!io_rSource.m_pItems) return;
    if (io_rSource.IsInlineBuffer(io_rSource.m_pItems)) {
      // Same type, so the inline capacity matches and this cannot fail.
      const size_t bytes = (size_t)io_rSource.m_ulReserved * sizeof(T);
      m_pItems = static_cast<T*>(this->AllocBuffer(bytes));
      TMovePolicy::Relocate(m_pItems, io_rSource.m_pItems, io_rSource.m_uLength);
    } else {
      m_pItems = io_rSource.m_pItems;
    }
    m_uLength = io_rSource.m_uLength;
    m_ulReserved = io_rSource.m_ulReserved;
    io_rSource.m_pItems = nullptr;
    io_rSource.m_uLength = 0;
    io_rSource.m_ulReserved = 0;
  }

  // Copies the other array's items; on failure (ZU_InsufficientMemory) this array keeps its own.
  ZURESULT Copy(const ZuArray& in_rSource) {
    if (&in_rSource == this) return ZU_Success;
    if (in_rSource.m_uLength > m_ulReserved && !GrowTo(in_rSource.m_uLength)) return ZU_InsufficientMemory;
    RemoveAll();
    for (ZuUInt32 i = 0; i < in_rSource.m_uLength; ++i) ::new ((void*)(m_pItems + i)) T(in_rSource.m_pItems[i]);
    m_uLength = in_rSource.m_uLength;
    return ZU_Success;
  }

  // ---- access

  ZuUInt32 Length() const { return m_uLength; }
  ZuUInt32 Reserved() const { return m_ulReserved; }
  bool IsEmpty() const { return m_uLength == 0; }
  T* Data() const { return m_pItems; }
  T* Last() const { return m_uLength ? m_pItems + m_uLength - 1 : nullptr; }
  T& operator[](ZuUInt32 in_uIndex) const { return m_pItems[in_uIndex]; }

  Iterator Begin() const {
    Iterator it;
    it.pItem = m_pItems;
    return it;
  }
  Iterator End() const {
    Iterator it;
    it.pItem = m_pItems + m_uLength;
    return it;
  }
  T* begin() const { return m_pItems; }
  T* end() const { return m_pItems + m_uLength; }

  // Linear search.
  T* Exists(ARG_T in_item) const {
    for (ZuUInt32 i = 0; i < m_uLength; ++i)
      if (m_pItems[i] == in_item) return m_pItems + i;
    return nullptr;
  }
  Iterator FindEx(ARG_T in_item) const {
    T* p = Exists(in_item);
    Iterator it;
    it.pItem = p ? p : m_pItems + m_uLength;
    return it;
  }

  // For arrays kept in ascending order: the item equal to in_item, or End.
  Iterator BinarySearch(ARG_T in_item) const {
    bool bFound = false;
    const ZuUInt32 pos = LowerSearch(in_item, bFound);
    Iterator it;
    it.pItem = m_pItems + (bFound ? pos : m_uLength);
    return it;
  }

 protected:
  // The binary search of every sorted instance: the found index (out_bFound true) or the insertion
  // position. in_less(item, key) and in_equal(item, key) compare an item with the searched key.
  // Probes base + count/2; a lesser probe moves base past it and leaves (count - 1)/2, any other
  // leaves count/2. With unique keys, testing equality once at the end finds the same index as
  // stopping at an equal probe, with one comparison per step.
  template <class K, class Less, class Equal>
  ZuUInt32 SearchPosition(const K& in_key, Less in_less, Equal in_equal, bool& out_bFound) const {
    ZuUInt32 base = 0;
    ZuUInt32 count = m_uLength;
    while (count > 0) {
      const ZuUInt32 half = count / 2;
      if (in_less(m_pItems[base + half], in_key)) {
        base += half + 1;
        count = (count - 1) / 2;
      } else {
        count = half;
      }
    }
    out_bFound = base < m_uLength && in_equal(m_pItems[base], in_key);
    return base;
  }

  T* m_pItems;
  ZuUInt32 m_uLength;
  ZuUInt32 m_ulReserved;

 private:
  ZuArray(const ZuArray&) = delete;
  ZuArray& operator=(const ZuArray&) = delete;

  ZuUInt32 LowerSearch(ARG_T in_item, bool& out_bFound) const {
    return SearchPosition(
        in_item, [](const T& a, ARG_T b) { return a < b; }, [](const T& a, ARG_T b) { return a == b; },
        out_bFound);
  }

  // The new last item in reserved room.
  template <class... Args>
  T* ConstructLast(Args&&... in_args) {
    T* p = ::new ((void*)(m_pItems + m_uLength)) T(std::forward<Args>(in_args)...);
    ++m_uLength;
    return p;
  }

  __attribute__((noinline)) T* AddLastGrowing(ARG_T in_item) {
    // The argument may be one of our own items, which growth moves: copy it first.
    T copy(in_item);
    if (!Grow()) return nullptr;
    return EmplaceLast(std::move(copy));
  }

  bool Grow() {
    if constexpr (TAlloc::kHasInline) {
      // Fill the inline buffer before the growth policy takes the array to the heap.
      const ZuUInt32 inlineCapacity = (ZuUInt32)(TAlloc::kInlineBytes / sizeof(T));
      if (m_ulReserved < inlineCapacity && (!m_pItems || this->IsInlineBuffer(m_pItems))) return GrowTo(inlineCapacity);
    }
    const ZuUInt32 next = TGrowBy::NextCapacity(m_ulReserved);
    return next > m_ulReserved && GrowTo(next);
  }

  // Capacity becomes exactly in_uCapacity (> current). The items keep their values; false and nothing
  // changed when the buffer cannot be had.
  bool GrowTo(ZuUInt32 in_uCapacity) {
    static_assert(alignof(T) <= TAlloc::kMaxItemAlign, "the allocator policy cannot align these items");
    if ((ZuUInt64)in_uCapacity * sizeof(T) > (ZuUInt64)(size_t)-1 / 2) return false;
    const size_t bytes = (size_t)in_uCapacity * sizeof(T);
    T* pNew;
    if (TMovePolicy::kRealloc && m_pItems && !this->IsInlineBuffer(m_pItems)) {
      pNew = static_cast<T*>(this->ReallocBuffer(m_pItems, bytes));
      if (!pNew) return false;
    } else {
      pNew = static_cast<T*>(this->AllocBuffer(bytes));
      if (!pNew) return false;
      if (pNew != m_pItems && m_pItems) {
        TMovePolicy::Relocate(pNew, m_pItems, m_uLength);
        this->FreeBuffer(m_pItems);
      }
    }
    m_pItems = pNew;
    m_ulReserved = in_uCapacity;
    return true;
  }
};

// An array whose buffer is not inside the array object may itself be moved as bytes.
template <class T, class ARG_T, class TAlloc, class TGrowBy, class TMovePolicy>
struct ZuIsTriviallyRelocatable<ZuArray<T, ARG_T, TAlloc, TGrowBy, TMovePolicy>>
    : std::integral_constant<bool, !TAlloc::kHasInline> {};
