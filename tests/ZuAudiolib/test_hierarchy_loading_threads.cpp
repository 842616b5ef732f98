// Hierarchy items loaded on the bank thread while game threads look the new objects up.
#include <atomic>
#include <thread>
#include <vector>

#include "ZU/SoundEngine/Common/ZuEvent.h"
#include "ZU/SoundEngine/Common/ZuGlobalLock.h"
#include "ZU/SoundEngine/Common/ZuHircItemTypes.h"
#include "ZuAudiolib/ZuBankMgrTestFixture.h"
#include "support/ZuTestHircWriter.h"

using namespace ZuTest;
namespace SE = ZU::SoundEngine;

namespace {

// Same fixture as the other bank tests, but with loads queued to the bank thread, so results
// arrive through callbacks and not from the load call.
class ThreadedHierarchy : public BankMgrTest {
 protected:
  bool GetThreaded() const override { return true; }
};

std::vector<ZuUInt8> AfterID(const std::vector<uint8_t>& in_body) { return {in_body.begin() + 4, in_body.end()}; }

// Item i gives action 1 + i and event 100000 + i, so a reader can work out from the event's ID
// alone which action it must hold.
const ZuUInt32 kEventBase = 100000;

TEST_F(ThreadedHierarchy, FourThreadsLookUpEventsWhileTheBankThreadLoadsTwoThousand) {
  m_pBankMgr->SetItemReaders(&g_hircItemReaders);
  const ZuUInt32 kBanks = 20;
  const ZuUInt32 kPerBank = 100;
  std::vector<std::vector<ZuUInt8>> banks;
  for (ZuUInt32 b = 0; b < kBanks; ++b) {
    std::vector<HircItemSpec> items;
    for (ZuUInt32 i = b * kPerBank; i < (b + 1) * kPerBank; ++i) {
      HircAction a;
      a.id = 1 + i;
      a.type = ZuActionType_Play;
      a.target = 5;
      a.params = {4, 0, 0, 0, 0, 0, 0, 0, 0};
      items.push_back({ZuBank::HIRCType_Action, a.id, AfterID(WriteActionBody(a))});
      items.push_back({ZuBank::HIRCType_Event, kEventBase + i, AfterID(WriteEventBody(kEventBase + i, {1 + i}))});
    }
    BankWriter w;
    BankHeaderSpec h;
    h.uBankID = 0x5000 + b;
    w.Header(h).Hierarchy(items);
    banks.push_back(w.Bytes());
  }

  std::atomic<bool> done{false};
  std::atomic<ZuUInt32> found{0}, wrong{0};
  std::vector<std::thread> readers;
  for (ZuUInt32 t = 0; t < 4; ++t) {
    readers.emplace_back([&, t] {
      // A different start for each thread gives each its own sequence; the modulus keeps the IDs
      // within the 2000 events being loaded.
      ZuUInt32 id = 1 + t;
      while (!done.load()) {
        id = (id * 1103515245u + 12345u) % (kBanks * kPerBank);
        CZuEvent* e = g_pIndex->GetPtrAndAddRef<CZuEvent>(kEventBase + id);
        // Not loaded yet, which is normal here. Only an event that is found but incomplete counts
        // as wrong.
        if (!e) continue;
        {
          // As the audio thread would: an event is read under the global lock.
          CZuFunctionCritical lock;
          if (e->ActionCount() == 1 && e->Actions()->ID() == 1 + id && e->Actions()->ElementID() == 5)
            found.fetch_add(1);
          else
            wrong.fetch_add(1);
        }
        e->Release();
      }
    });
  }
  for (ZuUInt32 b = 0; b < kBanks; ++b) {
    ZuBankID id = 0;
    ASSERT_EQ(ZU_Success, SE::LoadBankMemoryCopy(banks[b].data(), (ZuUInt32)banks[b].size(), BankCallbacks::Func,
                                                 nullptr, id));
  }
  const bool bAll = WaitCallbacks((int)kBanks);
  while (bAll && found.load() < 100) std::this_thread::yield();
  // The threads are stopped and joined before bAll is asserted: a failing ASSERT returns from the
  // test, and destroying a std::thread that is still joinable ends the program.
  done = true;
  for (std::thread& th : readers) th.join();
  ASSERT_TRUE(bAll);
  for (const BankCallbacks::Call& c : m_callbacks.calls) EXPECT_EQ(ZU_Success, c.result);
  EXPECT_EQ(0u, wrong.load()) << "an event was seen before it was read";
  {
    // The block ends the read lock before ClearBanks, which has to take the events out of this
    // same table.
    CZuIndexBase& t = g_pIndex->Table(CZuIndexable::Events);
    AutoIndexReadLock lock(t);
    EXPECT_EQ(kBanks * kPerBank, t.Length());
  }
  EXPECT_EQ(ZU_Success, SE::ClearBanks());
  CZuIndexBase& t = g_pIndex->Table(CZuIndexable::Actions);
  AutoIndexReadLock lock(t);
  EXPECT_EQ(0u, t.Length());
}

}  // namespace
