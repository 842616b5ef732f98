// The engine's thread-local storage slots and the single-thread side of the thread primitives: the
// priority a refused policy maps to, and counting semaphores.
#include <gtest/gtest.h>
#include <sched.h>

#include <vector>

#include "ZU/SoundEngine/Common/ZuThreads.h"
#include "ZU/SoundEngine/Common/ZuTls.h"

namespace {

// Checks thread-local slots, the fallback thread priority, and semaphores and events, all on one
// thread. Slot handles are taken apart with the helpers below, so the tests can tell a reused slot
// from its earlier holder. The slots belong to the whole process, so a test has to free what it
// takes before the next one runs.
const ZuUInt32 kAllocated = 0x80000000u;
// The low 7 bits hold the slot index and the bits between them and the top mark hold the
// generation: 0x80000082 is slot 2, generation 1.
ZuUInt32 IndexOf(ZuTlsSlot h) { return h & 0x7Fu; }
ZuUInt32 GenerationOf(ZuTlsSlot h) { return (h & ~kAllocated) >> 7; }

TEST(ThreadPriority, RefusedPolicyMapsOntoTheDefaultPolicysRange) {
  const int fifoMin = sched_get_priority_min(SCHED_FIFO);
  const int fifoMax = sched_get_priority_max(SCHED_FIFO);
  const int otherMin = sched_get_priority_min(SCHED_OTHER);
  const int otherMax = sched_get_priority_max(SCHED_OTHER);
  // Only the exact ends of the FIFO range map to the ends of the other range; anything else, even
  // out of range, maps to the middle. On Linux SCHED_OTHER runs from 0 to 0, so each row expects 0
  // there.
  const int mid = (otherMin + otherMax) / 2;
  const struct {
    int priority;
    int expected;
  } cases[] = {{fifoMax, otherMax}, {fifoMin, otherMin}, {fifoMin + 1, mid}, {fifoMax - 1, mid},
               {0, fifoMin == 0 ? otherMin : mid},     {-20, mid},          {1000, mid}};
  for (const auto& c : cases) EXPECT_EQ(c.expected, ZUPLATFORM::ZuFallbackPriority(c.priority)) << c.priority;
}

TEST(Semaphore, CountsPostsAndStartsFromItsInitialCount) {
  ZuSemaphore sema;
  ASSERT_EQ(ZU_Success, ZUPLATFORM::ZuCreateSemaphore(sema, 2));
  // The initial 2 plus 3 posts allow exactly five waits; a sixth would block the test.
  ZUPLATFORM::ZuReleaseSemaphore(sema, 3);
  for (int i = 0; i < 5; ++i) ZUPLATFORM::ZuWaitForSemaphore(sema);  // none of these may block
  int left = -1;
  sem_getvalue(&sema, &left);
  EXPECT_EQ(0, left);
  ZUPLATFORM::ZuDestroySemaphore(sema);

  ZuEvent event;
  ASSERT_EQ(ZU_Success, ZUPLATFORM::ZuCreateEvent(event));
  sem_getvalue(&event, &left);
  EXPECT_EQ(0, left);
  // Signals add up, so two of them before any wait let two waits through.
  ZUPLATFORM::ZuSignalEvent(event);
  ZUPLATFORM::ZuSignalEvent(event);
  ZUPLATFORM::ZuWaitForEvent(event);
  ZUPLATFORM::ZuWaitForEvent(event);
  ZUPLATFORM::ZuDestroyEvent(event);
}

// Every test gives back the slots it takes: there are four for the whole process.
class TlsSlots : public ::testing::Test {
 protected:
  void TearDown() override {
    for (ZuTlsSlot h : m_held) ZuTlsFreeSlot(h);
  }
  void TakeAll() {
    for (int i = 0; i < ZU_TLS_SLOT_COUNT; ++i) {
      ZuTlsSlot h = 0;
      ASSERT_EQ(0, ZuTlsAllocateSlot(&h));
      m_held.push_back(h);
    }
  }
  std::vector<ZuTlsSlot> m_held;
};

TEST_F(TlsSlots, FourSlotsThenTheFifthFails) {
  TakeAll();
  for (int i = 0; i < ZU_TLS_SLOT_COUNT; ++i) {
    EXPECT_EQ((ZuUInt32)i, IndexOf(m_held[i])) << "slots are taken in order";
    EXPECT_NE(0u, m_held[i] & kAllocated);
    // A live handle is never 0, so 0 can stand for no slot.
    EXPECT_NE(0u, m_held[i]);
    EXPECT_EQ(0u, ZuTlsGetValue(m_held[i])) << "unset slots read as 0";
  }
  ZuTlsSlot fifth = 12345;
  EXPECT_NE(0, ZuTlsAllocateSlot(&fifth));
}

TEST_F(TlsSlots, ReallocatedSlotHasANewGenerationAndForgetsOldValues) {
  TakeAll();
  for (int i = 0; i < ZU_TLS_SLOT_COUNT; ++i) ZuTlsSetValue(m_held[i], (ZuUIntPtr)(100 + i));
  const ZuTlsSlot old = m_held[2];
  ZuTlsFreeSlot(old);
  EXPECT_EQ(0u, ZuTlsGetValue(old)) << "a freed handle reads as 0";
  ZuTlsSetValue(old, 999);  // ignored

  ZuTlsSlot again = 0;
  ASSERT_EQ(0, ZuTlsAllocateSlot(&again));
  // TearDown must free the new handle, since the old one no longer names the slot.
  m_held[2] = again;
  EXPECT_EQ(2u, IndexOf(again));
  EXPECT_EQ(GenerationOf(old) + 1, GenerationOf(again));
  EXPECT_EQ(0u, ZuTlsGetValue(again)) << "the value stored under the old handle must not show through";
  EXPECT_EQ(0u, ZuTlsGetValue(old));

  ZuTlsSetValue(old, 555);  // the old handle can neither write nor free the new holder's slot
  ZuTlsFreeSlot(old);
  EXPECT_EQ(0u, ZuTlsGetValue(again));
  ZuTlsSetValue(again, 7);
  EXPECT_EQ(7u, ZuTlsGetValue(again));
  ZuTlsSlot fifth = 0;
  EXPECT_NE(0, ZuTlsAllocateSlot(&fifth)) << "the old handle's free must not have released the slot";
  // Slots 0, 1 and 3 keep 100, 101 and 103, so freeing slot 2 touched no neighbour.
  for (int i : {0, 1, 3}) EXPECT_EQ((ZuUIntPtr)(100 + i), ZuTlsGetValue(m_held[i])) << i;
}

TEST_F(TlsSlots, HandlesThatNameNoSlotAreHarmless) {
  // These are handles without the allocated mark, or with an index past the last slot: 4 is the
  // first one beyond 0 to 3.
  const ZuTlsSlot bogus[] = {0u, kAllocated | 4u, kAllocated | 0x7Fu, 0x7Fu, 0xFFFFFFFFu};
  for (ZuTlsSlot h : bogus) {
    ZuTlsSetValue(h, 42);
    EXPECT_EQ(0u, ZuTlsGetValue(h)) << std::hex << h;
    ZuTlsFreeSlot(h);
  }
  TakeAll();  // none of the frees above released anything, none of the writes landed
  for (ZuTlsSlot h : m_held) EXPECT_EQ(0u, ZuTlsGetValue(h));
}

TEST_F(TlsSlots, EveryAllocationOfASlotIsANewGeneration) {
  ZuTlsSlot first = 0;
  ASSERT_EQ(0, ZuTlsAllocateSlot(&first));
  ZuTlsSetValue(first, 1);
  ZuTlsFreeSlot(first);
  ZuTlsSlot h = first;
  // Each round frees its slot, so the same index comes back with the next generation. 300 rounds
  // go further than an 8-bit counter could without wrapping.
  for (int round = 0; round < 300; ++round) {
    ZuTlsSlot next = 0;
    ASSERT_EQ(0, ZuTlsAllocateSlot(&next));
    EXPECT_EQ(IndexOf(first), IndexOf(next));
    EXPECT_EQ(GenerationOf(h) + 1, GenerationOf(next));
    EXPECT_EQ(0u, ZuTlsGetValue(next));
    // Stores a nonzero value that the next round must not see.
    ZuTlsSetValue(next, (ZuUIntPtr)round + 2);
    ZuTlsFreeSlot(next);
    h = next;
  }
}

}  // namespace
