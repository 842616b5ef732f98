// Bus instances whose effects hold bank media, when a bank slot or a medium unloads under them: the
// renderer's unload entries reach the lower engine, an instance that uses what goes lets go of it and
// drops all its effects (unless its plug-in moves to another copy, which a reset never tries), and
// makes them again at its next processing; an instance using other media keeps its effects.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuEffectContext.h"
#include "SoundEngine/ZuAudiolib/Common/ZuLEngine.h"
#include "SoundEngine/ZuAudiolib/Common/ZuURenderer.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPL.h"
#include "ZU/SoundEngine/Common/ZuTempAlloc.h"
#include "support/ZuTestBankMedia.h"
#include "support/ZuTestBusEffects.h"
#include "support/ZuTestWrappedMedia.h"
#include "support/ZuTestFxSettings.h"

namespace {

using namespace ZuTestBusFx;
using ZuTest::MemHooks;

const ZuUInt16 kFrames = 64;
const ZuUniqueID kUsedMedia = 801;   // the gain's, in bank A (and in bank C when there is another copy)
const ZuUniqueID kOtherMedia = 802;  // the other bus's pass-through's, in bank B

enum Form { kSlot, kMediaStop, kMediaDrop, kReset };

struct Case {
  const char* name;
  Form form;
  bool bOtherCopy;  // bank C holds another copy of the gain's medium
  bool bDrops;      // the instance using the medium loses its effects
};

class BusMediaTest : public EffectsTest {
 protected:
  BusMediaTest() : EffectsTest(kFrames) {}

  void SetUp() override {
    EffectsTest::SetUp();
    m_tempBlocks = MemHooks::LiveCount(ZuMemID_TempAudioRender);
    ASSERT_EQ(ZU_Success, m_media.Start());
    m_pSlotA = m_media.NewSlot(1);
    CZuUsageSlot* pSlotB = m_media.NewSlot(2);
    m_pSlotC = m_media.NewSlot(3);
    ASSERT_TRUE(m_pSlotA && pSlotB && m_pSlotC);
    m_used = ZuTest::PluginMedia({1, 2, 3});
    m_copy = ZuTest::PluginMedia({1, 2, 3});
    m_other = ZuTest::PluginMedia({7, 7, 7, 7});
    ASSERT_TRUE(m_media.AddBankCopy(m_pSlotA, kUsedMedia, m_used));
    ASSERT_TRUE(m_media.AddBankCopy(pSlotB, kOtherMedia, m_other));
    m_pFxUsed = ShareSet(201, kGain, kUsedMedia);
    m_pFxOther = ShareSet(202, kPassThrough, kOtherMedia);
    m_pOtherBus = CZuBus::Create(9);
    ASSERT_TRUE(m_pFxUsed && m_pFxOther && m_pOtherBus);
    ASSERT_EQ(ZU_Success, m_pBus->m_effectSlots.SetFX(0, 201, true, SharedSetOverride_SDK));
    ASSERT_EQ(ZU_Success, m_pOtherBus->m_effectSlots.SetFX(0, 202, true, SharedSetOverride_SDK));
    g_knobs.bRelocates = true;
    m_pUser = NewInstance(m_pBus);
    m_pOther = NewInstance(m_pOtherBus);
    ASSERT_TRUE(m_pUser && m_pOther);
  }

  void TearDown() override {
    CZuLEngine::m_arrayVPLs.Term();
    m_instances.clear();
    EXPECT_EQ(0u, m_media.TotalUsers({kUsedMedia, kOtherMedia})) << "every media reference was given back";
    if (m_pOtherBus) {
      m_pOtherBus->m_effectSlots.Term();
      m_pOtherBus->Release();
    }
    for (CZuFxBase* p : {m_pFxUsed, m_pFxOther})
      if (p) p->Release();
    m_media.Stop();
    m_baseline += MemHooks::LiveCount(ZuMemID_TempAudioRender) - m_tempBlocks;  // the allocator's blocks
    EffectsTest::TearDown();
  }

  static CZuFxBase* ShareSet(ZuUniqueID in_id, ZuUInt32 in_plugin, ZuUniqueID in_mediaID) {
    CZuFxBase* pFx = ZuTest::MakeEffect(in_id, true, Key(in_plugin));
    if (!pFx) return nullptr;
    pFx->m_media.Resize(1);
    pFx->m_media[0] = in_mediaID;
    return pFx;
  }
  // A stereo instance of the bus with one input, listed in the lower engine, after its first processing.
  ZuVPL* NewInstance(CZuBus* in_pBus) {
    m_instances.emplace_back(new ZuVPL());
    ZuVPL& b = *m_instances.back();
    b.m_BusContext = ZU::CZuBusCtx(in_pBus, 1);
    b.m_cfg = kStereo;
    b.m_bEffectCreated = false;
    b.SetState(NodeStateIdle);
    if (b.SetupProcessors() != ZU_Success || !b.CreateInputObject(7, kStereo) || !CZuLEngine::m_arrayVPLs.AddLast(&b))
      return nullptr;
    Process(b);
    return &b;
  }
  // Its input stays, as a fed one would (no end of frame that would collect it).
  static void Process(ZuVPL& io_bus) {
    ZU::TempAlloc::ReleaseBlocksForThread(ZU::TempAlloc::Type_AudioRender);
    ZU::TempAlloc::BeginTick(ZU::TempAlloc::Type_AudioRender);
    io_bus.ProcessInputAndPushToConnections();
  }
  // The instance's effect in its only slot; null when it has none.
  static CZuBusFX::FX* Effect(ZuVPL& in_bus) {
    if (in_bus.m_aProcessors.Length() < 2 || !in_bus.m_aProcessors[1].m_pProcessor) return nullptr;
    CZuBusFX::Processor& p = *in_bus.m_aProcessors[1].m_pProcessor;
    return p.m_aFX.IsEmpty() ? nullptr : p.m_aFX[0];
  }
  // The medium the effect's context holds.
  static const ZuUInt8* HeldData(ZuVPL& in_bus) {
    CZuBusFX::FX* pFx = Effect(in_bus);
    const ZuDataReference* pRef = pFx && pFx->pBusFXContext ? pFx->pBusFXContext->m_dataArray.Exists(0) : nullptr;
    return pRef ? pRef->mediaRef.pDataPtr : nullptr;
  }

  ZuTest::BankMedia m_media;
  CZuUsageSlot* m_pSlotA = nullptr;
  CZuUsageSlot* m_pSlotC = nullptr;
  std::vector<uint8_t> m_used, m_copy, m_other;
  CZuFxBase* m_pFxUsed = nullptr;
  CZuFxBase* m_pFxOther = nullptr;
  CZuBus* m_pOtherBus = nullptr;
  std::vector<std::unique_ptr<ZuVPL>> m_instances;
  ZuVPL* m_pUser = nullptr;
  ZuVPL* m_pOther = nullptr;
  long m_tempBlocks = 0;
};

class BusMedia : public BusMediaTest, public ::testing::WithParamInterface<Case> {};

TEST_P(BusMedia, AnInstanceUsingWhatUnloadsDropsItsEffectsAndRemakesThemTheOthersKeepTheirs) {
  const Case& c = GetParam();
  ASSERT_EQ(m_used.data(), HeldData(*m_pUser)) << "still held once the first processing remade the effect";
  ASSERT_EQ(m_other.data(), HeldData(*m_pOther));
  ASSERT_EQ(1u, m_media.CopyUsers(kUsedMedia, m_used.data()));
  if (c.bOtherCopy) {
    ASSERT_TRUE(m_media.AddBankCopy(m_pSlotC, kUsedMedia, m_copy));
  }
  CZuBusFX::FX* const pOtherFx = Effect(*m_pOther);
  CZuBusFX::FX* const pUserFx = Effect(*m_pUser);

  m_pSlotA->m_bUsageProhibited = true;  // bank A unloads
  switch (c.form) {
    case kSlot: CZuURenderer::StopAllUsingThisSlot(m_pSlotA); break;
    case kMediaStop: CZuURenderer::StopAllUsingThisMedia(m_used.data()); break;
    case kMediaDrop: CZuURenderer::DropAllUsingThisMedia(m_used.data()); break;
    case kReset: CZuLEngine::ResetMixBussesUsingThisMedia(m_used.data()); break;
  }

  EXPECT_EQ(0u, m_media.CopyUsers(kUsedMedia, m_used.data())) << "the unloading copy was let go";
  EXPECT_EQ(pOtherFx, Effect(*m_pOther)) << "an instance not using it keeps its effects";
  EXPECT_TRUE(m_pOther->m_bEffectCreated);
  EXPECT_EQ(m_other.data(), HeldData(*m_pOther));
  if (c.bDrops) {
    EXPECT_EQ(nullptr, Effect(*m_pUser));
    EXPECT_FALSE(m_pUser->m_bEffectCreated) << "to be made again";
    EXPECT_EQ(0, g_knobs.nRelocations) << (c.form == kReset ? "a reset tries no other copy" : "nothing to move to");
  } else {
    EXPECT_EQ(pUserFx, Effect(*m_pUser)) << "moved to the other copy, kept";
    EXPECT_EQ(m_copy.data(), HeldData(*m_pUser));
    EXPECT_EQ(1, g_knobs.nRelocations);
  }

  Process(*m_pUser);
  ASSERT_NE(nullptr, Effect(*m_pUser)) << "made again at the next processing";
  EXPECT_TRUE(m_pUser->m_bEffectCreated);
  EXPECT_EQ(c.bOtherCopy ? m_copy.data() : nullptr, HeldData(*m_pUser)) << "only a copy still loaded is taken";
  EXPECT_EQ(c.bOtherCopy ? 1u : 0u, m_media.CopyUsers(kUsedMedia, m_copy.data()));
  EXPECT_EQ(pOtherFx, Effect(*m_pOther));
}

const Case kCases[] = {
    {"SlotWithoutOtherCopy", kSlot, false, true},
    {"SlotWithOtherCopy", kSlot, true, false},
    {"MediaStopWithoutOtherCopy", kMediaStop, false, true},
    {"MediaStopWithOtherCopy", kMediaStop, true, false},
    {"MediaDropWithOtherCopy", kMediaDrop, true, false},
    {"ResetWithOtherCopy", kReset, true, true},
    {"ResetWithoutOtherCopy", kReset, false, true},
};
INSTANTIATE_TEST_SUITE_P(Unloads, BusMedia, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& in_info) { return in_info.param.name; });

// One stage, one effect instance per input object, each with a context of its own: each must hold the
// medium, also the one made after the first instance was collected and another took its index.
TEST_F(BusMediaTest, EveryInstanceOfAStageHoldsItsMediumAlsoOneMadeAfterTheFirstWasCollected) {
  ZuVPL& b = *m_pUser;
  ASSERT_EQ(1u, m_media.CopyUsers(kUsedMedia, m_used.data()));
  CZuBusFX::Processor& p = *b.m_aProcessors[1].m_pProcessor;
  auto expectEveryInstanceHolds = [&](ZuUInt32 in_uInstances, const char* in_pszWhen) {
    SCOPED_TRACE(in_pszWhen);
    ASSERT_EQ(in_uInstances, p.m_aFX.Length());
    for (CZuBusFX::FX* pFx : p.m_aFX) {
      const ZuDataReference* pRef = pFx->pBusFXContext->m_dataArray.Exists(0);
      EXPECT_EQ(m_used.data(), pRef ? pRef->mediaRef.pDataPtr : nullptr) << "input " << pFx->inputObjectKey;
    }
    EXPECT_EQ(in_uInstances, m_media.CopyUsers(kUsedMedia, m_used.data())) << "one hold per instance";
  };

  ASSERT_NE(nullptr, b.CreateInputObject(8, kStereo));
  expectEveryInstanceHolds(2, "a second input");

  b.RemoveInputObject(0);  // the first input ended: its instance goes, the second takes index 0
  b.CollectFx();
  expectEveryInstanceHolds(1, "the first collected");
  EXPECT_EQ(8u, p.m_aFX[0]->inputObjectKey);

  ASSERT_NE(nullptr, b.CreateInputObject(9, kStereo));
  expectEveryInstanceHolds(2, "a new input after the collection");
  Process(b);
  expectEveryInstanceHolds(2, "after processing");

  // Unloading reaches every instance: none keeps the copy that goes.
  m_pSlotA->m_bUsageProhibited = true;
  CZuURenderer::StopAllUsingThisSlot(m_pSlotA);
  EXPECT_EQ(0u, m_media.CopyUsers(kUsedMedia, m_used.data()));
}

}  // namespace
