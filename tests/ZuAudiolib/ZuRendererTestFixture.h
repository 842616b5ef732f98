// The renderer's notification queue over the counting memory manager, and voices the renderer owns
// (placement-built in object memory, freed by their destruction). Each test ends every voice it
// makes; the tear-down delivers what is pending and checks that nothing leaked.
#pragma once

#include <gtest/gtest.h>

#include <new>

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
    void* p = ZU::MemoryMgr::Malloc(ZuMemID_Object, sizeof(CZuPBI));
    EXPECT_NE(nullptr, p);
    CZuPBI* pPBI = ::new (p) CZuPBI();
    pPBI->m_bVirtualBehaviorCached = true;
    return pPBI;
  }
  static void End(CZuPBI* in_pVoice) {
    CZuURenderer::EnqueueContextNotif(in_pVoice, CtxStateToDestroy, CtxDestroyReasonFinished, 0.f);
  }

  long m_baseline = 0;
};

}  // namespace ZuTest
