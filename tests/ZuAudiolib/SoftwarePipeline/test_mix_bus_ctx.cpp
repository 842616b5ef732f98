// The aux-routable list of bus contexts: listing once, unlinking anywhere, leaving when no longer
// needed, contexts listed during a walk served in the same walk, and the guard on endless growth.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuBehavioralCtx.h"
#include "SoundEngine/ZuAudiolib/Common/ZuBus.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuBusCtx.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLMixBusNode.h"
#include "support/ZuTestSeamCalls.h"
#include "support/ZuTestBehavioralCtx.h"
#include "support/ZuTestMemHooks.h"

namespace {

using ZuTest::MemHooks;

// An instance whose behaviour context is aux-routable. A context served for the first time has its
// parameters refreshed in full, later ones only the non-additive part: the seam records tell which.
struct Instance {
  explicit Instance(CZuBus* in_pBus) : ctx(nullptr, in_pBus) {
    ctx.m_pMixBus = &node;
    node.m_pContext = &behaviour;
    behaviour.m_bAuxRoutable = true;
  }
  ZuTest::BehavioralCtx behaviour;
  CZuVPLMixBusNode node;
  CZuMixBusCtx ctx;
};

ZuUInt32 ManageAuxSendsCalls() {
  return ZuTestSeamCalls::Count("CZuBehavioralCtx::RefreshParameters") +
         ZuTestSeamCalls::Count("CZuBehavioralCtx::RefreshNonAdditive");
}

class AuxRoutable : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
    ZuTestSeamCalls::Reset();
    s_pSelf = this;
    m_pBus = CZuBus::Create(1);
    ASSERT_NE(nullptr, m_pBus);
  }
  void TearDown() override {
    m_instances.clear();
    EXPECT_EQ(nullptr, CZuMixBusCtx::s_AuxRoutableBusses) << "terminated contexts leave the list";
    ZuTestSeamCalls::Reset();
    if (m_pBus) m_pBus->Release();
    MemHooks::TermMemoryMgr();
  }
  Instance* Add(bool in_bFirstServe = false) {
    m_instances.emplace_back(new Instance(m_pBus));
    m_instances.back()->behaviour.m_bAreParametersValid = !in_bFirstServe;
    // A non-additive value stays pending (the stand-in's refresh keeps it): every serve records a refresh.
    m_instances.back()->behaviour.m_EffectiveParams.bNonAdditiveDirty = true;
    m_instances.back()->ctx.AddToAuxList();
    return m_instances.back().get();
  }
  static std::vector<CZuMixBusCtx*> List() {
    std::vector<CZuMixBusCtx*> out;
    CZuMixBusCtx* pPrev = nullptr;
    for (CZuMixBusCtx* p = CZuMixBusCtx::s_AuxRoutableBusses; p; p = p->pNextAuxRoutable) {
      EXPECT_EQ(pPrev, p->pPrevAuxRoutable);
      out.push_back(p);
      pPrev = p;
    }
    return out;
  }

  static inline AuxRoutable* s_pSelf = nullptr;
  CZuBus* m_pBus = nullptr;
  std::vector<std::unique_ptr<Instance>> m_instances;
};

TEST_F(AuxRoutable, ContextsJoinAtTheHeadOnceAndLeaveFromAnywhere) {
  Instance* a = Add();
  Instance* b = Add();
  Instance* c = Add();
  a->ctx.AddToAuxList();
  EXPECT_EQ((std::vector<CZuMixBusCtx*>{&c->ctx, &b->ctx, &a->ctx}), List());
  b->ctx.RemoveFromAuxList();
  EXPECT_EQ((std::vector<CZuMixBusCtx*>{&c->ctx, &a->ctx}), List());
  c->ctx.RemoveFromAuxList();
  c->ctx.RemoveFromAuxList();
  EXPECT_EQ((std::vector<CZuMixBusCtx*>{&a->ctx}), List());
  b->ctx.AddToAuxList();
  EXPECT_EQ((std::vector<CZuMixBusCtx*>{&b->ctx, &a->ctx}), List());
}

TEST_F(AuxRoutable, AContextWhoseSendsNeedNoManagementLeaves) {
  Instance* a = Add();
  Instance* b = Add();
  b->behaviour.m_bAuxRoutable = false;
  EXPECT_EQ(2u, CZuMixBusCtx::ManageAuxRoutableBusses()) << "the head changed: one more pass";
  EXPECT_EQ(std::vector<CZuMixBusCtx*>{&a->ctx}, List());
  EXPECT_EQ(3u, ManageAuxSendsCalls());
  EXPECT_EQ(1u, CZuMixBusCtx::ManageAuxRoutableBusses());
}

TEST_F(AuxRoutable, AnInstanceMadeDuringTheWalkIsServedInTheSameFrame) {
  Add(true);
  ZuTestSeamCalls::SetObserver(
      [](const char* in_pszName, ZuUInt64, void*) {
        if (std::string(in_pszName) != "CZuBehavioralCtx::RefreshParameters") return;
        ZuTestSeamCalls::SetObserver(nullptr, nullptr);
        s_pSelf->Add();
      },
      nullptr);
  EXPECT_EQ(2u, CZuMixBusCtx::ManageAuxRoutableBusses());
  ASSERT_EQ(2u, m_instances.size());
  EXPECT_EQ(&m_instances[1]->ctx, CZuMixBusCtx::s_AuxRoutableBusses);
  EXPECT_EQ(3u, ManageAuxSendsCalls());
}

TEST_F(AuxRoutable, AWalkThatKeepsGrowingStopsAtTheGuard) {
  // Every context served for the first time brings another one.
  Add(true);
  ZuTestSeamCalls::SetObserver(
      [](const char* in_pszName, ZuUInt64, void*) {
        if (std::string(in_pszName) == "CZuBehavioralCtx::RefreshParameters") s_pSelf->Add(true);
      },
      nullptr);
  EXPECT_EQ(CZuMixBusCtx::kMaxAuxPasses, CZuMixBusCtx::ManageAuxRoutableBusses());
  ZuTestSeamCalls::SetObserver(nullptr, nullptr);
}

}  // namespace
