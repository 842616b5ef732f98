// Plug-in objects with 16-byte aligned members must come out of their factories on 16-byte
// boundaries even when the allocator's plain blocks are only 8-byte aligned (32-bit platforms).
#include <gtest/gtest.h>
#include <stdint.h>

#include <set>

#include "SoundEngine/Plugins/Effects/ZuFDNReverb/ZuFDNReverbFX.h"
#include "SoundEngine/Plugins/Effects/ZuFDNReverb/ZuFDNReverbFXFactory.h"
#include "SoundEngine/Plugins/Effects/ZuRiriDeve/ZuRiriDeveFX.h"
#include "SoundEngine/Plugins/Effects/ZuRiriDeve/ZuRiriDeveFXFactory.h"
#include "SoundEngine/Plugins/Sources/ZuZevedUvu/ZuZevedUvuFactory.h"
#include "samples/Plugins/ZuToneGenerator/Sources/AudioEngineFX/ZuToneGenFactory.h"
#include "support/ZuTestPluginHost.h"
#include "support/ZuTestPluginParamWriter.h"

namespace {

// Every plain block lies 8 bytes past a 16-byte boundary; aligned blocks are what was asked for.
class PlainBlocksOffBy8 : public ZuTest::CountingPluginAlloc {
 public:
  void* Malloc(size_t in_uSize, const char* in_pszFile, ZuUInt32 in_uLine) override {
    ZuUInt8* pBase = static_cast<ZuUInt8*>(CountingPluginAlloc::Malign(in_uSize + 8, 16, in_pszFile, in_uLine));
    if (!pBase) return nullptr;
    m_offset.insert(pBase + 8);
    return pBase + 8;
  }
  void Free(void* in_p) override {
    if (m_offset.erase(in_p)) in_p = static_cast<ZuUInt8*>(in_p) - 8;
    CountingPluginAlloc::Free(in_p);
  }

 private:
  std::set<void*> m_offset;
};

bool IsAligned(const void* in_p, size_t in_uAlign) { return ((uintptr_t)in_p % in_uAlign) == 0; }

TEST(PluginAlignment, FactoriesAlignOverAlignedObjects) {
  struct Case {
    const char* pszName;
    IZuPlugin* (*pfCreate)(IZuPluginMemAlloc*);
    size_t uAlign;
  };
  const Case cases[] = {
      // The sources' headers and the reverb's define different filters of one name: the sources hold
      // 16-byte filter blocks (noise colours, band limits).
      {"ZevedUvu", CreateZuZevedUvu, 16},
      {"tone generator", ZuCreateToneSource, 16},
      {"matrix reverb", CreateZuMatrixReverbFX, alignof(CZuFDNReverbFX)},
      {"RiriDeve", CreateZuRiriDeveFX, alignof(CZuRiriDeveFX)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pszName);
    PlainBlocksOffBy8 alloc;
    IZuPlugin* p = c.pfCreate(&alloc);
    ASSERT_NE(nullptr, p);
    EXPECT_TRUE(IsAligned(p, c.uAlign)) << p << " alignment " << c.uAlign;
    p->Term(&alloc);
    EXPECT_EQ(0, alloc.m_iLive);
  }
}

// The reverb's tone-control filters live in an array of their own, allocated at Init.
TEST(PluginAlignment, ReverbToneControlsAreAligned) {
  PlainBlocksOffBy8 alloc;
  ZuTest::EffectUnderTest fx(alloc, 118);
  fx.Context().Global().m_uMaxBufferLength = 1024;
  ZuTest::RiriDeveBlock b;
  b.bEnableToneControls = true;
  b.uFilterPos[0] = 1;
  const ZuChannelConfig stereo = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO);
  ASSERT_EQ(ZU_Success, fx.Create(b.Bytes(), ZuTest::EffectFormat(48000, stereo)));
  const ToneControlsState* pTC = static_cast<CZuRiriDeveFX*>(fx.Effect())->ToneControls();
  ASSERT_NE(nullptr, pTC);
  EXPECT_TRUE(IsAligned(pTC, alignof(ToneControlsState)));
  EXPECT_TRUE(IsAligned(pTC->Filter.m_coefs.m_pCoefs, 16));
  fx.Term();
  EXPECT_EQ(0, alloc.m_iLive);
}

}  // namespace
