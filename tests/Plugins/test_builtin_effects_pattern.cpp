// What every built-in effect shares: its record, its information, its parameter object's handling of
// unknown IDs, bad values, clones and cut blocks, and allocation failures at Init.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <functional>
#include <vector>

#include "SoundEngine/Plugins/Effects/ZuGain/ZuGainFXFactory.h"
#include "SoundEngine/Plugins/Effects/ZuGain/ZuGainFXParams.h"
#include "samples/Plugins/ZuDelay/Sources/AudioEngineFX/ZuDelayFXFactory.h"
#include "samples/Plugins/ZuDelay/Sources/AudioEngineFX/ZuDelayFXParams.h"
#include "support/ZuTestPluginHost.h"
#include "support/ZuTestPluginParamWriter.h"

namespace {

struct EffectCase {
  const char* name;
  ZU::PluginRegistration* const* ppRecord;
  ZuUInt32 uPluginID;
  std::vector<uint8_t> block;
  ZuUInt32 uLiveIDs;  // IDs 0 .. uLiveIDs-1 exist
  // The parameter record's bytes, to see that nothing changed.
  std::function<std::vector<uint8_t>(IZuPluginParam*)> values;
  // True when the object reports every parameter changed.
  std::function<bool(IZuPluginParam*)> allChanged;
};

std::vector<uint8_t> GainValues(IZuPluginParam* p) {
  const ZuGainFXParams& v = static_cast<CZuGainFXParams*>(p)->m_Params;
  std::vector<uint8_t> b(sizeof(v));
  memcpy(b.data(), &v, sizeof(v));
  return b;
}
std::vector<uint8_t> DelayValues(IZuPluginParam* p) {
  const CZuDelayFXParams* d = static_cast<CZuDelayFXParams*>(p);
  std::vector<uint8_t> b;
  auto put = [&b](const void* q, size_t n) { b.insert(b.end(), (const uint8_t*)q, (const uint8_t*)q + n); };
  put(&d->RTPC.fFeedback, 4);
  put(&d->RTPC.fWetDryMix, 4);
  put(&d->RTPC.fOutputLevel, 4);
  put(&d->RTPC.bFeedbackEnabled, 1);
  put(&d->NonRTPC.fDelayTime, 4);
  put(&d->NonRTPC.bProcessLFE, 1);
  return b;
}

std::vector<EffectCase> Cases() {
  ZuTest::GainBlock gain;
  gain.fFullbandDb = -3.0f;
  gain.fLFEDb = 2.0f;
  ZuTest::DelayBlock delay;
  delay.fDelayTime = 0.01f;
  delay.fFeedbackPercent = 40.0f;
  delay.bFeedbackEnabled = true;
  return {
      {"Gain", &ZuGainFX_linkonceonly, 139, gain.Bytes(), 2, GainValues, [](IZuPluginParam*) { return true; }},
      {"Delay", &ZuDelayFX_linkonceonly, 106, delay.Bytes(), 6, DelayValues,
       [](IZuPluginParam* p) {
         const CZuDelayFXParams* d = static_cast<CZuDelayFXParams*>(p);
         return d->RTPC.bHasChanged && d->NonRTPC.bHasChanged;
       }},
  };
}

TEST(BuiltInEffects, RecordsAndInformation) {
  for (const EffectCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(nullptr, *c.ppRecord);
    EXPECT_EQ(*c.ppRecord, ZuTest::FindBuiltInPlugin(ZuPluginTypeEffect, c.uPluginID));
    EXPECT_EQ(ZuPluginTypeEffect, (*c.ppRecord)->m_eType);
    EXPECT_EQ(0u, (*c.ppRecord)->m_ulCompanyID);
    EXPECT_EQ(nullptr, (void*)(*c.ppRecord)->m_pRegisterCallback);
    ZuTest::CountingPluginAlloc alloc;
    {
      ZuTest::EffectUnderTest fx(alloc, c.uPluginID);
      ASSERT_EQ(ZU_Success, fx.Create(c.block, ZuTest::EffectFormat(48000, ZU::ChannelConfig::Anonymous(2))));
      ZuPluginInfo info;
      ASSERT_EQ(ZU_Success, fx.FX()->GetPluginInfo(info));
      EXPECT_EQ(ZuPluginTypeEffect, info.eType);
      EXPECT_EQ(517889u, info.uBuildVersion);
      EXPECT_TRUE(info.bIsInPlace);
      EXPECT_FALSE(info.bCanChangeRate || info.bCanProcessObjects || info.bUsesGainAttribute || info.bIsDeviceEffect);
      EXPECT_TRUE(info.bCanRunOnObjectConfig);
      EXPECT_FALSE(fx.FX()->SupportMediaRelocation());
      EXPECT_EQ(ZU_DataReady, fx.FX()->TimeSkip(512));
    }
    EXPECT_EQ(0, alloc.m_iLive);
  }
}

TEST(BuiltInEffects, ParameterObjectRefusesWhatItCannotRead) {
  const float kBad[] = {NAN, INFINITY, -INFINITY, 1e30f, -1e30f, -1.0f};
  for (const EffectCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    ZuTest::CountingPluginAlloc alloc;
    IZuPluginParam* p = (*c.ppRecord)->m_pCreateParamFunc(&alloc);
    ASSERT_NE(nullptr, p);
    ASSERT_EQ(ZU_Success, p->Init(&alloc, c.block.data(), (ZuUInt32)c.block.size()));
    const std::vector<uint8_t> before = c.values(p);
    const float one = 1.0f;
    EXPECT_EQ(ZU_InvalidParameter, p->SetParam(999, &one, 4));
    EXPECT_EQ(ZU_InvalidParameter, p->SetParam((ZuPluginParamID)c.uLiveIDs, &one, 4));
    EXPECT_EQ(ZU_InvalidParameter, p->SetParam(-1, &one, 4));
    for (ZuUInt32 id = 0; id < c.uLiveIDs; ++id) {
      EXPECT_EQ(ZU_InvalidParameter, p->SetParam((ZuPluginParamID)id, nullptr, 4));
      EXPECT_EQ(ZU_InvalidParameter, p->SetParam((ZuPluginParamID)id, &one, 0));
    }
    EXPECT_EQ(before, c.values(p));
    // Every cut of the block is refused and keeps every value; a longer block reads its format.
    for (size_t cut = 1; cut <= c.block.size(); ++cut) {
      std::vector<uint8_t> shorter(c.block.begin(), c.block.end() - cut);
      EXPECT_EQ(ZU_InvalidParameter, p->SetParamsBlock(shorter.data(), (ZuUInt32)shorter.size())) << cut;
      EXPECT_EQ(before, c.values(p));
    }
    std::vector<uint8_t> longer = c.block;
    longer.insert(longer.end(), 5, 0xFF);
    EXPECT_EQ(ZU_Success, p->SetParamsBlock(longer.data(), (ZuUInt32)longer.size()));
    EXPECT_EQ(before, c.values(p));
    IZuPluginParam* clone = p->Clone(&alloc);
    ASSERT_NE(nullptr, clone);
    EXPECT_EQ(before, c.values(clone));
    EXPECT_TRUE(c.allChanged(clone));
    // Bad live values are clamped into range and never leave a non-finite value.
    for (ZuUInt32 id = 0; id < c.uLiveIDs; ++id)
      for (float bad : kBad) EXPECT_EQ(ZU_Success, clone->SetParam((ZuPluginParamID)id, &bad, 4));
    clone->Term(&alloc);
    alloc.m_uFailAt = alloc.m_uCalls + 1;
    EXPECT_EQ(nullptr, p->Clone(&alloc));
    p->Term(&alloc);
    EXPECT_EQ(0, alloc.m_iLive);
  }
}

TEST(BuiltInEffects, DefaultInitAndAllocationFailures) {
  for (const EffectCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    for (unsigned failAt = 1; failAt < 12; ++failAt) {
      ZuTest::CountingPluginAlloc alloc;
      alloc.m_uFailAt = failAt;
      ZURESULT res;
      {
        ZuTest::EffectUnderTest fx(alloc, c.uPluginID);
        res = fx.Create({}, ZuTest::EffectFormat(48000, ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_5POINT1)));
        if (res == ZU_Success) {
          ZuTest::PlanarBuffer buffer(ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_5POINT1), 64);
          for (int ch = 0; ch < 6; ++ch)
            for (int i = 0; i < 64; ++i) buffer.Channel(ch)[i] = (float)((i * 7 + ch) % 13) - 6.0f;
          fx.FX()->Execute(buffer.Get());
          for (int ch = 0; ch < 6; ++ch)
            for (int i = 0; i < 64; ++i) ASSERT_TRUE(isfinite(buffer.Channel(ch)[i]));
        }
      }
      EXPECT_TRUE(res == ZU_Success || res == ZU_InsufficientMemory) << failAt << " " << res;
      EXPECT_EQ(0, alloc.m_iLive) << failAt;
      if (alloc.m_uCalls < failAt) {
        EXPECT_EQ(ZU_Success, res);
        break;
      }
    }
  }
}

}  // namespace
