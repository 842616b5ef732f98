// The aux-routable list of bus contexts: listing once, unlinking anywhere, leaving when no longer
// needed, contexts listed during a walk served in the same walk, and the guard on endless growth.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuBus.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuBusCtx.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLMixBusNode.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"

namespace {

struct Instance {
  explicit Instance(CZuBus* in_pBus) : ctx(nullptr, in_pBus) { ctx.m_pMixBus = &node; }
  CZuVPLMixBusNode node;
  CZuMixBusCtx ctx;
};

class AuxRoutable : public ::testing::Test {
 public:
  void SetUp() override {
    ZuSeamCalls::Reset();
    s_pSelf = this;
  }
  void TearDown() override {
    CZuVPL3dMixable::s_pfnManageAuxSendsHook = nullptr;
    m_instances.clear();
    EXPECT_EQ(nullptr, CZuMixBusCtx::s_AuxRoutableBusses) << "terminated contexts leave the list";
    ZuSeamCalls::Reset();
  }
  Instance* Add() {
    m_instances.emplace_back(new Instance(&m_bus));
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
  CZuBus m_bus;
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
  b->node.m_bNeedsAuxManagement = false;
  EXPECT_EQ(2u, CZuMixBusCtx::ManageAuxRoutableBusses()) << "the head changed: one more pass";
  EXPECT_EQ(std::vector<CZuMixBusCtx*>{&a->ctx}, List());
  EXPECT_EQ(3u, ZuSeamCalls::Count("CZuVPL3dMixable::ManageAuxSends"));
  EXPECT_EQ(1u, CZuMixBusCtx::ManageAuxRoutableBusses());
}

TEST_F(AuxRoutable, AnInstanceMadeDuringTheWalkIsServedInTheSameFrame) {
  Add();
  CZuVPL3dMixable::s_pfnManageAuxSendsHook = [](CZuVPL3dMixable*) {
    CZuVPL3dMixable::s_pfnManageAuxSendsHook = nullptr;
    s_pSelf->Add();
  };
  EXPECT_EQ(2u, CZuMixBusCtx::ManageAuxRoutableBusses());
  ASSERT_EQ(2u, m_instances.size());
  EXPECT_EQ(&m_instances[1]->ctx, CZuMixBusCtx::s_AuxRoutableBusses);
  EXPECT_EQ(3u, ZuSeamCalls::Count("CZuVPL3dMixable::ManageAuxSends"));
}

TEST_F(AuxRoutable, AWalkThatKeepsGrowingStopsAtTheGuard) {
  Add();
  CZuVPL3dMixable::s_pfnManageAuxSendsHook = [](CZuVPL3dMixable* in_p) {
    if (in_p == &s_pSelf->m_instances.back()->node) s_pSelf->Add();
  };
  EXPECT_EQ(CZuMixBusCtx::kMaxAuxPasses, CZuMixBusCtx::ManageAuxRoutableBusses());
}

}  // namespace
