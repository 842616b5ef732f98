// Layer containers over real sounds on the whole engine: the records of plays follow the voices.
#include <gtest/gtest.h>

#include "ZU/SoundEngine/Common/ZuLayerCntr.h"
#include "ZuDynamicSequenceTestFixture.h"

// A layer container over real sounds: the play's record follows its voices and goes with the last
// one when there is no continuous validation; with it, the record stays until a stop.
TEST_F(DynamicSequence, ALayerContainersRecordFollowsItsVoices) {
  Sounds(2, 4096);
  CZuRegisteredObj* pObj = Object(5);
  for (const bool bContinuous : {false, true}) {
    SCOPED_TRACE(bContinuous);
    CZuLayerCntr* p = CZuLayerCntr::Create(bContinuous ? 51 : 50);
    ASSERT_NE(nullptr, p);
    ASSERT_EQ(ZU_Success, g_pIndex->SetIDToPtr(CZuIndexable::AudioNode, p));
    m_kept.push_back(p);
    p->SetContinuousValidation(bContinuous);
    CZuLayer* pLayer = CZuLayer::Create(bContinuous ? 61 : 60);
    ASSERT_NE(nullptr, pLayer);
    ASSERT_TRUE(p->AddLayer(pLayer));
    pLayer->Release();  // the container's reference stays
    const ZuRTPCGraphPoint pts[2] = {{0, 1, ZuCurveInterpolation_Linear}, {100, 0, ZuCurveInterpolation_Linear}};
    for (ZuUniqueID id = 1; id <= 2; ++id) {
      ASSERT_EQ(ZU_Success, p->AddChild(FenvoObjectIDext{id, false}));
      ASSERT_EQ(ZU_Success, pLayer->SetChildAssoc(id, pts, 2));
    }
    {
      CZuFunctionCritical lock;
      ZuPBIParams params;
      params.pInstigator = p;
      params.pGameObj = pObj;
      params.userParams.Init(ZuCustomParamType{}, 77);
      ASSERT_EQ(ZU_Success, p->Play(params));
    }
    EXPECT_EQ(1u, p->PlaybackCount());
    ASSERT_NE(nullptr, p->FirstPlayback());
    EXPECT_EQ(2, p->FirstPlayback()->pbiRefCount) << "both voices are followed";
    m_engine.Step(12);  // 4096 frames end within a few buffers
    EXPECT_TRUE(CZuURenderer::GetVoices().IsEmpty());
    EXPECT_EQ(bContinuous ? 1u : 0u, p->PlaybackCount());
    ActionParams stop{};
    stop.eType = ActionParamType_Stop;
    {
      CZuFunctionCritical lock;
      p->ExecuteAction(stop);
    }
    EXPECT_EQ(0u, p->PlaybackCount());
    for (ZuUniqueID id = 1; id <= 2; ++id) p->RemoveChild(FenvoObjectIDext{id, false});
  }
}
