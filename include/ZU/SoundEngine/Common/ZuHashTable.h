// An open-addressing hash table that plug-ins embed in their own state and spatial audio uses too:
// Robin Hood placement with linear probing, no tombstones (backward-shift removal), keys, occupancy
// bytes and values in one block from the caller's allocator. Values are untyped slots of a fixed size.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "ZU/SoundEngine/Common/IZuPluginMemAlloc.h"
#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

namespace ZU {

template <typename K>
struct ZuHashTableBase {
  K* pKeys;                   // also the start of the block
  bool* pbSlotOccupied;
  void* pValues;
  ZuUInt32 uNumReservedEntries;  // a power of two, 0 before the first allocation
  ZuUInt32 uNumUsedEntries;
  ZuUInt16 uValueElementSize;
  ZuUInt16 uValueElementAlign;  // at least 8
  ZuUInt32 uMaxLoadFactor;      // out of 32
};

typedef ZuHashTableBase<ZuUInt32> ZuHashTable32;
typedef ZuHashTableBase<ZuUInt64> ZuHashTable64;

namespace HashTable {

constexpr ZuUInt32 kMaxLoadFactor = 28;
constexpr ZuUInt32 kMinValueAlign = 8;

namespace Detail {

// Keys are taken at the table's width whatever the argument's type.
template <typename T>
struct KeyOf {
  typedef T type;
};

inline ZuUInt64 AlignUp(ZuUInt64 in_v, ZuUInt64 in_align) { return (in_v + in_align - 1) / in_align * in_align; }

struct Layout {
  size_t uOccupiedOffset;
  size_t uValuesOffset;
  size_t uBlockSize;
};

// The block's layout for in_uCapacity slots, computed in 64 bits: false when it does not fit in
// the address space (taken as an allocation failure).
template <typename K>
bool ComputeLayout(ZuUInt32 in_uCapacity, ZuUInt32 in_uValueSize, ZuUInt32 in_uValueAlign, bool in_bAlignOccupancy,
                   Layout& out_layout) {
  const ZuUInt64 keys = (ZuUInt64)in_uCapacity * sizeof(K);
  const ZuUInt64 occ = in_bAlignOccupancy ? AlignUp(keys, 8) : keys;
  const ZuUInt64 values = AlignUp(occ + in_uCapacity, in_uValueAlign);
  const ZuUInt64 total = values + (ZuUInt64)in_uCapacity * in_uValueSize;
  if (total > (ZuUInt64)SIZE_MAX) return false;
  out_layout.uOccupiedOffset = (size_t)occ;
  out_layout.uValuesOffset = (size_t)values;
  out_layout.uBlockSize = (size_t)total;
  return true;
}

template <typename K>
inline ZuUInt32 Home(const ZuHashTableBase<K>& in_t, K in_key) {
  return (ZuUInt32)in_key & (in_t.uNumReservedEntries - 1);
}

template <typename K>
inline ZuUInt32 Distance(const ZuHashTableBase<K>& in_t, ZuUInt32 in_uSlot) {
  return (in_uSlot - Home(in_t, in_t.pKeys[in_uSlot])) & (in_t.uNumReservedEntries - 1);
}

template <typename K>
inline ZuUInt8* ValueAt(const ZuHashTableBase<K>& in_t, ZuUInt32 in_uSlot) {
  return (ZuUInt8*)in_t.pValues + (size_t)in_uSlot * in_t.uValueElementSize;
}

// A zeroed block for in_uCapacity slots wired into out_t's pointers; false when it cannot be had.
template <typename K>
bool AllocBlock(const ZuHashTableBase<K>& in_t, IZuPluginMemAlloc* in_pAlloc, ZuUInt32 in_uCapacity,
                bool in_bAlignOccupancy, ZuHashTableBase<K>& out_t) {
  Layout layout;
  if (!ComputeLayout<K>(in_uCapacity, in_t.uValueElementSize, in_t.uValueElementAlign, in_bAlignOccupancy, layout))
    return false;
  ZuUInt8* pBlock = (ZuUInt8*)in_pAlloc->Malign(layout.uBlockSize, in_t.uValueElementAlign, __FILE__, __LINE__);
  if (!pBlock) return false;
  memset(pBlock, 0, layout.uBlockSize);
  out_t = in_t;
  out_t.pKeys = (K*)pBlock;
  out_t.pbSlotOccupied = (bool*)(pBlock + layout.uOccupiedOffset);
  out_t.pValues = pBlock + layout.uValuesOffset;
  out_t.uNumReservedEntries = in_uCapacity;
  out_t.uNumUsedEntries = 0;
  return true;
}

// The first empty slot from in_uSlot on, wrapping (the load limit keeps one); occupancy bytes are
// 0 or 1, so a byte search finds it.
template <typename K>
inline ZuUInt32 NextEmpty(const ZuHashTableBase<K>& in_t, ZuUInt32 in_uSlot) {
  const ZuUInt8* pOcc = reinterpret_cast<const ZuUInt8*>(in_t.pbSlotOccupied);
  const void* p = memchr(pOcc + in_uSlot, 0, in_t.uNumReservedEntries - in_uSlot);
  if (!p) p = memchr(pOcc, 0, in_uSlot);
  return (ZuUInt32)(static_cast<const ZuUInt8*>(p) - pOcc);
}

// Entries of slots [in_uFrom, in_uTo) move to [in_uFrom + 1, in_uTo + 1) (no wrap).
template <typename K>
inline void ShiftForward(ZuHashTableBase<K>& io_t, ZuUInt32 in_uFrom, ZuUInt32 in_uTo) {
  const ZuUInt32 n = in_uTo - in_uFrom;
  if (!n) return;
  memmove(io_t.pKeys + in_uFrom + 1, io_t.pKeys + in_uFrom, (size_t)n * sizeof(K));
  memmove(ValueAt(io_t, in_uFrom + 1), ValueAt(io_t, in_uFrom), (size_t)n * io_t.uValueElementSize);
}

// Places the key (the table has a free slot) and answers its slot.
template <typename K>
ZuUInt32 Insert(ZuHashTableBase<K>& io_t, K in_key) {
  const ZuUInt32 mask = io_t.uNumReservedEntries - 1;
  const ZuUInt32 valueSize = io_t.uValueElementSize;
  ZuUInt32 slot = Home(io_t, in_key);
  for (ZuUInt32 d = 0;; ++d, slot = (slot + 1) & mask) {
    if (!io_t.pbSlotOccupied[slot]) break;
    if (Distance(io_t, slot) < d) {
      // Everything from here up to the next empty slot moves one slot forward, in at most two
      // contiguous runs when it wraps (the last slot's entry goes to slot 0 between them).
      const ZuUInt32 empty = NextEmpty(io_t, (slot + 1) & mask);
      io_t.pbSlotOccupied[empty] = true;
      if (empty < slot) {
        ShiftForward(io_t, 0, empty);
        io_t.pKeys[0] = io_t.pKeys[mask];
        memcpy(ValueAt(io_t, 0), ValueAt(io_t, mask), valueSize);
        ShiftForward(io_t, slot, mask);
      } else {
        ShiftForward(io_t, slot, empty);
      }
      break;
    }
  }
  io_t.pKeys[slot] = in_key;
  io_t.pbSlotOccupied[slot] = true;
  ++io_t.uNumUsedEntries;
  return slot;
}

// Empty slots hold key 0 (blocks start zeroed; removal and Reset clear what they vacate), so a
// non-zero key that matches a slot's key is there without a look at the occupancy byte, and only a
// zero key in a slot needs its byte to tell key 0 from an empty slot.

// The slot holding the key, or the capacity when it is absent, probing slot by slot from home. The
// load limit keeps an empty slot, so the probe ends; a resident closer to its home than the probe
// is to the key's ends it early.
template <typename K>
__attribute__((noinline)) ZuUInt32 ProbeSlots(const ZuHashTableBase<K>& in_t, K in_key) {
  const ZuUInt32 capacity = in_t.uNumReservedEntries;
  if (!capacity) return 0;
  const ZuUInt32 mask = capacity - 1;
  ZuUInt32 slot = (ZuUInt32)in_key & mask;
  for (ZuUInt32 d = 0;; ++d, slot = (slot + 1) & mask) {
    const K resident = in_t.pKeys[slot];
    if (!resident && !in_t.pbSlotOccupied[slot]) return capacity;
    if (resident == in_key) return slot;
    if (((slot - (ZuUInt32)resident) & mask) < d) return capacity;
  }
}

// Whether a non-zero key sits in its home slot (capacity is not 0): the test Find and FindSlot make
// first and inline, as most keys are there and the value can be had straight away.
template <typename K>
inline bool AtHome(const ZuHashTableBase<K>& in_t, K in_key, ZuUInt32 in_uHome) {
  return in_t.pKeys[in_uHome] == in_key && in_key;
}

// As ProbeSlots past the home slot, which AtHome tested (capacity is not 0). The next two slots are
// tested with plain branches: a predicted branch lets the value's load start before the key's
// arrives, where a branch-free selection makes it wait. Then eight slots at a time (while they do
// not wrap) are compared without a branch between them, as at high load a key's place among them
// is a toss-up. A key is never found beyond its probe's end (the slots from an entry's home up to
// it hold entries no closer to their homes), so the first match in slot order is the probe's
// answer; a window's last resident closer to its home than the probe ends it, a zero key there
// leaves the rest to the slot-by-slot probe, as does key 0 itself.
template <typename K>
inline ZuUInt32 FindPastHome(const ZuHashTableBase<K>& in_t, K in_key, ZuUInt32 in_uHome) {
  const ZuUInt32 capacity = in_t.uNumReservedEntries;
  if (in_key) {
    const ZuUInt32 mask = capacity - 1;
    const K* pKeys = in_t.pKeys;
    const ZuUInt32 s0 = in_uHome;
    const ZuUInt32 s1 = (s0 + 1) & mask;
    if (pKeys[s1] == in_key) return s1;
    const ZuUInt32 s2 = (s0 + 2) & mask;
    if (pKeys[s2] == in_key) return s2;
    for (ZuUInt32 base = s0 + 3; base + 8 <= capacity; base += 8) {
      const K* p = pKeys + base;
      const ZuUInt32 hits = (ZuUInt32)(p[0] == in_key) | (ZuUInt32)(p[1] == in_key) << 1 |
                            (ZuUInt32)(p[2] == in_key) << 2 | (ZuUInt32)(p[3] == in_key) << 3 |
                            (ZuUInt32)(p[4] == in_key) << 4 | (ZuUInt32)(p[5] == in_key) << 5 |
                            (ZuUInt32)(p[6] == in_key) << 6 | (ZuUInt32)(p[7] == in_key) << 7;
      if (hits) return base + (ZuUInt32)__builtin_ctz(hits);
      const K last = p[7];
      if (!last) break;
      if (((base + 7 - (ZuUInt32)last) & mask) < base + 7 - s0) return capacity;
    }
  }
  return ProbeSlots(in_t, in_key);
}

// The slot holding the key, or the capacity when it is absent.
template <typename K>
inline ZuUInt32 FindSlot(const ZuHashTableBase<K>& in_t, typename KeyOf<K>::type in_key) {
  if (!in_t.uNumReservedEntries) return 0;
  const ZuUInt32 home = Home(in_t, in_key);
  return AtHome(in_t, in_key, home) ? home : FindPastHome(in_t, in_key, home);
}

}  // namespace Detail

template <typename K>
ZURESULT InitBase(ZuHashTableBase<K>* io_pTable, IZuPluginMemAlloc* in_pAlloc, ZuUInt32 in_uReserve,
                  ZuUInt32 in_uValueSize, ZuUInt32 in_uValueAlign) {
  ZuHashTableBase<K> t;
  memset(&t, 0, sizeof(t));
  t.uValueElementSize = (ZuUInt16)in_uValueSize;
  t.uValueElementAlign = (ZuUInt16)(in_uValueAlign > kMinValueAlign ? in_uValueAlign : kMinValueAlign);
  t.uMaxLoadFactor = kMaxLoadFactor;
  if (in_uReserve) {
    if (in_uReserve > 0x80000000u) return ZU_InsufficientMemory;
    ZuUInt32 capacity = 1;
    while (capacity < in_uReserve) capacity <<= 1;
    ZuHashTableBase<K> allocated;
    if (!Detail::AllocBlock(t, in_pAlloc, capacity, true, allocated)) return ZU_InsufficientMemory;
    t = allocated;
  }
  *io_pTable = t;
  return ZU_Success;
}

template <typename K>
void Term(ZuHashTableBase<K>* io_pTable, IZuPluginMemAlloc* in_pAlloc) {
  if (io_pTable->pKeys) in_pAlloc->Free(io_pTable->pKeys);
  memset(io_pTable, 0, sizeof(*io_pTable));
}

template <typename K>
void Reset(ZuHashTableBase<K>* io_pTable) {
  if (io_pTable->uNumReservedEntries) {
    memset(io_pTable->pKeys, 0, (size_t)io_pTable->uNumReservedEntries * sizeof(K));
    memset(io_pTable->pbSlotOccupied, 0, io_pTable->uNumReservedEntries);
  }
  io_pTable->uNumUsedEntries = 0;
}

// The key's value slot (not initialised), or null when the table could not grow (table unchanged).
// A key already present is inserted again: callers look it up first.
template <typename K>
void* AddKey(ZuHashTableBase<K>* io_pTable, IZuPluginMemAlloc* in_pAlloc, typename Detail::KeyOf<K>::type in_key) {
  ZuHashTableBase<K>& t = *io_pTable;
  const ZuUInt64 limit = (ZuUInt64)t.uNumReservedEntries * t.uMaxLoadFactor / 32;
  if ((ZuUInt64)t.uNumUsedEntries + 1 >= limit) {
    if (t.uNumReservedEntries >= 0x80000000u) return nullptr;
    const ZuUInt32 capacity = t.uNumReservedEntries ? t.uNumReservedEntries * 2 : 2;
    ZuHashTableBase<K> grown;
    if (!Detail::AllocBlock(t, in_pAlloc, capacity, false, grown)) return nullptr;
    // Taken in slot order from just after an empty slot, the entries reach each half of the new
    // table in the order of their home slots: each lands at the end of its cluster, nothing shifts.
    const ZuUInt32 oldMask = t.uNumReservedEntries - 1;
    const ZuUInt32 start = t.uNumReservedEntries ? Detail::NextEmpty(t, 0) : 0;
    for (ZuUInt32 n = 1; n <= t.uNumReservedEntries; ++n) {
      const ZuUInt32 i = (start + n) & oldMask;
      if (!t.pbSlotOccupied[i]) continue;
      const ZuUInt32 slot = Detail::Insert(grown, t.pKeys[i]);
      memcpy(Detail::ValueAt(grown, slot), Detail::ValueAt(t, i), t.uValueElementSize);
    }
    if (t.pKeys) in_pAlloc->Free(t.pKeys);
    t = grown;
  }
  return Detail::ValueAt(t, Detail::Insert(t, in_key));
}

// False for a slot out of range or empty; otherwise true only when the backward shift wrapped (the
// entry of slot 0 moved to the last slot), so a caller walking the slots upwards knows to look again.
template <typename K>
bool RemoveSlot(ZuHashTableBase<K>* io_pTable, ZuUInt32 in_uSlot) {
  ZuHashTableBase<K>& t = *io_pTable;
  if (in_uSlot >= t.uNumReservedEntries || !t.pbSlotOccupied[in_uSlot]) return false;
  const ZuUInt32 mask = t.uNumReservedEntries - 1;
  bool bWrapped = false;
  ZuUInt32 slot = in_uSlot;
  for (;;) {
    const ZuUInt32 next = (slot + 1) & mask;
    if (!t.pbSlotOccupied[next] || Detail::Distance(t, next) == 0) break;
    t.pKeys[slot] = t.pKeys[next];
    memcpy(Detail::ValueAt(t, slot), Detail::ValueAt(t, next), t.uValueElementSize);
    if (next == 0) bWrapped = true;
    slot = next;
  }
  t.pKeys[slot] = 0;
  t.pbSlotOccupied[slot] = false;
  --t.uNumUsedEntries;
  return bWrapped;
}

template <typename K>
void RemoveKey(ZuHashTableBase<K>* io_pTable, typename Detail::KeyOf<K>::type in_key) {
  const ZuUInt32 slot = Detail::FindSlot(*io_pTable, in_key);
  if (slot < io_pTable->uNumReservedEntries) RemoveSlot(io_pTable, slot);
}

// The key's value slot, or null when it is absent. FindSlot's steps spelled out, so that a key at
// home answers without the range check; always inlined, as a call adds about a third to a look-up.
template <typename K>
__attribute__((always_inline)) inline void* Find(const ZuHashTableBase<K>* in_pTable,
                                                  typename Detail::KeyOf<K>::type in_key) {
  const ZuHashTableBase<K>& t = *in_pTable;
  if (!t.uNumReservedEntries) return nullptr;
  const ZuUInt32 home = Detail::Home(t, in_key);
  if (Detail::AtHome(t, in_key, home)) return Detail::ValueAt(t, home);
  const ZuUInt32 slot = Detail::FindPastHome(t, in_key, home);
  return slot < t.uNumReservedEntries ? Detail::ValueAt(t, slot) : nullptr;
}

// Sum and maximum of the occupied entries' distances from their home slots.
template <typename K>
void GetStats(const ZuHashTableBase<K>* in_pTable, ZuUInt32& out_uTotal, ZuUInt32& out_uMax) {
  out_uTotal = 0;
  out_uMax = 0;
  for (ZuUInt32 i = 0; i < in_pTable->uNumReservedEntries; ++i) {
    if (!in_pTable->pbSlotOccupied[i]) continue;
    const ZuUInt32 d = Detail::Distance(*in_pTable, i);
    out_uTotal += d;
    if (d > out_uMax) out_uMax = d;
  }
}

}  // namespace HashTable
}  // namespace ZU
