// A memory manager over the test hooks and an object index for node tests; every object a test
// indexes through Keep is released at the end, and no block may outlive the test.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuStateMgr.h"
#include "support/ZuTestHircWriter.h"
#include "support/ZuTestMemHooks.h"
#include "support/ZuTestNodes.h"

class NodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, ZuTest::MemHooks::InitMemoryMgr());
    ZuTest::MemHooks::Reset();
    m_baseline = ZuTest::MemHooks::LiveCount();
    ASSERT_TRUE(m_index.Init());
    g_pIndex = &m_index;
    // State-aware nodes join the groups of the state manager.
    ASSERT_EQ(ZU_Success, m_stateMgr.Init());
    if (!g_pStateMgr) g_pStateMgr = &m_stateMgr;
  }
  void TearDown() override {
    for (auto it = m_kept.rbegin(); it != m_kept.rend(); ++it) (*it)->Release();
    m_kept.clear();
    for (int k = 0; k < CZuIndexable::LAST_INDEX; ++k) EXPECT_EQ(0u, m_index.m_AllIndex[k].Length()) << k;
    m_index.Term();
    g_pIndex = nullptr;
    if (g_pStateMgr == &m_stateMgr) g_pStateMgr = nullptr;
    m_stateMgr.Term();
    EXPECT_EQ(m_baseline, ZuTest::MemHooks::LiveCount());
    ZuTest::MemHooks::TermMemoryMgr();
  }

  // Indexes the object in its table; the test's reference is released at the end.
  template <class T>
  T* Keep(T* in_p) {
    EXPECT_NE(nullptr, in_p);
    if (!in_p) return nullptr;
    const CZuIndexable::ZuIndexableType table =
        static_cast<CZuParameterNodeBase*>(in_p)->m_bIsBusCategory ? CZuIndexable::Busses : CZuIndexable::AudioNode;
    EXPECT_EQ(ZU_Success, m_index.SetIDToPtr(table, in_p));
    m_kept.push_back(in_p);
    return in_p;
  }
  // Loads a hierarchy item as the bank does; the loaded object is released at the end.
  ZURESULT Load(uint8_t in_uType, const std::vector<uint8_t>& in_body, CZuIndexable** out_pp = nullptr) {
    CZuIndexable* p = nullptr;
    const ZURESULT r = ZuTest::LoadHircItem(m_index, in_uType, in_body, &p);
    if (p) m_kept.push_back(p);
    if (out_pp) *out_pp = p;
    return r;
  }
  // Takes an object the test released early out of the end-of-test list.
  void Forget(CZuIndexable* in_p) {
    for (auto it = m_kept.begin(); it != m_kept.end(); ++it)
      if (*it == in_p) {
        m_kept.erase(it);
        return;
      }
  }

  CZuAudioLibIndex m_index;
  CZuStateMgr m_stateMgr;
  std::vector<CZuIndexable*> m_kept;
  long m_baseline = 0;
};
