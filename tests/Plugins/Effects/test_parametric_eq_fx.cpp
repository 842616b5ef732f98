// The Parametric EQ: its coefficient design, the response of the filtered samples against the
// response of its coefficients, one memory set per object channel and the purge rule, the output
// level through the gain attribute or on the samples, and a table that cannot grow.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <complex>
#include <memory>
#include <vector>

#include "SoundEngine/Plugins/Effects/ZuParametricEQ/ZuParametricEQFX.h"
#include "ZU/SoundEngine/Common/ZuAudioObject.h"
#include "support/ZuTestPluginHost.h"
#include "support/ZuTestPluginParamWriter.h"

namespace {

using namespace ZuParametricEQ;

// Object buffers of one length, with keys, handed over together.
class ObjectBus {
 public:
  ObjectBus(ZuUInt32 in_uObjects, ZuChannelConfig in_config, ZuUInt16 in_uFrames) {
    for (ZuUInt32 o = 0; o < in_uObjects; ++o) {
      m_buffers.emplace_back(new ZuTest::PlanarBuffer(in_config, in_uFrames));
      m_objects.emplace_back(new ZuAudioObject());
      m_objects.back()->key = 1000 + o;
    }
  }
  ZuAudioObjects Objects(ZuUInt32 in_uFirst, ZuUInt32 in_uCount) {
    m_pBuffers.clear();
    m_pObjects.clear();
    for (ZuUInt32 o = in_uFirst; o < in_uFirst + in_uCount; ++o) {
      m_pBuffers.push_back(m_buffers[o]->Get());
      m_pObjects.push_back(m_objects[o].get());
    }
    return ZuAudioObjects{in_uCount, m_pBuffers.data(), m_pObjects.data()};
  }
  ZuTest::PlanarBuffer& Buffer(ZuUInt32 in_o) { return *m_buffers[in_o]; }
  ZuAudioObject& Object(ZuUInt32 in_o) { return *m_objects[in_o]; }

 private:
  std::vector<std::unique_ptr<ZuTest::PlanarBuffer>> m_buffers;
  std::vector<std::unique_ptr<ZuAudioObject>> m_objects;
  std::vector<ZuAudioBuffer*> m_pBuffers;
  std::vector<ZuAudioObject*> m_pObjects;
};

class ParametricEQFX : public ::testing::Test {
 protected:
  void Create(const ZuTest::ParametricEQBlock& in_block, ZuChannelConfig in_config) {
    ASSERT_EQ(ZU_Success, m_fx.Create(in_block.Bytes(), ZuTest::EffectFormat(48000, in_config)));
  }
  CZuParametricEQFX* EQ() { return static_cast<CZuParametricEQFX*>(m_fx.ObjectFX()); }
  void Run(ObjectBus& io_bus, ZuUInt32 in_uFirst, ZuUInt32 in_uCount) {
    m_fx.ObjectFX()->Execute(io_bus.Objects(in_uFirst, in_uCount));
  }
  static ZuTest::ParametricEQBlock AllOff() {
    ZuTest::ParametricEQBlock b;
    for (ZuTest::ParametricEQBand& band : b.band) band.bOn = false;
    return b;
  }

  ZuTest::CountingPluginAlloc m_alloc;
  ZuTest::EffectUnderTest m_fx{m_alloc, 105};
};

TEST_F(ParametricEQFX, LowPassDesignAndItsBounds) {
  struct Case {
    uint32_t uType;
    float fFreq, fQ, fGain;
  };
  // At 48 kHz a low-pass at 1 kHz, whatever its Q and gain; types 7 and above are low-passes too.
  const Case cases[] = {{0, 1000.f, 5.f, 0.f}, {0, 1000.f, 0.1f, 12.f}, {7, 1000.f, 5.f, 0.f}, {0xFFFFFFFFu, 1000.f, 2.f, -5.f}};
  for (const Case& c : cases) {
    ZuTest::ParametricEQBlock b;
    b.band[0] = {c.uType, c.fGain, c.fFreq, c.fQ, true};
    ZuTest::CountingPluginAlloc alloc;
    ZuTest::EffectUnderTest fx(alloc, 105);
    ASSERT_EQ(ZU_Success, fx.Create(b.Bytes(), ZuTest::EffectFormat(48000, ZU::ChannelConfig::Anonymous(1))));
    CZuParametricEQFX* eq = static_cast<CZuParametricEQFX*>(fx.ObjectFX());
    eq->ComputeBiquadCoefs(BAND1, &static_cast<CZuParameterEQFXParams*>(fx.Params())->m_Params.Band[0]);
    const ZU::ZuBiquadCoefficients& k = eq->Coefficients(0);
    EXPECT_NEAR(0.003916, k.fB0, 1e-6) << c.uType;
    EXPECT_NEAR(0.007832, k.fB1, 1e-6);
    EXPECT_NEAR(0.003916, k.fB2, 1e-6);
    EXPECT_NEAR(-1.815341, k.fA1, 1e-6);
    EXPECT_NEAR(0.831006, k.fA2, 1e-6);
  }
  // Above 0.45 fs the design runs at 0.45 fs; below 1 Hz, at 1 Hz; Q and gain are bounded (NaN at
  // the lower bound) so that nothing divides by zero.
  const EQModuleParams at = {ZUFILTERTYPE_PEAKINGEQ, 6.f, 21600.f, 2.f, true};
  const EQModuleParams bad[] = {
      {ZUFILTERTYPE_PEAKINGEQ, 6.f, 30000.f, 2.f, true}, {ZUFILTERTYPE_PEAKINGEQ, -2000.f, 1000.f, 0.f, true},
      {ZUFILTERTYPE_LOWPASS, 0.f, 0.f, 1.f, true},      {ZUFILTERTYPE_HIPASS, NAN, -5.f, NAN, true},
      {ZUFILTERTYPE_LOWSHELF, 1e30f, NAN, 1.f, true},  {ZUFILTERTYPE_BANDPASS, 0.f, 500.f, -3.f, true},
  };
  Create(ZuTest::ParametricEQBlock(), ZU::ChannelConfig::Anonymous(1));
  EQ()->ComputeBiquadCoefs(BAND2, &at);
  const ZU::ZuBiquadCoefficients want = EQ()->Coefficients(1);
  EQ()->ComputeBiquadCoefs(BAND2, &bad[0]);
  EXPECT_EQ(0, memcmp(&want, &EQ()->Coefficients(1), sizeof(want)));
  for (const EQModuleParams& p : bad) {
    EQ()->ComputeBiquadCoefs(BAND3, &p);
    const ZU::ZuBiquadCoefficients& k = EQ()->Coefficients(2);
    for (float v : {k.fB0, k.fB1, k.fB2, k.fA1, k.fA2}) EXPECT_TRUE(isfinite(v)) << p.eFilterType;
  }
}

TEST_F(ParametricEQFX, ShelvesAndPeakAtZeroGainAreFlat) {
  for (ZuFilterType t : {ZUFILTERTYPE_LOWSHELF, ZUFILTERTYPE_HISHELF, ZUFILTERTYPE_PEAKINGEQ}) {
    Create(ZuTest::ParametricEQBlock(), ZU::ChannelConfig::Anonymous(1));
    const EQModuleParams p = {t, 0.f, 3000.f, 1.5f, true};
    EQ()->ComputeBiquadCoefs(BAND1, &p);
    const ZU::ZuBiquadCoefficients& k = EQ()->Coefficients(0);
    EXPECT_NEAR(k.fB1, k.fA1, 1e-6) << t;
    EXPECT_NEAR(k.fB2, k.fA2, 1e-6) << t;
    EXPECT_NEAR(1.0, k.fB0, 1e-6) << t;
    m_fx.Term();
  }
}

std::complex<double> Response(const ZU::ZuBiquadCoefficients& k, double w) {
  const std::complex<double> z1 = std::polar(1.0, -w), z2 = std::polar(1.0, -2 * w);
  return ((double)k.fB0 + (double)k.fB1 * z1 + (double)k.fB2 * z2) / (1.0 + (double)k.fA1 * z1 + (double)k.fA2 * z2);
}

// Three bands from an impulse: the spectrum of what the mixer service filtered against the product
// of the three coefficient responses, within 0.1 dB, on every channel of 64 two-channel objects.
TEST_F(ParametricEQFX, ImpulseResponseOfEveryObjectChannelMatchesTheCoefficients) {
  ZuTest::ParametricEQBlock b;
  b.band[0] = {4, 6.f, 200.f, 1.f, true};
  b.band[1] = {6, -9.f, 2500.f, 3.f, true};
  b.band[2] = {1, 0.f, 80.f, 1.f, true};
  const ZuChannelConfig st = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO);
  Create(b, ZU::ChannelConfig::Make(0, ZU_ChannelConfigType_Objects, 0));
  const int kN = 4096, kBlock = 512, kObjects = 64;
  ObjectBus bus(kObjects, st, kBlock);
  std::vector<std::vector<float>> h(kObjects * 2, std::vector<float>(kN));
  for (int start = 0; start < kN; start += kBlock) {
    for (int o = 0; o < kObjects; ++o)
      for (int c = 0; c < 2; ++c)
        for (int i = 0; i < kBlock; ++i) bus.Buffer(o).Channel(c)[i] = start == 0 && i == 0 ? 1.0f + 0.01f * (o * 2 + c) : 0.0f;
    Run(bus, 0, kObjects);
    for (int o = 0; o < kObjects; ++o)
      for (int c = 0; c < 2; ++c)
        std::copy(bus.Buffer(o).Channel(c), bus.Buffer(o).Channel(c) + kBlock, h[o * 2 + c].begin() + start);
  }
  EXPECT_EQ(128u, EQ()->MemoryTable().uNumUsedEntries);
  for (int ch = 0; ch < kObjects * 2; ch += 9) {
    for (double f : {50.0, 200.0, 1000.0, 2500.0, 6000.0, 15000.0}) {
      const double w = 2 * M_PI * f / 48000.0;
      std::complex<double> got = 0;
      for (int n = 0; n < kN; ++n) got += (double)h[ch][n] * std::polar(1.0, -w * n);
      std::complex<double> want = 1.0 + 0.01 * ch;
      for (int band = 0; band < 3; ++band) want *= Response(EQ()->Coefficients(band), w);
      EXPECT_NEAR(20 * log10(std::abs(want)), 20 * log10(std::abs(got)), 0.1) << ch << " " << f;
    }
  }
}

// One object filtered alone and the same object among others give the same samples; an object that
// stops appearing keeps its memories until fewer than seven eighths of the table are processed.
TEST_F(ParametricEQFX, MemoriesPerObjectChannelAndThePurgeRule) {
  ZuTest::ParametricEQBlock b;
  b.band[1].fGainDb = 12.0f;
  Create(b, ZU::ChannelConfig::Make(0, ZU_ChannelConfigType_Objects, 0));
  const ZuChannelConfig mono = ZU::ChannelConfig::Anonymous(1);
  ObjectBus bus(16, mono, 64);
  auto fill = [&](ZuUInt32 o, int r) {
    for (int i = 0; i < 64; ++i) bus.Buffer(o).Channel(0)[i] = sinf(0.3f * (float)(i + 64 * r) + (float)o);
  };
  for (int o = 0; o < 16; ++o) fill(o, 0);
  Run(bus, 0, 16);
  EXPECT_EQ(16u, EQ()->MemoryTable().uNumUsedEntries);
  // 15 of 16 processed: 15 >= 16 x 7 / 8 = 14, nothing forgotten.
  for (int o = 0; o < 16; ++o) fill(o, 1);
  Run(bus, 0, 15);
  EXPECT_EQ(16u, EQ()->MemoryTable().uNumUsedEntries);
  // 8 of 16: the 8 unused go.
  for (int o = 0; o < 16; ++o) fill(o, 2);
  Run(bus, 0, 8);
  EXPECT_EQ(8u, EQ()->MemoryTable().uNumUsedEntries);

  // The same signal through a fresh instance, object 3 alone, matches object 3 of the bus.
  ZuTest::CountingPluginAlloc alloc;
  ZuTest::EffectUnderTest solo(alloc, 105);
  ASSERT_EQ(ZU_Success, solo.Create(b.Bytes(), ZuTest::EffectFormat(48000, ZU::ChannelConfig::Make(0, ZU_ChannelConfigType_Objects, 0))));
  ObjectBus one(1, mono, 64);
  one.Object(0).key = bus.Object(3).key;
  for (int r = 0; r < 4; ++r) {
    for (int i = 0; i < 64; ++i) one.Buffer(0).Channel(0)[i] = sinf(0.3f * (float)(i + 64 * r) + 3.0f);
    solo.ObjectFX()->Execute(one.Objects(0, 1));
  }
  fill(3, 3);
  Run(bus, 3, 1);
  for (int i = 0; i < 64; ++i) ASSERT_FLOAT_EQ(one.Buffer(0).Channel(0)[i], bus.Buffer(3).Channel(0)[i]) << i;
}

TEST_F(ParametricEQFX, EveryBandOffFiltersAndPadsNothing) {
  Create(AllOff(), ZU::ChannelConfig::Anonymous(1));
  ObjectBus bus(1, ZU::ChannelConfig::Anonymous(1), 8);
  for (int i = 0; i < 8; ++i) bus.Buffer(0).Channel(0)[i] = 7.0f;
  bus.Buffer(0)->uValidFrames = 5;
  Run(bus, 0, 1);
  EXPECT_EQ(5, bus.Buffer(0)->uValidFrames);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(7.0f, bus.Buffer(0).Channel(0)[i]);
  EXPECT_EQ(0u, EQ()->MemoryTable().uNumUsedEntries);
}

TEST_F(ParametricEQFX, OutputLevelOnTheGainAttributeOrOnTheSamples) {
  const ZuChannelConfig c51 = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_5POINT1);
  {
    Create(AllOff(), c51);
    ASSERT_EQ(ZU_Success, m_fx.SetFloat(15, -6.0f));
    ObjectBus bus(1, c51, 4);
    for (int c = 0; c < 6; ++c)
      for (int i = 0; i < 4; ++i) bus.Buffer(0).Channel(c)[i] = 1.0f;
    Run(bus, 0, 1);
    EXPECT_FLOAT_EQ(1.0f, bus.Object(0).cumulativeGain.fPrev);
    EXPECT_NEAR(0.501187f, bus.Object(0).cumulativeGain.fNext, 1e-5);
    for (int c = 0; c < 6; ++c)
      for (int i = 0; i < 4; ++i) EXPECT_EQ(1.0f, bus.Buffer(0).Channel(c)[i]);
    m_fx.Term();
  }
  // Without the LFE: frames 0..3 of the full-band channels at 1, 0.8753, 0.7506, 0.6259; the LFE is
  // neither filtered nor scaled; the next buffer starts at the new level.
  ZuTest::ParametricEQBlock b;
  b.bProcessLFE = false;
  b.band[0].fGainDb = 12.0f;
  Create(b, c51);
  ASSERT_EQ(ZU_Success, m_fx.SetFloat(15, -6.0f));
  ObjectBus bus(1, c51, 4);
  for (int c = 0; c < 6; ++c)
    for (int i = 0; i < 4; ++i) bus.Buffer(0).Channel(c)[i] = i == 0 ? 1.0f : 0.0f;
  ZuTest::CountingPluginAlloc alloc;
  ZuTest::EffectUnderTest ref(alloc, 105);
  ASSERT_EQ(ZU_Success, ref.Create(b.Bytes(), ZuTest::EffectFormat(48000, c51)));
  ObjectBus refBus(1, c51, 4);
  for (int c = 0; c < 6; ++c)
    for (int i = 0; i < 4; ++i) refBus.Buffer(0).Channel(c)[i] = i == 0 ? 1.0f : 0.0f;
  ref.ObjectFX()->Execute(refBus.Objects(0, 1));
  Run(bus, 0, 1);
  const float ramp[] = {1.0f, 0.8753f, 0.7506f, 0.6259f};
  for (int c = 0; c < 5; ++c)
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(refBus.Buffer(0).Channel(c)[i] * ramp[i], bus.Buffer(0).Channel(c)[i], 1e-4);
  EXPECT_EQ(1.0f, bus.Buffer(0).Channel(5)[0]);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(0.0f, bus.Buffer(0).Channel(5)[i]);
  EXPECT_EQ(ZuRamp().fNext, bus.Object(0).cumulativeGain.fNext);
  EXPECT_EQ(5u, EQ()->MemoryTable().uNumUsedEntries);
}

// A table that cannot grow: that buffer is not filtered, the zero padding and the level still apply,
// and the next buffer tries again.
TEST_F(ParametricEQFX, FailedAddFiltersNothingThatBuffer) {
  ZuTest::ParametricEQBlock b;
  b.band[1].fGainDb = 12.0f;
  b.bProcessLFE = false;
  b.fOutputLevelDb = 0.0f;
  Create(b, ZU::ChannelConfig::Make(0, ZU_ChannelConfigType_Objects, 0));
  ObjectBus bus(40, ZU::ChannelConfig::Anonymous(1), 16);
  for (int o = 0; o < 40; ++o)
    for (int i = 0; i < 16; ++i) bus.Buffer(o).Channel(0)[i] = 0.5f;
  bus.Buffer(0)->uValidFrames = 10;
  m_alloc.m_uFailAt = m_alloc.m_uCalls + 1;
  m_alloc.m_bFailAfter = true;
  Run(bus, 0, 40);
  EXPECT_EQ(16, bus.Buffer(0)->uValidFrames);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(i < 10 ? 0.5f : 0.0f, bus.Buffer(0).Channel(0)[i]);
  m_alloc.m_uFailAt = 0;
  Run(bus, 0, 40);
  EXPECT_EQ(40u, EQ()->MemoryTable().uNumUsedEntries);
  EXPECT_NE(0.5f, bus.Buffer(39).Channel(0)[3]);
}

// A bus of many objects is filtered in batches: no stack grows with the count.
TEST_F(ParametricEQFX, ABigObjectBusIsFilteredInBatches) {
  Create(ZuTest::ParametricEQBlock(), ZU::ChannelConfig::Make(0, ZU_ChannelConfigType_Objects, 0));
  ASSERT_EQ(ZU_Success, m_fx.SetFloat(1, 12.0f));
  const ZuChannelConfig c71 = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_7POINT1);
  ObjectBus bus(300, c71, 32);
  for (int o = 0; o < 300; ++o)
    for (int c = 0; c < 8; ++c) bus.Buffer(o).Channel(c)[0] = 1.0f;
  Run(bus, 0, 300);
  EXPECT_EQ(2400u, EQ()->MemoryTable().uNumUsedEntries);
  for (int o = 0; o < 300; o += 37) EXPECT_EQ(bus.Buffer(0).Channel(0)[5], bus.Buffer(o).Channel(7)[5]) << o;
}

TEST_F(ParametricEQFX, LiveValues) {
  Create(ZuTest::ParametricEQBlock(), ZU::ChannelConfig::Anonymous(1));
  CZuParameterEQFXParams* p = static_cast<CZuParameterEQFXParams*>(m_fx.Params());
  ObjectBus bus(1, ZU::ChannelConfig::Anonymous(1), 4);
  Run(bus, 0, 1);
  EXPECT_FALSE(p->m_bBandDirty[0] || p->m_bBandDirty[1] || p->m_bBandDirty[2]);
  EXPECT_EQ(ZU_Success, m_fx.SetFloat(1, 30.0f));
  EXPECT_EQ(24.0f, p->m_Params.Band[0].fGain);
  EXPECT_TRUE(p->m_bBandDirty[0]);
  EXPECT_EQ(ZU_Success, m_fx.SetFloat(10, 3.9f));
  EXPECT_EQ(ZUFILTERTYPE_NOTCH, p->m_Params.Band[2].eFilterType);
  EXPECT_EQ(ZU_Success, m_fx.SetFloat(10, -3.0f));
  EXPECT_EQ(ZUFILTERTYPE_LOWPASS, p->m_Params.Band[2].eFilterType);
  // A game parameter of 1.0f switches a band and the LFE choice (a float's first byte is 0).
  p->m_Params.Band[1].bOnOff = false;
  p->m_Params.bProcessLFE = false;
  EXPECT_EQ(ZU_Success, m_fx.SetFloat(9, 1.0f));
  EXPECT_EQ(ZU_Success, m_fx.SetFloat(16, 1.0f));
  EXPECT_TRUE(p->m_Params.Band[1].bOnOff);
  EXPECT_TRUE(p->m_Params.bProcessLFE);
  EXPECT_EQ(ZU_InvalidParameter, m_fx.SetFloat(17, 1.0f));
}


// Channels filtered two at a time through every band in one pass give the bits of the mixer
// service's filters run band by band, with their memories carried from buffer to buffer: for each
// set of bands switched on, objects of one to three channels and lengths around the whole steps
// of four (and a buffer of values small enough that the memories are forgotten).
TEST(ParametricEQFXBits, EveryChannelAsTheMixerServiceBandByBand) {
  ZU::IZuPluginServiceMixer* mixer = ZU::GetPluginServiceMixer();
  ASSERT_NE(nullptr, mixer);
  const ZuUInt16 lengths[] = {1, 2, 3, 5, 9, 10, 11, 13, 14, 64, 509, 512};
  const ZuUInt32 channelCounts[] = {1, 2, 3};
  uint32_t seed = 12345;
  auto next = [&seed]() {
    seed = seed * 1664525u + 1013904223u;
    return (float)(seed >> 8) / 8388608.0f - 1.0f;
  };
  for (ZuUInt32 onMask = 1; onMask < 8; ++onMask) {
    for (ZuUInt32 uChannels : channelCounts) {
      for (ZuUInt16 n : lengths) {
        ZuTest::ParametricEQBlock b;
        b.band[0] = {4, 6.f, 120.f, 0.7f, (onMask & 1u) != 0};
        b.band[1] = {6, -9.f, 2500.f, 3.f, (onMask & 2u) != 0};
        b.band[2] = {5, 3.f, 8000.f, 1.f, (onMask & 4u) != 0};
        ZuTest::CountingPluginAlloc alloc;
        ZuTest::EffectUnderTest fx(alloc, 105);
        const ZuChannelConfig config = ZU::ChannelConfig::Anonymous(uChannels);
        ASSERT_EQ(ZU_Success,
                  fx.Create(b.Bytes(), ZuTest::EffectFormat(48000, ZU::ChannelConfig::Make(0, ZU_ChannelConfigType_Objects, 0))));
        CZuParametricEQFX* eq = static_cast<CZuParametricEQFX*>(fx.ObjectFX());
        const ZuUInt32 kObjects = 2;
        ObjectBus bus(kObjects, config, n);
        std::vector<std::vector<float>> want(kObjects * uChannels, std::vector<float>(n));
        std::vector<ZU::ZuBiquadMemories> mems(kObjects * uChannels * 3, ZU::ZuBiquadMemories{});
        for (int buffer = 0; buffer < 4; ++buffer) {
          const float scale = buffer == 2 ? 1e-34f : 1.0f;
          for (ZuUInt32 o = 0; o < kObjects; ++o)
            for (ZuUInt32 c = 0; c < uChannels; ++c)
              for (ZuUInt16 i = 0; i < n; ++i)
                want[o * uChannels + c][i] = bus.Buffer(o).Channel(c)[i] = next() * scale;
          fx.ObjectFX()->Execute(bus.Objects(0, kObjects));
          for (ZuUInt32 band = 0; band < 3; ++band) {
            if (!(onMask & (1u << band))) continue;
            std::vector<ZuReal32*> planes;
            std::vector<ZU::ZuBiquadCoefficients*> coefs;
            std::vector<ZU::ZuBiquadMemories*> m;
            ZU::ZuBiquadCoefficients k = eq->Coefficients(band);
            for (ZuUInt32 ch = 0; ch < kObjects * uChannels; ++ch) {
              planes.push_back(want[ch].data());
              coefs.push_back(&k);
              m.push_back(&mems[ch * 3 + band]);
            }
            ZuUInt32 frames = n;
            mixer->ProcessInterpBiquadFilter(planes.data(), planes.data(), coefs.data(), m.data(), &frames, 1,
                                             (ZuUInt32)planes.size());
          }
          for (ZuUInt32 o = 0; o < kObjects; ++o)
            for (ZuUInt32 c = 0; c < uChannels; ++c)
              ASSERT_EQ(0, memcmp(want[o * uChannels + c].data(), bus.Buffer(o).Channel(c), n * sizeof(float)))
                  << "bands " << onMask << " channels " << uChannels << " frames " << n << " buffer " << buffer
                  << " object " << o << " channel " << c;
        }
      }
    }
  }
}

}  // namespace
