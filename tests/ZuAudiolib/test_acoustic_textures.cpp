/*
 * Exercises the acoustic textures held in the global index: adding, looking up, setting properties
 * and running out of memory. The fixture starts the memory manager, notes the live allocation
 * count and then puts a fresh index behind g_pIndex; teardown undoes this in reverse and compares
 * the count. Textures are reached through the manager's static calls, the plugin context and the
 * index itself, which all lead to the same objects.
 */
#include <gtest/gtest.h>

#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuGlobalPluginContext.h"
#include "ZU/SoundEngine/Common/ZuVirtualAcousticsMgr.h"
#include "support/ZuTestMemHooks.h"

namespace {

using ZuTest::MemHooks;

class Textures : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
    // Taken before the index exists, so whatever the index allocates must be gone again by the
    // check in TearDown.
    m_baseline = MemHooks::LiveCount();
    g_pIndex = new CZuAudioLibIndex;
    ASSERT_TRUE(g_pIndex->Init());
  }
  void TearDown() override {
    g_pIndex->Term();
    delete g_pIndex;
    g_pIndex = nullptr;
    MemHooks::Disarm();
    EXPECT_EQ(m_baseline, MemHooks::LiveCount()) << "the index releases each texture once";
    MemHooks::TermMemoryMgr();
  }
  long m_baseline = 0;
};

TEST_F(Textures, AddedOnceKeptAndFoundThroughThePluginContext) {
  const ZuAcousticTexture first{12, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f};
  const ZuAcousticTexture again{12, 9.f, 9.f, 9.f, 9.f, 9.f, 9.f};
  ASSERT_EQ(ZU_Success, CZuVirtualAcousticsMgr::AddAcousticTexture(first));
  EXPECT_EQ(ZU_Success, CZuVirtualAcousticsMgr::AddAcousticTexture(again)) << "an ID that exists: success";
  const ZuAcousticTexture* p = ZU::SoundEngine::GetGlobalPluginContext()->GetAcousticTexture(12);
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(0.1f, p->fAbsorptionOffset) << "the old values stay";
  EXPECT_EQ(0.6f, p->fScattering);
  EXPECT_EQ(12u, p->ID);
  CZuIndexable* pObj = g_pIndex->GetPtrAndAddRef(CZuIndexable::VirtualAcoustics, 12);
  ASSERT_NE(nullptr, pObj);
  EXPECT_EQ(2, pObj->GetRefCount()) << "the index's reference and this look-up's: adding again took none";
  pObj->Release();
  EXPECT_EQ(nullptr, CZuVirtualAcousticsMgr::GetAcousticTexture(13));
  // ID 0 is refused, and the refusal is reported as lack of memory rather than as a bad ID.
  EXPECT_EQ(ZU_InsufficientMemory, CZuVirtualAcousticsMgr::AddAcousticTexture(ZuAcousticTexture{0, 1, 1, 1, 1, 1, 1}));
  EXPECT_EQ(nullptr, CZuVirtualAcousticsMgr::GetAcousticTexture(0));
}

TEST_F(Textures, PropertiesAndTypes) {
  EXPECT_EQ(nullptr, CZuVirtualAcoustics::Create((ZuVirtualAcousticsType)1));
  CZuVirtualAcoustics* p = CZuVirtualAcoustics::Create(ZuVirtualAcousticsType_Texture);
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(ZU_Success, p->Init());
  CZuAcousticTexture* t = static_cast<CZuAcousticTexture*>(p);
  EXPECT_EQ(0.f, t->m_texture.fAbsorptionHigh) << "zero-filled";
  // Listed in property ID order, so i serves both as the property ID and as the index of the field
  // it must change.
  const ZuReal32 ZuAcousticTexture::*fields[] = {&ZuAcousticTexture::fAbsorptionOffset, &ZuAcousticTexture::fAbsorptionLow,
                                                 &ZuAcousticTexture::fAbsorptionMidLow, &ZuAcousticTexture::fAbsorptionMidHigh,
                                                 &ZuAcousticTexture::fAbsorptionHigh, &ZuAcousticTexture::fScattering};
  for (int i = 0; i < 6; ++i) {
    p->SetZuProp((ZuVirtualAcousticsPropID)i, 1.f + (ZuReal32)i, 0.f, 100.f);
    EXPECT_EQ(1.f + (ZuReal32)i, t->m_texture.*fields[i]) << i;
  }
  p->SetZuProp(ZuAcousticTexturePropID_Scattering, (ZuInt32)42, 0, 100);
  // 6 is what the loop's last pass left there: 1 + 5.
  EXPECT_EQ(6.f, t->m_texture.fScattering) << "the integer form does nothing";
  p->Destroy();
}

TEST_F(Textures, NoMemoryAddsNothing) {
  long runs = ZuTest::SweepAllocationFailures([&] {
    const ZURESULT r = CZuVirtualAcousticsMgr::AddAcousticTexture(ZuAcousticTexture{7, 1, 2, 3, 4, 5, 6});
    EXPECT_TRUE(r == ZU_Success || r == ZU_InsufficientMemory) << r;
    EXPECT_EQ(r == ZU_Success, CZuVirtualAcousticsMgr::GetAcousticTexture(7) != nullptr);
    if (r == ZU_Success) {
      CZuIndexable* pObj = g_pIndex->GetPtrAndAddRef(CZuIndexable::VirtualAcoustics, 7);
      // Gives back the look-up's reference; the second Release then removes the texture, so the
      // index is left without ID 7.
      pObj->Release();
      pObj->Release();  // the index's reference: the texture goes
    }
    return r == ZU_Success;
  });
  EXPECT_GT(runs, 0);
}

}  // namespace
