// The RMS compressor and expander: parameters, the static curve and the attack and release
// trajectories against a Python model, channel linking, the LFE and object buses.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>

#include <memory>
#include <vector>

#include "SoundEngine/Plugins/Effects/ZuCompressor/ZuCompressorFXFactory.h"
#include "SoundEngine/Plugins/Effects/ZuCompressor/ZuCompressorFXParams.h"
#include "SoundEngine/Plugins/Effects/ZuExpander/ZuExpanderFXFactory.h"
#include "SoundEngine/Plugins/Effects/ZuExpander/ZuExpanderFXParams.h"
#include "SoundEngine/Plugins/Common/ZuPluginParamValue.h"
#include "SoundEngine/Plugins/Effects/Common/ZuRmsDynamics.h"
#include "ZU/SoundEngine/Common/ZuAudioObject.h"
#include "support/ZuTestPluginHost.h"
#include "support/ZuTestPluginParamWriter.h"
#include "support/ZuTestReferenceVectors.h"

namespace {

const ZuUInt32 kRate = 48000;
const ZuUInt32 kCompressorID = 108, kExpanderID = 109;

// One dynamics effect driven on buffers or objects as a bus would.
class Dynamics {
 public:
  Dynamics(ZuUInt32 in_uID, const std::vector<uint8_t>& in_block, ZuChannelConfig in_cfg) {
    const ZU::PluginRegistration* r = ZuTest::FindBuiltInPlugin(ZuPluginTypeEffect, in_uID);
    m_pParams = static_cast<CZuRmsDynamicsFXParams*>(r->m_pCreateParamFunc(&m_alloc));
    m_res = m_pParams ? m_pParams->Init(&m_alloc, in_block.data(), (ZuUInt32)in_block.size()) : ZU_InsufficientMemory;
    if (m_res != ZU_Success) return;
    m_pFX = static_cast<IZuInPlaceObjectPlugin*>(r->m_pCreateFunc(&m_alloc));
    if (!m_pFX) {
      m_res = ZU_InsufficientMemory;
      return;
    }
    ZuAudioFormat f = ZuTest::EffectFormat(kRate, in_cfg);
    // The object path runs over the bus's buffer length: the engine's buffers are the tests' 512 frames.
    m_ctx.Global().m_uMaxBufferLength = 512;
    m_res = m_pFX->Init(&m_alloc, &m_ctx, m_pParams, f);
    if (m_res == ZU_Success) m_res = m_pFX->Reset();
  }
  ~Dynamics() {
    if (m_pFX) m_pFX->Term(&m_alloc);
    if (m_pParams) m_pParams->Term(&m_alloc);
    EXPECT_EQ(0, m_alloc.m_iLive);
  }
  // One buffer that is not an object.
  void Run(ZuAudioBuffer* io_pBuffer) {
    ZuAudioObject obj;
    Run({io_pBuffer}, {&obj});
  }
  void Run(std::vector<ZuAudioBuffer*> in_buffers, std::vector<ZuAudioObject*> in_objects) {
    ZuAudioObjects o{(ZuUInt32)in_buffers.size(), in_buffers.data(), in_objects.data()};
    m_pFX->Execute(o);
  }
  ZURESULT Set(ZuPluginParamID in_id, float in_f) { return m_pParams->SetParam(in_id, &in_f, 4); }

  ZuTest::CountingPluginAlloc m_alloc;
  ZuTest::TestEffectContext m_ctx;
  CZuRmsDynamicsFXParams* m_pParams = nullptr;
  IZuInPlaceObjectPlugin* m_pFX = nullptr;
  ZURESULT m_res = ZU_Fail;
};

ZuTest::RmsDynamicsBlock Block(float in_fThr, float in_fRatio, float in_fAttack, float in_fRelease) {
  ZuTest::RmsDynamicsBlock b;
  b.fThreshold = in_fThr;
  b.fRatio = in_fRatio;
  b.fAttack = in_fAttack;
  b.fRelease = in_fRelease;
  return b;
}

// Runs a mono signal through in 512-frame buffers and returns the output.
std::vector<float> RunMono(Dynamics& io_fx, const std::vector<float>& in_x) {
  std::vector<float> y;
  for (size_t start = 0; start < in_x.size(); start += 512) {
    const ZuUInt16 n = (ZuUInt16)std::min<size_t>(512, in_x.size() - start);
    ZuTest::PlanarBuffer b(ZU::ChannelConfig::Anonymous(1), 512);
    b->uValidFrames = n;
    for (ZuUInt16 i = 0; i < n; ++i) b.Channel(0)[i] = in_x[start + i];
    io_fx.Run(b.Get());
    y.insert(y.end(), b.Channel(0), b.Channel(0) + n);
  }
  return y;
}

ZuTest::ReferenceCases& Reference() {
  static ZuTest::ReferenceCases cases;
  if (cases.empty()) {
    const char* path = getenv("FENVO_DYNAMICS_REFERENCE");
    if (path) ZuTest::ReadReferenceCases(path, cases);
  }
  return cases;
}

TEST(RmsDynamics, RecordsInformationAndDefaults) {
  struct Case {
    ZuUInt32 uID;
    ZU::PluginRegistration* const* ppRecord;
    float fThr, fAttack, fRelease;
  };
  const Case cases[] = {{kCompressorID, &ZuCompressorFX_linkonceonly, -12.0f, 0.01f, 0.1f},
                        {kExpanderID, &ZuExpanderFX_linkonceonly, -30.0f, 0.1f, 0.01f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uID);
    EXPECT_EQ(*c.ppRecord, ZuTest::FindBuiltInPlugin(ZuPluginTypeEffect, c.uID));
    Dynamics fx(c.uID, {}, ZU::ChannelConfig::Anonymous(2));
    ASSERT_EQ(ZU_Success, fx.m_res);
    ZuPluginInfo info;
    ASSERT_EQ(ZU_Success, fx.m_pFX->GetPluginInfo(info));
    EXPECT_EQ(517889u, info.uBuildVersion);
    EXPECT_TRUE(info.bIsInPlace && info.bCanProcessObjects && info.bUsesGainAttribute && info.bCanRunOnObjectConfig);
    const ZuRmsDynamicsFXParams& p = fx.m_pParams->m_Params;
    EXPECT_EQ(c.fThr, p.fThreshold);
    EXPECT_EQ(4.0f, p.fRatio);
    EXPECT_EQ(c.fAttack, p.fAttack);
    EXPECT_EQ(c.fRelease, p.fRelease);
    EXPECT_EQ(1.0f, p.fOutputLevel);
    EXPECT_TRUE(p.bProcessLFE && p.bChannelLink);
  }
}

TEST(RmsDynamics, LiveValuesAreBoundedAndBlocksReadWhole) {
  struct Case {
    ZuPluginParamID id;
    float in;
    float expected;  // the stored value (linear for the output level)
  };
  const Case cases[] = {
      {0, NAN, -96.3f},   {0, 10.0f, 0.0f},          {0, -200.0f, -96.3f},  {1, 0.0f, 1.0f},
      {1, NAN, 1.0f},     {1, INFINITY, 1000.0f},    {1, -3.0f, 1.0f},      {1, 1e9f, 1000.0f},
      {1, 2.5f, 2.5f},    {2, -1.0f, 0.0f},          {2, 9.0f, 2.0f},       {2, NAN, 0.0f},
      {3, INFINITY, 2.0f}, {4, NAN, ZU::ZuPluginDbToLin(-24.0f)}, {4, 100.0f, ZU::ZuPluginDbToLin(24.0f)},
  };
  Dynamics fx(kCompressorID, {}, ZU::ChannelConfig::Anonymous(1));
  ASSERT_EQ(ZU_Success, fx.m_res);
  ZuRmsDynamicsFXParams& p = fx.m_pParams->m_Params;
  for (const Case& c : cases) {
    ASSERT_EQ(ZU_Success, fx.Set(c.id, c.in));
    const float got[] = {p.fThreshold, p.fRatio, p.fAttack, p.fRelease, p.fOutputLevel};
    EXPECT_EQ(c.expected, got[c.id]) << c.id << " " << c.in;
  }
  // Booleans given 4 bytes are floats: 1.0f is true, 0.0f false; one byte is read as is.
  EXPECT_EQ(ZU_Success, fx.Set(5, 0.0f));
  EXPECT_FALSE(p.bProcessLFE);
  EXPECT_EQ(ZU_Success, fx.Set(6, 1.0f));
  EXPECT_TRUE(p.bChannelLink);
  const ZuUInt8 off = 0;
  EXPECT_EQ(ZU_Success, fx.m_pParams->SetParam(6, &off, 1));
  EXPECT_FALSE(p.bChannelLink);
  EXPECT_EQ(ZU_InvalidParameter, fx.Set(7, 1.0f));
  EXPECT_EQ(ZU_InvalidParameter, fx.Set(-1, 1.0f));
  EXPECT_EQ(ZU_InvalidParameter, fx.m_pParams->SetParam(0, &off, 1));

  // A block's ratio is bounded as a live one is; a cut block keeps the old values.
  ZuTest::RmsDynamicsBlock b = Block(-20.0f, 0.0f, 0.5f, 0.25f);
  b.bChannelLink = false;
  std::vector<uint8_t> bytes = b.Bytes();
  ASSERT_EQ(22u, bytes.size());
  ASSERT_EQ(ZU_Success, fx.m_pParams->SetParamsBlock(bytes.data(), (ZuUInt32)bytes.size()));
  EXPECT_EQ(1.0f, p.fRatio);
  EXPECT_EQ(-20.0f, p.fThreshold);
  EXPECT_FALSE(p.bChannelLink);
  b.fRatio = INFINITY;
  b.fThreshold = -1.0f;
  for (size_t cut = 1; cut <= 22; ++cut) {
    bytes = b.Bytes(cut);
    EXPECT_EQ(ZU_InvalidParameter, fx.m_pParams->SetParamsBlock(bytes.data(), (ZuUInt32)bytes.size())) << cut;
    EXPECT_EQ(-20.0f, p.fThreshold);
  }
  bytes = b.Bytes();
  ASSERT_EQ(ZU_Success, fx.m_pParams->SetParamsBlock(bytes.data(), (ZuUInt32)bytes.size()));
  EXPECT_EQ(1000.0f, p.fRatio);
}

TEST(RmsDynamics, AllocationFailuresAtCreation) {
  // Three blocks: the parameter object, the effect, the side chains; a fourth call never comes.
  for (unsigned failAt = 1; failAt <= 4; ++failAt) {
    ZuTest::CountingPluginAlloc alloc;
    alloc.m_uFailAt = failAt;
    const ZU::PluginRegistration* r = ZuTest::FindBuiltInPlugin(ZuPluginTypeEffect, kExpanderID);
    IZuPluginParam* pParams = r->m_pCreateParamFunc(&alloc);
    IZuInPlaceObjectPlugin* pFX = static_cast<IZuInPlaceObjectPlugin*>(r->m_pCreateFunc(&alloc));
    ZURESULT res = ZU_InsufficientMemory;
    if (pParams && pFX) {
      ASSERT_EQ(ZU_Success, pParams->Init(&alloc, nullptr, 0));
      ZuAudioFormat f = ZuTest::EffectFormat(kRate, ZU::ChannelConfig::Anonymous(2));
      res = pFX->Init(&alloc, nullptr, pParams, f);
    }
    EXPECT_EQ(failAt == 4 ? ZU_Success : ZU_InsufficientMemory, res) << failAt;
    if (pFX) pFX->Term(&alloc);
    if (pParams) pParams->Term(&alloc);
    EXPECT_EQ(0, alloc.m_iLive);
  }
}

TEST(RmsDynamics, SteadySignalsSettleOnTheStaticCurve) {
  int seen = 0;
  for (auto& c : Reference()) {
    if (c.second.count("settled") == 0) continue;
    ++seen;
    SCOPED_TRACE(c.first);
    ZuTest::ReferenceFields& f = c.second;
    const float thr = (float)f["thr"][0], ratio = (float)f["ratio"][0], db = (float)f["db"][0];
    const bool sine = f["kind"][0] != 0;
    const float a = powf(10.0f, db / 20.0f);
    std::vector<float> x(kRate);
    for (ZuUInt32 n = 0; n < kRate; ++n) x[n] = sine ? (float)(a * sin(2 * M_PI * 1000.0 * n / kRate)) : a;
    Dynamics fx(kCompressorID, Block(thr, ratio, 0.01f, 0.1f).Bytes(), ZU::ChannelConfig::Anonymous(1));
    ASSERT_EQ(ZU_Success, fx.m_res);
    const std::vector<float> y = RunMono(fx, x);
    double px = 0, py = 0;
    for (ZuUInt32 n = kRate - 480; n < kRate; ++n) {
      px += (double)x[n] * x[n];
      py += (double)y[n] * y[n];
    }
    const double settled = 10 * log10(py / px);
    EXPECT_NEAR(f["settled"][0], settled, 0.05);
    const double level = sine ? db - 3.0103 : db;
    const double over = level > thr ? level - thr : 0.0;
    EXPECT_NEAR(over / ratio - over, settled, 0.2);
    if (level < thr - 0.5) {
      for (ZuUInt32 n = 0; n < kRate; ++n) ASSERT_EQ(x[n], y[n]) << n;
    }
  }
  EXPECT_EQ(60, seen);
}

TEST(RmsDynamics, StepTrajectoriesFollowTheModel) {
  int seen = 0;
  for (auto& c : Reference()) {
    if (c.second.count("gain") == 0) continue;
    ++seen;
    SCOPED_TRACE(c.first);
    ZuTest::ReferenceFields& f = c.second;
    const std::vector<float> x(f["input"].begin(), f["input"].end());
    const std::vector<double>& g = f["gain"];
    Dynamics fx(f["expander"][0] != 0 ? kExpanderID : kCompressorID,
                Block((float)f["thr"][0], (float)f["ratio"][0], (float)f["attack"][0], (float)f["release"][0]).Bytes(),
                ZU::ChannelConfig::Anonymous(1));
    ASSERT_EQ(ZU_Success, fx.m_res);
    const std::vector<float> y = RunMono(fx, x);
    for (size_t n = 0; n < x.size(); ++n) {
      const double got = y[n] / (double)x[n];
      ASSERT_NEAR(20 * log10(g[n]), 20 * log10(got), 0.01) << n;
    }
  }
  EXPECT_EQ(4, seen);
}

TEST(RmsDynamics, SilenceDrivesTheExpanderToItsFloor) {
  // Ratio 5 at -30 dB aims at -880 dB: the gain becomes exactly 0; a later signal opens it again.
  Dynamics fx(kExpanderID, Block(-30.0f, 5.0f, 0.1f, 0.01f).Bytes(), ZU::ChannelConfig::Anonymous(1));
  ASSERT_EQ(ZU_Success, fx.m_res);
  RunMono(fx, std::vector<float>(kRate, 0.0f));
  std::vector<float> y = RunMono(fx, std::vector<float>(512, 0.5f));
  EXPECT_EQ(0.0f, y[0]);
  y = RunMono(fx, std::vector<float>(kRate, 0.5f));
  EXPECT_NEAR(0.5f, y.back(), 1e-3f);
  for (float v : y) ASSERT_TRUE(isfinite(v));
}

// Far from the threshold the smoothed amount decays toward 0 dB; it must land on 0 rather than run
// through subnormal numbers (each step many times slower), in both modes.
TEST(RmsDynamics, SmoothedAmountNeverTurnsSubnormal) {
  using namespace ZU::Dynamics;
  for (Mode mode : {Mode_Compress, Mode_Expand}) {
    const RmsSettings s = {-20.0f, mode == Mode_Compress ? -0.75f : 3.0f, RmsTimeCoef(0.01f, 48000.f),
                           RmsTimeCoef(0.1f, 48000.f), RmsTimeCoef(0.02322f, 48000.f)};
    // Quiet for the compressor, loud for the expander: no gain change is asked for.
    const ZuReal32 fPower = mode == Mode_Compress ? 1e-6f : 0.25f;
    RmsSideChain sc = {6.0f, fPower};
    for (int chunk = 0; chunk < 1400; ++chunk) {  // 7 s: 6 dB decays past the smallest float
      ZuReal32 p[kRmsChunk];
      for (ZuReal32& v : p) v = fPower;
      RmsGainComputer(mode, p, chunk % 2 ? kRmsChunk - 3 : kRmsChunk, sc, s);
      ASSERT_NE(FP_SUBNORMAL, fpclassify(sc.fGainDb)) << mode << " chunk " << chunk;
    }
    EXPECT_EQ(0.0f, sc.fGainDb) << mode;
  }
}

// The gains each channel of a buffer received, for a fixed probe signal per channel.
std::vector<float> ChannelGains(ZuUInt32 in_uID, const ZuTest::RmsDynamicsBlock& in_b, ZuChannelConfig in_cfg,
                                const std::vector<float>& in_amp, int in_iBuffers) {
  Dynamics fx(in_uID, in_b.Bytes(), in_cfg);
  EXPECT_EQ(ZU_Success, fx.m_res);
  std::vector<float> gains(in_cfg.uNumChannels);
  for (int k = 0; k < in_iBuffers; ++k) {
    ZuTest::PlanarBuffer b(in_cfg, 512);
    for (ZuUInt32 ch = 0; ch < in_cfg.uNumChannels; ++ch)
      for (int i = 0; i < 512; ++i) b.Channel(ch)[i] = in_amp[ch];
    fx.Run(b.Get());
    for (ZuUInt32 ch = 0; ch < in_cfg.uNumChannels; ++ch) gains[ch] = b.Channel(ch)[511] / in_amp[ch];
  }
  return gains;
}

TEST(RmsDynamics, LinkingAndTheLFE) {
  const int kBuffers = 40;
  ZuTest::RmsDynamicsBlock b = Block(-20.0f, 4.0f, 0.01f, 0.1f);
  // Linked stereo with equal channels sees the power of both (+3 dB): one mono channel at +3 dB.
  const float a = 0.5f;
  const std::vector<float> mono = ChannelGains(kCompressorID, b, ZU::ChannelConfig::Anonymous(1), {a * sqrtf(2.0f)}, kBuffers);
  const std::vector<float> linked =
      ChannelGains(kCompressorID, b, ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO), {a, a}, kBuffers);
  EXPECT_NEAR(mono[0], linked[0], 1e-4f);
  EXPECT_EQ(linked[0], linked[1]);
  // Unlinked, each channel has its own detector.
  b.bChannelLink = false;
  const std::vector<float> apart =
      ChannelGains(kCompressorID, b, ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO), {0.9f, 0.05f}, kBuffers);
  EXPECT_EQ(ChannelGains(kCompressorID, b, ZU::ChannelConfig::Anonymous(1), {0.9f}, kBuffers)[0], apart[0]);
  EXPECT_EQ(1.0f, apart[1]);
  // 5.1 without the LFE, linked or not: the LFE is neither compressed nor given the output level.
  const ZuChannelConfig k51 = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_5POINT1);
  b.bProcessLFE = false;
  b.fOutputLevelDb = -6.0f;
  for (bool link : {true, false}) {
    b.bChannelLink = link;
    const std::vector<float> g = ChannelGains(kCompressorID, b, k51, {0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f}, kBuffers);
    EXPECT_EQ(1.0f, g[5]) << link;
    EXPECT_LT(g[0], 0.5f) << link;
  }
  b.bProcessLFE = true;
  b.bChannelLink = false;
  const std::vector<float> g = ChannelGains(kCompressorID, b, k51, {0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f}, kBuffers);
  EXPECT_EQ(g[0], g[5]);
}

TEST(RmsDynamics, ObjectBusesShareOneDetectorOverEveryChannel) {
  const ZuChannelConfig kObjects = ZU::ChannelConfig::Make(0, ZU_ChannelConfigType_Objects, 0);
  ZuTest::RmsDynamicsBlock b = Block(-20.0f, 4.0f, 0.01f, 0.1f);
  b.fOutputLevelDb = -6.0f;
  // One stereo object alone: both channels are compressed, as one mono channel at +3 dB would be.
  const float a = 0.5f;
  const std::vector<float> mono = ChannelGains(kCompressorID, b, ZU::ChannelConfig::Anonymous(1), {a * sqrtf(2.0f)}, 4);
  Dynamics fx(kCompressorID, b.Bytes(), kObjects);
  ASSERT_EQ(ZU_Success, fx.m_res);
  ZuTest::PlanarBuffer stereo(ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO), 512);
  ZuAudioObject obj;
  obj.key = 7;
  for (int k = 0; k < 4; ++k) {
    for (int ch = 0; ch < 2; ++ch)
      for (int i = 0; i < 512; ++i) stereo.Channel(ch)[i] = a;
    obj.cumulativeGain = ZuRamp(1.0f, 1.0f);
    fx.Run({stereo.Get()}, {&obj});
  }
  // The output level travels as the object's gain instead of being applied.
  const float lvl = ZU::ZuPluginDbToLin(-6.0f);
  EXPECT_EQ(lvl, obj.cumulativeGain.fPrev);
  EXPECT_EQ(lvl, obj.cumulativeGain.fNext);
  // The mono run applied the level itself.
  EXPECT_NEAR(mono[0] / lvl, stereo.Channel(0)[511] / a, 1e-4f);
  EXPECT_EQ(stereo.Channel(0)[511], stereo.Channel(1)[511]);

  // Sixteen mono objects of a: one detector seeing 16 a^2, each object's incoming gain applied first.
  const float m = 0.1f;
  const std::vector<float> loud = ChannelGains(kCompressorID, b, ZU::ChannelConfig::Anonymous(1), {4.0f * m}, 4);
  Dynamics bus(kCompressorID, b.Bytes(), kObjects);
  std::vector<std::unique_ptr<ZuTest::PlanarBuffer>> bufs;
  std::vector<ZuAudioObject> objs(16);
  std::vector<ZuAudioBuffer*> pb;
  std::vector<ZuAudioObject*> po;
  for (int o = 0; o < 16; ++o) {
    bufs.emplace_back(new ZuTest::PlanarBuffer(ZU::ChannelConfig::Anonymous(1), 512));
    pb.push_back(bufs.back()->Get());
    objs[o].key = (ZuAudioObjectID)o;
    po.push_back(&objs[o]);
  }
  for (int k = 0; k < 4; ++k) {
    for (int o = 0; o < 16; ++o) {
      for (int i = 0; i < 512; ++i) bufs[o]->Channel(0)[i] = 2.0f * m;
      objs[o].cumulativeGain = ZuRamp(0.5f, 0.5f);
    }
    bus.Run(pb, po);
  }
  for (int o = 0; o < 16; ++o) {
    EXPECT_NEAR(loud[0] / lvl, bufs[o]->Channel(0)[511] / m, 1e-4f) << o;
    EXPECT_EQ(lvl, objs[o].cumulativeGain.fNext);
  }
}

TEST(RmsDynamics, EmptyBuffersAndBadSamples) {
  Dynamics fx(kCompressorID, {}, ZU::ChannelConfig::Anonymous(2));
  ASSERT_EQ(ZU_Success, fx.m_res);
  ZuTest::PlanarBuffer b(ZU::ChannelConfig::Anonymous(2), 64);
  b->uValidFrames = 0;
  fx.Set(4, -12.0f);
  fx.Run(b.Get());  // no frames: the output level does not move
  b->uValidFrames = 64;
  for (int i = 0; i < 64; ++i) b.Channel(0)[i] = b.Channel(1)[i] = 0.001f;
  fx.Set(4, 0.0f);
  fx.Run(b.Get());
  EXPECT_EQ(0.001f, b.Channel(0)[63]);
  // Non-finite samples leave the detector usable: later finite samples come out finite.
  for (int i = 0; i < 64; ++i) b.Channel(0)[i] = i % 2 ? NAN : INFINITY;
  fx.Run(b.Get());
  for (int k = 0; k < 200; ++k) {
    for (int i = 0; i < 64; ++i) b.Channel(0)[i] = b.Channel(1)[i] = 0.25f;
    fx.Run(b.Get());
  }
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(isfinite(b.Channel(0)[i]) && b.Channel(0)[i] > 0.0f);
}

}  // namespace

namespace {

TEST(RmsDynamics, AmbisonicLevelsAreWAloneAndFlagsWaitForInit) {
  // First-order ambisonics, linked: only W is detected, every channel gets its gain.
  const ZuChannelConfig kFoa = ZU::ChannelConfig::Make(4, ZU_ChannelConfigType_Ambisonic, 0);
  ZuTest::RmsDynamicsBlock b = Block(-20.0f, 4.0f, 0.01f, 0.1f);
  const std::vector<float> w = ChannelGains(kCompressorID, b, ZU::ChannelConfig::Anonymous(1), {0.5f}, 10);
  const std::vector<float> foa = ChannelGains(kCompressorID, b, kFoa, {0.5f, 0.9f, 0.9f, 0.9f}, 10);
  for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(w[0], foa[ch]) << ch;
  // Unlinking a running effect changes nothing before its next Init; Execute allocates nothing.
  Dynamics fx(kCompressorID, b.Bytes(), ZU::ChannelConfig::Anonymous(2));
  ASSERT_EQ(ZU_Success, fx.m_res);
  ASSERT_EQ(ZU_Success, fx.Set(6, 0.0f));
  const unsigned calls = fx.m_alloc.m_uCalls;
  ZuTest::PlanarBuffer buf(ZU::ChannelConfig::Anonymous(2), 512);
  for (int k = 0; k < 10; ++k) {
    for (int i = 0; i < 512; ++i) {
      buf.Channel(0)[i] = 0.9f;
      buf.Channel(1)[i] = 0.01f;
    }
    fx.Run(buf.Get());
  }
  EXPECT_EQ(calls, fx.m_alloc.m_uCalls);
  EXPECT_NEAR(buf.Channel(0)[511] / 0.9f, buf.Channel(1)[511] / 0.01f, 1e-6f);
}

}  // namespace
