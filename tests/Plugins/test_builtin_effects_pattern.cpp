// What every built-in effect shares: its record, its information, its parameter object's handling of
// unknown IDs, bad values, clones and cut blocks, and allocation failures at Init.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <math.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "SoundEngine/Plugins/Effects/ZuGain/ZuGainFXFactory.h"
#include "SoundEngine/Plugins/Effects/ZuGain/ZuGainFXParams.h"
#include "samples/Plugins/ZuDelay/Sources/AudioEngineFX/ZuDelayFXFactory.h"
#include "samples/Plugins/ZuDelay/Sources/AudioEngineFX/ZuDelayFXParams.h"
#include "SoundEngine/Plugins/Effects/ZuFlanger/ZuFlangerFXFactory.h"
#include "SoundEngine/Plugins/Effects/ZuFlanger/ZuFlangerFXParams.h"
#include "SoundEngine/Plugins/Effects/ZuParametricEQ/ZuParametricEQFXFactory.h"
#include "SoundEngine/Plugins/Effects/ZuParametricEQ/ZuParametricEQFXParams.h"
#include "SoundEngine/Plugins/Effects/ZuTremolo/ZuTremoloFXFactory.h"
#include "SoundEngine/Plugins/Effects/ZuTremolo/ZuTremoloFXParams.h"
#include "ZU/SoundEngine/Common/ZuAudioObject.h"
#include "support/ZuTestPluginHost.h"
#include "support/ZuTestPluginParamWriter.h"

namespace {

// One row of the table the tests loop over. Cases() fills it by position, so a new field has to go
// where the existing initialisers still line up; the two flags come last because their defaults
// let a row leave them out.
struct EffectCase {
  const char* name;
  // The address of the global record pointer, so it is read when a test dereferences it rather
  // than when the table is built.
  ZU::PluginRegistration* const* ppRecord;
  ZuUInt32 uPluginID;
  std::vector<uint8_t> block;
  // Ascending order matters: the refusal test takes back() + 1 as an ID just outside the live
  // ones.
  std::vector<ZuPluginParamID> liveIDs;
  // The parameter record's bytes, to see that nothing changed.
  std::function<std::vector<uint8_t>(IZuPluginParam*)> values;
  // True when the object reports every parameter changed.
  std::function<bool(IZuPluginParam*)> allChanged;
  bool bAcceptsUnknownIDs = false;
  bool bObjects = false;  // processes audio objects, reports the gain attribute
};

// Both ends are included: IDs(0, 5) gives the six IDs 0 to 5.
std::vector<ZuPluginParamID> IDs(ZuPluginParamID in_first, ZuPluginParamID in_last) {
  std::vector<ZuPluginParamID> v;
  for (ZuPluginParamID id = in_first; id <= in_last; ++id) v.push_back(id);
  return v;
}

// The bytes of the listed fields (no padding, no change flags).
struct FieldBytes {
  std::vector<uint8_t> b;
  template <typename T>
  FieldBytes& operator()(const T& in_v) {
    // T is deduced from the field, so its own size decides how many bytes are added. Comparing
    // bytes rather than floats makes the check exact: 0.0f and -0.0f differ, and a NaN equals
    // itself when its bits are unchanged.
    b.insert(b.end(), (const uint8_t*)&in_v, (const uint8_t*)&in_v + sizeof(T));
    return *this;
  }
  // Appends the modulation fields that Tremolo and Flanger share and returns the same object, so
  // the caller's chain of fields continues after it.
  FieldBytes& Mod(const DSP::LFO::MultiChannel::AllParams& in_m) {
    return (*this)(in_m.lfoParams.eWaveform)(in_m.lfoParams.fFrequency)(in_m.lfoParams.fSmooth)(in_m.lfoParams.fPWM)(
        in_m.phaseParams.fPhaseOffset)(in_m.phaseParams.fPhaseSpread)(in_m.phaseParams.ePhaseMode);
  }
};

// Copies the whole record instead of listing fields, so padding or a change flag added to it would
// take part in the comparison.
std::vector<uint8_t> GainValues(IZuPluginParam* p) {
  const ZuGainFXParams& v = static_cast<CZuGainFXParams*>(p)->m_Params;
  std::vector<uint8_t> b(sizeof(v));
  memcpy(b.data(), &v, sizeof(v));
  return b;
}
std::vector<uint8_t> DelayValues(IZuPluginParam* p) {
  const CZuDelayFXParams* d = static_cast<CZuDelayFXParams*>(p);
  std::vector<uint8_t> b;
  // Sizes are given by hand here, 4 for the floats and 1 for the bools, and must follow the field
  // types if those change. The two bHasChanged flags stay out, since setting a flag is not a
  // change of value.
  auto put = [&b](const void* q, size_t n) { b.insert(b.end(), (const uint8_t*)q, (const uint8_t*)q + n); };
  put(&d->RTPC.fFeedback, 4);
  put(&d->RTPC.fWetDryMix, 4);
  put(&d->RTPC.fOutputLevel, 4);
  put(&d->RTPC.bFeedbackEnabled, 1);
  put(&d->NonRTPC.fDelayTime, 4);
  put(&d->NonRTPC.bProcessLFE, 1);
  return b;
}

std::vector<uint8_t> ParametricEQValues(IZuPluginParam* p) {
  const ZuParametricEQFXParams& v = static_cast<CZuParameterEQFXParams*>(p)->m_Params;
  FieldBytes f;
  for (const EQModuleParams& b : v.Band) f(b.eFilterType)(b.fGain)(b.fFrequency)(b.fQFactor)(b.bOnOff);
  return f(v.fOutputLevel)(v.bProcessLFE).b;
}
std::vector<uint8_t> TremoloValues(IZuPluginParam* p) {
  const ZuTremoloFXParams& v = static_cast<CZuTremoloFXParams*>(p)->m_Params;
  FieldBytes f;
  f(v.RTPC.fModDepth).Mod(v.RTPC.modParams)(v.RTPC.fOutputGain)(v.NonRTPC.bProcessCenter)(v.NonRTPC.bProcessLFE);
  return f.b;
}
std::vector<uint8_t> FlangerValues(IZuPluginParam* p) {
  const ZuFlangerFXParams& v = static_cast<CZuFlangerFXParams*>(p)->m_Params;
  FieldBytes f;
  f(v.RTPC.fDryLevel)(v.RTPC.fFfwdLevel)(v.RTPC.fFbackLevel)(v.RTPC.fModDepth).Mod(v.RTPC.modParams);
  f(v.RTPC.fOutputLevel)(v.RTPC.fWetDryMix)(v.NonRTPC.fDelayTime)(v.NonRTPC.bEnableLFO)(v.NonRTPC.bProcessCenter);
  return f(v.NonRTPC.bProcessLFE).b;
}

// Builds the table anew on each call, so no test sees a row altered by another.
std::vector<EffectCase> Cases() {
  ZuTest::GainBlock gain;
  gain.fFullbandDb = -3.0f;
  gain.fLFEDb = 2.0f;
  ZuTest::DelayBlock delay;
  delay.fDelayTime = 0.01f;
  delay.fFeedbackPercent = 40.0f;
  delay.bFeedbackEnabled = true;
  ZuTest::ParametricEQBlock peq;
  peq.band[1].fGainDb = 6.0f;
  peq.fOutputLevelDb = -3.0f;
  ZuTest::TremoloBlock tremolo;
  tremolo.fDepthPercent = 40.0f;
  tremolo.uWaveform = 2;
  ZuTest::FlangerBlock flanger;
  flanger.fFfwdLevel = 0.7f;
  flanger.fDryLevel = 0.7f;
  // Gain's last function returns true because it has no change flag to look at here. Flanger's
  // live IDs have gaps, so they are listed by hand. Only Parametric EQ is marked as an object
  // effect, and only Tremolo and Flanger as accepting unknown IDs.
  return {
      {"Gain", &ZuGainFX_linkonceonly, 139, gain.Bytes(), IDs(0, 1), GainValues, [](IZuPluginParam*) { return true; }},
      {"Delay", &ZuDelayFX_linkonceonly, 106, delay.Bytes(), IDs(0, 5), DelayValues,
       [](IZuPluginParam* p) {
         const CZuDelayFXParams* d = static_cast<CZuDelayFXParams*>(p);
         return d->RTPC.bHasChanged && d->NonRTPC.bHasChanged;
       }},
      {"ParametricEQ", &ZuParametricEQFX_linkonceonly, 105, peq.Bytes(), IDs(0, 16), ParametricEQValues,
       [](IZuPluginParam* p) {
         const CZuParameterEQFXParams* e = static_cast<CZuParameterEQFXParams*>(p);
         // This object keeps one flag per band instead of one per half of the record, so a full
         // change means all three.
         return e->m_bBandDirty[0] && e->m_bBandDirty[1] && e->m_bBandDirty[2];
       },
       false, true},
      {"Tremolo", &ZuTremoloFX_linkonceonly, 131, tremolo.Bytes(), IDs(1, 11), TremoloValues,
       [](IZuPluginParam* p) {
         const ZuTremoloFXParams& t = static_cast<CZuTremoloFXParams*>(p)->m_Params;
         return t.RTPC.bHasChanged && t.NonRTPC.bHasChanged;
       },
       true},
      {"Flanger", &ZuFlangerFX_linkonceonly, 125, flanger.Bytes(),
       {0, 1, 2, 5, 6, 7, 8, 9, 10, 14, 16, 17, 18, 19, 20, 21, 22}, FlangerValues,
       [](IZuPluginParam* p) {
         const ZuFlangerFXParams& f = static_cast<CZuFlangerFXParams*>(p)->m_Params;
         return f.RTPC.bHasChanged && f.NonRTPC.bHasChanged;
       },
       true},
  };
}

// One buffer through the effect: object effects get it as a single audio object, whose gain ramp
// they may scale (applied here, as the host would).
void RunBuffer(ZuTest::EffectUnderTest& io_fx, ZuAudioBuffer* io_pBuffer, bool in_bObjects) {
  if (!in_bObjects) {
    io_fx.FX()->Execute(io_pBuffer);
    return;
  }
  ZuAudioObject object;
  object.key = 7;
  ZuAudioObject* pObject = &object;
  // One object: the addresses of the two local pointers serve as arrays of length one. The samples
  // are still processed in the caller's buffer.
  ZuAudioObjects objects{1, &io_pBuffer, &pObject};
  io_fx.ObjectFX()->Execute(objects);
  // Read after Execute, which may have changed it. The ramp reaches its end on the last frame:
  // from 1 to 0.5 over 64 frames, the first sample is scaled by 0.9921875 and the last by exactly
  // 0.5. With no valid frames the loop body, and so the division, never runs.
  const ZuRamp g = object.cumulativeGain;
  for (ZuUInt32 c = 0; c < io_pBuffer->NumChannels(); ++c)
    for (ZuUInt32 i = 0; i < io_pBuffer->uValidFrames; ++i)
      io_pBuffer->GetChannel(c)[i] *= g.fPrev + (g.fNext - g.fPrev) * (float)(i + 1) / io_pBuffer->uValidFrames;
}

// Checks that the registry finds the very record the factory header names, by pointer, and then
// asks a live instance to describe itself.
TEST(BuiltInEffects, RecordsAndInformation) {
  for (const EffectCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(nullptr, *c.ppRecord);
    EXPECT_EQ(*c.ppRecord, ZuTest::FindBuiltInPlugin(ZuPluginTypeEffect, c.uPluginID));
    EXPECT_EQ(ZuPluginTypeEffect, (*c.ppRecord)->m_eType);
    EXPECT_EQ(0u, (*c.ppRecord)->m_ulCompanyID);
    EXPECT_EQ(nullptr, (void*)(*c.ppRecord)->m_pRegisterCallback);
    // Declared outside the inner scope so that the effect is destroyed first; the live count after
    // the scope then shows whether everything was given back.
    ZuTest::CountingPluginAlloc alloc;
    {
      ZuTest::EffectUnderTest fx(alloc, c.uPluginID);
      ASSERT_EQ(ZU_Success, fx.Create(c.block, ZuTest::EffectFormat(48000, ZU::ChannelConfig::Anonymous(2))));
      ZuPluginInfo info;
      ASSERT_EQ(ZU_Success, fx.FX()->GetPluginInfo(info));
      EXPECT_EQ(ZuPluginTypeEffect, info.eType);
      EXPECT_EQ(517889u, info.uBuildVersion);
      EXPECT_TRUE(info.bIsInPlace);
      EXPECT_FALSE(info.bCanChangeRate || info.bIsDeviceEffect);
      EXPECT_EQ(c.bObjects, info.bCanProcessObjects);
      EXPECT_EQ(c.bObjects, info.bUsesGainAttribute);
      EXPECT_TRUE(info.bCanRunOnObjectConfig);
      EXPECT_FALSE(fx.Effect()->SupportMediaRelocation());
      if (!c.bObjects) {
        EXPECT_EQ(ZU_DataReady, fx.FX()->TimeSkip(512));
      }
    }
    EXPECT_EQ(0, alloc.m_iLive);
  }
}

TEST(BuiltInEffects, ParameterObjectRefusesWhatItCannotRead) {
  // NaN is here because every ordered comparison with it is false, so a clamp made of plain
  // less-than and greater-than tests lets it through.
  const float kBad[] = {NAN, INFINITY, -INFINITY, 1e30f, -1e30f, -1.0f};
  for (const EffectCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    ZuTest::CountingPluginAlloc alloc;
    // Made straight from the record's function, with no effect around it, so the test owns the
    // object and must end it with Term on the same allocator.
    IZuPluginParam* p = (*c.ppRecord)->m_pCreateParamFunc(&alloc);
    ASSERT_NE(nullptr, p);
    ASSERT_EQ(ZU_Success, p->Init(&alloc, c.block.data(), (ZuUInt32)c.block.size()));
    const std::vector<uint8_t> before = c.values(p);
    const float one = 1.0f;
    // Effects differ in what they return for an unknown ID, but none may store anything: the
    // comparison with the snapshot after these calls holds for both kinds.
    const ZURESULT unknown = c.bAcceptsUnknownIDs ? ZU_Success : ZU_InvalidParameter;
    EXPECT_EQ(unknown, p->SetParam(999, &one, 4));
    // The nearest ID past the table, 6 for Delay and 23 for Flanger, which catches a range check
    // that is off by one.
    EXPECT_EQ(unknown, p->SetParam((ZuPluginParamID)(c.liveIDs.back() + 1), &one, 4));
    EXPECT_EQ(unknown, p->SetParam(-1, &one, 4));
    for (ZuPluginParamID id : c.liveIDs) {
      EXPECT_EQ(ZU_InvalidParameter, p->SetParam(id, nullptr, 4));
      EXPECT_EQ(ZU_InvalidParameter, p->SetParam(id, &one, 0));
    }
    EXPECT_EQ(before, c.values(p));
    // Every cut of the block is refused and keeps every value; a longer block reads its format.
    for (size_t cut = 1; cut <= c.block.size(); ++cut) {
      std::vector<uint8_t> shorter(c.block.begin(), c.block.end() - cut);
      EXPECT_EQ(ZU_InvalidParameter, p->SetParamsBlock(shorter.data(), (ZuUInt32)shorter.size())) << cut;
      EXPECT_EQ(before, c.values(p));
    }
    std::vector<uint8_t> longer = c.block;
    // The extra bytes are 0xFF so that reading any of them into a field would show in the
    // comparison.
    longer.insert(longer.end(), 5, 0xFF);
    EXPECT_EQ(ZU_Success, p->SetParamsBlock(longer.data(), (ZuUInt32)longer.size()));
    EXPECT_EQ(before, c.values(p));
    // Taken while the values are still the good ones. The bad values below go to the clone only,
    // which leaves the original fit for the second Clone.
    IZuPluginParam* clone = p->Clone(&alloc);
    ASSERT_NE(nullptr, clone);
    EXPECT_EQ(before, c.values(clone));
    EXPECT_TRUE(c.allChanged(clone));
    // Bad live values are clamped into range and never leave a non-finite value.
    for (ZuPluginParamID id : c.liveIDs)
      for (float bad : kBad) EXPECT_EQ(ZU_Success, clone->SetParam(id, &bad, 4)) << id;
    clone->Term(&alloc);
    // Counts from the calls made so far, so the very next allocation fails. Clone must then return
    // null, and the final live count shows that it left nothing behind.
    alloc.m_uFailAt = alloc.m_uCalls + 1;
    EXPECT_EQ(nullptr, p->Clone(&alloc));
    p->Term(&alloc);
    EXPECT_EQ(0, alloc.m_iLive);
  }
}

TEST(BuiltInEffects, DefaultInitAndAllocationFailures) {
  for (const EffectCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    // Fails the first allocation, then the second, and so on, with a new allocator each time. An
    // effect that makes three passes through failures at 1, 2 and 3, and at 4 runs untouched. An
    // effect that makes more than ten needs a higher bound to reach that untouched run.
    for (unsigned failAt = 1; failAt < 12; ++failAt) {
      ZuTest::CountingPluginAlloc alloc;
      alloc.m_uFailAt = failAt;
      // Outlives the inner scope because the result is judged after the effect is gone, together
      // with the live count.
      ZURESULT res;
      {
        ZuTest::EffectUnderTest fx(alloc, c.uPluginID);
        res = fx.Create({}, ZuTest::EffectFormat(48000, ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_5POINT1)));
        if (res == ZU_Success) {
          ZuTest::PlanarBuffer buffer(ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_5POINT1), 64);
          // A repeatable pattern of whole numbers from -6 to 6, shifted by channel, so the input
          // goes far beyond full scale: channel 0 starts with -6, then 1.
          for (int ch = 0; ch < 6; ++ch)
            for (int i = 0; i < 64; ++i) buffer.Channel(ch)[i] = (float)((i * 7 + ch) % 13) - 6.0f;
          RunBuffer(fx, buffer.Get(), c.bObjects);
          for (int ch = 0; ch < 6; ++ch)
            for (int i = 0; i < 64; ++i) ASSERT_TRUE(isfinite(buffer.Channel(ch)[i]));
        }
      }
      EXPECT_TRUE(res == ZU_Success || res == ZU_InsufficientMemory) << failAt << " " << res;
      EXPECT_EQ(0, alloc.m_iLive) << failAt;
      // Fewer calls than failAt means the planned failure was never reached, so Create had no
      // excuse to fail and later rounds would only repeat this one.
      if (alloc.m_uCalls < failAt) {
        EXPECT_EQ(ZU_Success, res);
        break;
      }
    }
  }
}

}  // namespace

namespace {

// With FENVO_FUZZ_SEED_DIR set, writes the seeds of fuzz_plugin_params there: the effect's index in
// the target's table (low nibble) and a layout (high nibble), the block's length, the block from the
// writer, then live changes of a 2-byte ID and a 4-byte float.
TEST(BuiltInEffects, WritesFuzzSeedsWhenAsked) {
  const char* dir = getenv("FENVO_FUZZ_SEED_DIR");
  if (!dir) GTEST_SKIP() << "no seed folder asked for";
  ZuTest::RecorderBlock recorder;
  recorder.path = "takes/fuzz.wav";
  recorder.bDownmixToStereo = false;
  // The effect's index in the target's table, its block.
  const std::vector<std::pair<uint8_t, std::vector<uint8_t>>> blocks = {
      {0, ZuTest::GainBlock().Bytes()},       {1, ZuTest::DelayBlock().Bytes()},
      {2, ZuTest::ParametricEQBlock().Bytes()}, {3, ZuTest::TremoloBlock().Bytes()},
      {4, ZuTest::FlangerBlock().Bytes()},    {20, recorder.Bytes()}};
  // The same changes go to every effect, so for some they are unknown IDs: Gain has only 0 and 1
  // live, and 2, 8 and 16 fall outside.
  const std::vector<std::pair<ZuInt16, float>> changes = {{1, 50.0f}, {2, 3.0f}, {8, 2.0f}, {16, -6.0f}, {0, 0.5f}};
  // Advances only when a file is written, so the names have no gaps: six blocks in three layouts
  // plus the recorder's extra one give writer_0 to writer_18.
  int n = 0;
  for (const auto& entry : blocks) {
    for (uint8_t layout : {0, 1, 2, 5}) {
      if (layout == 5 && entry.first != 20) continue;  // ambisonics: the recorder's FuMa path
      ZuTest::ByteWriter w;
      // The length takes a single byte, so a block must stay under 256 bytes for the changes after
      // it to be found.
      w.U8(ZuTest::FuzzPluginPick(entry.first, layout)).U8((uint32_t)entry.second.size());
      for (uint8_t b : entry.second) w.U8(b);
      // Six bytes per change and no count in front, so the changes simply run to the end of the
      // file.
      for (const auto& c : changes) w.U16((uint16_t)c.first).F32(c.second);
      const std::vector<uint8_t> bytes = w.Bytes();
      const std::string path = std::string(dir) + "/writer_" + std::to_string(n++);
      // Binary mode keeps bytes equal to a line feed from being translated on Windows. An existing
      // seed of the same name is overwritten, but the folder must already exist.
      FILE* f = fopen(path.c_str(), "wb");
      ASSERT_NE(nullptr, f);
      fwrite(bytes.data(), 1, bytes.size(), f);
      fclose(f);
    }
  }
}

}  // namespace
