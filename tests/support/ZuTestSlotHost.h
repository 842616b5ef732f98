// The chunk loop's host with a real usage slot for the hierarchy (and no bank manager): the items'
// objects go into the slot's list and are released with it, as a bank's unload releases them.
#pragma once

#include "ZU/SoundEngine/Common/ZuUsageSlot.h"
#include "support/ZuTestBankLoadHost.h"

namespace ZuTest {

class SlotHost : public BankLoadHost {
 public:
  SlotHost() : m_pSlot(CZuUsageSlot::Create(ZuBankKey(1, 0, nullptr), 1, 0, 0)) {}
  ~SlotHost() override { ReleaseSlot(); }
  // Null when it could not be made.
  CZuUsageSlot* HircSlot() { return m_pSlot; }
  ZURESULT ReserveLoadedItems(CZuUsageSlot* in_pSlot, ZuUInt32 in_uCount) override {
    return in_pSlot->ReserveLoadedItems(in_uCount);
  }
  // The slot's objects go under the global lock, then the slot.
  void ReleaseSlot() {
    if (!m_pSlot) return;
    m_pSlot->ReleaseLoadedItems();
    m_pSlot->Release(true);
    m_pSlot = nullptr;
  }

 private:
  CZuUsageSlot* m_pSlot;
};

}  // namespace ZuTest
