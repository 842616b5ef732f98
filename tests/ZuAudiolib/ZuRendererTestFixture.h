// The renderer's notification queue over the counting memory manager, and voices the renderer owns
// (placement-built in object memory, freed by their destruction). Each test ends every voice it
// makes; the tear-down delivers what is pending and checks that nothing leaked.
#pragma once

#include <gtest/gtest.h>

#include <new>

#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"
#include "SoundEngine/ZuAudiolib/Common/ZuURenderer.h"
#include "ZU/SoundEngine/Common/ZuAttenuation.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "support/ZuTestMemHooks.h"

namespace ZuTest {

// An attenuation whose dry-volume curve ends at 100 units.
struct Attenuation100 {
  CZuAttenuation att;
  Attenuation100() {
    const ZuRTPCGraphPoint pts[2] = {{0.f, 0.f, 4}, {100.f, -96.f, 4}};
    EXPECT_EQ(ZU_Success, att.m_curves[0].Set(pts, 2, ZuCurveScaling_None));
    att.m_curveToUse[AttenuationCurveID_VolumeDry] = 0;
  }
};

// The voice's context holds the attenuation as if it had looked it up itself: with one reference,
// given back when the voice ends (so the attenuation must outlive the voice).
inline void HoldAttenuation(CZuPBI& io_voice, CZuAttenuation& io_att) {
  io_att.AddRef();
  io_voice.m_posParams.m_pAttenuation = &io_att;
}

// A voice that records what its delivered notifications do to it, as "CZuPBI::ProcessContextNotif"
// (state in the low byte, reason in the next, whole milliseconds above): a start through the length
// it is given, a destruction through its termination, which is also recorded as "CZuPBI::Term".
class NotifVoice : public CZuPBI {
 public:
  void SetEstimatedLength(ZuReal32 in_fLength) override { Record(CtxStatePlay, CtxDestroyReasonFinished, in_fLength); }
  void Term(bool in_bFailedToInit) override {
    Record(CtxStateToDestroy, m_bPlayFailed ? CtxDestroyReasonPlayFailed : CtxDestroyReasonFinished, 0.f);
    ZuSeamCalls::Record("CZuPBI::Term", in_bFailedToInit);
    CZuPBI::Term(in_bFailedToInit);
  }
  // In object memory, as the renderer frees it.
  static NotifVoice* Create() {
    void* p = ZU::MemoryMgr::Malloc(ZuMemID_Object, sizeof(NotifVoice));
    return p ? ::new (p) NotifVoice() : nullptr;
  }

 private:
  static void Record(ZuCtxState in_eState, ZuCtxDestroyReason in_eReason, ZuReal32 in_fLength) {
    ZuSeamCalls::Record("CZuPBI::ProcessContextNotif",
                        (ZuUInt64)in_eState | ((ZuUInt64)in_eReason << 8) | ((ZuUInt64)(ZuUInt32)in_fLength << 16));
  }
};

class RendererFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
    MemHooks::Reset();
    m_baseline = MemHooks::LiveCount();
    ASSERT_EQ(ZU_Success, CZuURenderer::InitContextNotifs());
  }
  void TearDown() override {
    MemHooks::FailAt(0);
    CZuURenderer::PerformContextNotif();
    CZuURenderer::TermContextNotifs();
    EXPECT_TRUE(CZuURenderer::GetVoices().IsEmpty());
    EXPECT_TRUE(CZuURenderer::GetLimiters().IsEmpty());
    EXPECT_EQ(m_baseline, MemHooks::LiveCount());
    MemHooks::TermMemoryMgr();
  }
  // Its behaviours are its own: there is no node to resolve them from.
  static CZuPBI* NewVoice() {
    CZuPBI* pPBI = NotifVoice::Create();
    EXPECT_NE(nullptr, pPBI);
    pPBI->m_bVirtualBehaviorCached = true;
    return pPBI;
  }
  static void End(CZuPBI* in_pVoice) {
    CZuURenderer::EnqueueContextNotif(in_pVoice, CtxStateToDestroy, CtxDestroyReasonFinished, 0.f);
  }

  long m_baseline = 0;
};

}  // namespace ZuTest
