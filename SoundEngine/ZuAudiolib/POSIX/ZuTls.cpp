/*
 * Hands out a small fixed number of thread-local slots through handles that go stale when freed.
 * The shared state word of a slot in use equals its current handle, and each thread records the
 * handle under which it last stored a value. A reused slot therefore reads as 0 until the thread
 * sets it again.
 */
#include "ZU/SoundEngine/Common/ZuTls.h"

namespace {
// Bit 31 marks a slot in use, bits 7 to 30 hold the generation and bits 0 to 6 the index.
const ZuUInt32 kAllocatedBit = 0x80000000u;
const ZuUInt32 kIndexMask = 0x7Fu;
const ZuUInt32 kGenerationStep = 0x80u;

// Slot 0 starts at generation 1 so that no valid handle is 0.
ZuAtomicU32 g_globalTlsSlotStates[ZU_TLS_SLOT_COUNT] = {{0x80u}, {0u}, {0u}, {0u}};
thread_local ZuUIntPtr g_tlsSlots[ZU_TLS_SLOT_COUNT];
thread_local ZuTlsSlot g_tlsSlotStates[ZU_TLS_SLOT_COUNT];

bool IsCurrent(ZuTlsSlot in_slot) {
  ZuUInt32 idx = in_slot & kIndexMask;
  return idx < ZU_TLS_SLOT_COUNT && (in_slot & kAllocatedBit) &&
         g_globalTlsSlotStates[idx].load(std::memory_order_acquire) == in_slot;
}
}  // namespace

int ZuTlsAllocateSlot(ZuTlsSlot* out_pSlot) {
  for (ZuUInt32 i = 0; i < ZU_TLS_SLOT_COUNT; ++i) {
    ZuUInt32 cur = g_globalTlsSlotStates[i].load(std::memory_order_acquire);
    if (cur & kAllocatedBit) continue;
    // The first handle of slot 0 is 0x80000100: generation word 0x80 plus 0x80, then the in-use
    // bit.
    ZuUInt32 next = (((cur & ~kIndexMask) + kGenerationStep) & ~kAllocatedBit) | kAllocatedBit | i;
    if (g_globalTlsSlotStates[i].compare_exchange_strong(cur, next, std::memory_order_acq_rel)) {
      *out_pSlot = next;
      return 0;
    }
  }
  return -1;
}

void ZuTlsFreeSlot(ZuTlsSlot in_slot) {
  ZuUInt32 idx = in_slot & kIndexMask;
  if (idx >= ZU_TLS_SLOT_COUNT) return;
  ZuUInt32 expected = in_slot;
  // A stale handle fails the exchange, so it can't free the slot under its next owner.
  g_globalTlsSlotStates[idx].compare_exchange_strong(expected, in_slot & ~kAllocatedBit,
                                                     std::memory_order_acq_rel);
}

ZuUIntPtr ZuTlsGetValue(ZuTlsSlot in_slot) {
  if (!IsCurrent(in_slot)) return 0;
  ZuUInt32 idx = in_slot & kIndexMask;
  return g_tlsSlotStates[idx] == in_slot ? g_tlsSlots[idx] : 0;
}

void ZuTlsSetValue(ZuTlsSlot in_slot, ZuUIntPtr in_value) {
  if (!IsCurrent(in_slot)) return;
  ZuUInt32 idx = in_slot & kIndexMask;
  g_tlsSlots[idx] = in_value;
  g_tlsSlotStates[idx] = in_slot;
}
