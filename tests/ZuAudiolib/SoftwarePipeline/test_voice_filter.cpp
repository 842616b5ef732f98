// The voice filter: the cutoff curve, Butterworth coefficients and steady cascades against scipy,
// clamping of the values, the records' life cycle, and the batch: first sets, sweeps, the count-down
// to bypass and its offset fade, grouping, the mixing variant and the kernel forms.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuFilterCutoffMapping.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuMixer.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuSrcLpHpFilter.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuSrcLpHpFilterInternal.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "support/ZuTestMemHooks.h"

using ZuTest::MemHooks;

namespace {

// Locals of a test body are destroyed before TearDown runs, so the leak check there sees what is
// left once the voices have released their filters. A test that holds a bare filter has to call
// Term itself.
class VoiceFilter : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test works without a memory
    // manager.
    ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
    MemHooks::Reset();
  }
  void TearDown() override {
    // Has to come before the memory manager goes down. A filter still holding its state at this
    // point fails the test that left it behind.
    EXPECT_EQ(0, MemHooks::LiveCount(ZuMemID_ProcessingPlugin));
    MemHooks::TermMemoryMgr();
    // The buffer settings are global. Putting them back keeps the rate and frame count one test
    // chose from reaching the next.
    ZuAudioLibSettings::SetAudioBufferSettings(48000, 1024);
  }
};

ZuChannelConfig Config(ZuUInt32 in_uChannels) {
  ZuChannelConfig c = ZuChannelConfig();
  c.uNumChannels = in_uChannels;
  return c;
}

// At 48000 Hz, 0.45 x 48000 = 21600 lies above 20000, so value 0 gives 20000 Hz; at 44100 Hz the
// cap of 19845 wins. The values 29.99 and 30 stand on the two sides of a small step upwards,
// 7004.33 to 7015.96 Hz, which pins the side that 30 itself belongs to. A tolerance of 0 asks for
// the exact float.
TEST_F(VoiceFilter, CutoffTable) {
  struct Case {
    float fValue, fRate, fHz, fTol;
  } cases[] = {
      {0.f, 48000.f, 20000.f, 0.f},     {29.99f, 48000.f, 7004.33f, 0.01f}, {30.f, 48000.f, 7015.96f, 0.01f},
      {50.f, 48000.f, 1246.53f, 0.01f}, {100.f, 48000.f, 16.78f, 0.01f},    {0.f, 44100.f, 19845.f, 0.f},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(c.fHz, ZuFilterCutoffMapping::_EvalCutoff(c.fValue, c.fRate), c.fTol) << c.fValue << " at " << c.fRate;
  // High-pass 100 maps to the value 0, capped at 0.45 x 44100 Hz; high-pass 50 equals low-pass 50.
  EXPECT_EQ(19845.f, ZuFilterCutoffMapping::_EvalCutoff(100.f - 100.f, 44100.f));
  EXPECT_EQ(ZuFilterCutoffMapping::_EvalCutoff(50.f, 48000.f), ZuFilterCutoffMapping::_EvalCutoff(100.f - 50.f, 48000.f));
}

// Lines of the reference script: kind, rate, value, cutoff, b0 b1 b2 a1 a2.
TEST_F(VoiceFilter, CoefficientsAgainstButter) {
  const char* path = getenv("FENVO_VOICE_FILTER_REFERENCE");
  // Skipping also returns from the test, so fopen below never sees a null path.
  if (!path) GTEST_SKIP() << "no reference designs (run through CTest)";
  FILE* f = fopen(path, "r");
  ASSERT_NE(nullptr, f);
  // Seven characters and the terminator, matching the width in the "%7s" of the scan.
  char kind[8];
  double fs, v, fc, b0, b1, b2, a1, a2;
  int n = 0;
  // The loop ends at the end of the file and just as quietly at a line that does not parse. The
  // count of 56 after it is what tells the two apart.
  while (fscanf(f, "%7s %lf %lf %lf %lf %lf %lf %lf %lf", kind, &fs, &v, &fc, &b0, &b1, &b2, &a1, &a2) == 9) {
    ++n;
    const bool bLp = strcmp(kind, "lp") == 0;
    const float fValue = static_cast<float>(v);
    // The high-pass uses the same curve mirrored: a high-pass value of 30 is looked up at 70. The
    // tolerance is relative, as cutoffs run from some 17 Hz to 20000 Hz.
    EXPECT_NEAR(fc, ZuFilterCutoffMapping::_EvalCutoff(bLp ? fValue : 100.f - fValue, static_cast<float>(fs)),
                fc * 1e-6);
    ZU::ZuBiquadCoefficients c;
    if (bLp)
      ZuLpfParamEval::ComputeCoefs(fValue, static_cast<float>(fs), c);
    else
      ZuHpfParamEval::ComputeCoefs(fValue, static_cast<float>(fs), c);
    const std::string where = std::string(kind) + " " + std::to_string(fs) + " " + std::to_string(v);
    EXPECT_NEAR(b0, c.fB0, 1e-5) << where;
    EXPECT_NEAR(b1, c.fB1, 1e-5) << where;
    EXPECT_NEAR(b2, c.fB2, 1e-5) << where;
    EXPECT_NEAR(a1, c.fA1, 1e-5) << where;
    EXPECT_NEAR(a2, c.fA2, 1e-5) << where;
  }
  fclose(f);
  EXPECT_EQ(56, n);
}

// The setters and getters are used here on filters that were never initialised, so the stored
// values do not depend on the channel state. NaN has to become 0: stored as it is, it would
// compare unequal to everything, itself included.
TEST_F(VoiceFilter, ValuesAreClamped) {
  struct Case {
    float fIn, fStored;
  } cases[] = {{100.5f, 100.f}, {-3.f, 0.f}, {NAN, 0.f}, {INFINITY, 100.f}, {-INFINITY, 0.f}, {42.f, 42.f}};
  for (const Case& c : cases) {
    CZuSrcLpHpFilter filter;
    filter.SetLPFPar(c.fIn);
    filter.SetHPFPar(c.fIn);
    EXPECT_EQ(c.fStored, filter.GetLPFPar()) << c.fIn;
    EXPECT_EQ(c.fStored, filter.GetHPFPar()) << c.fIn;
  }
  // The same value twice does not mark the target dirty again.
  CZuSrcLpHpFilter filter;
  ASSERT_EQ(ZU_Success, filter.Init(Config(1)));
  filter.SetLPFPar(30.f);
  EXPECT_TRUE(filter.GetLPFParams().bTargetDirty);
  filter.ChangeChannelConfig(Config(2));  // records reset: dirty, first set, bypassed, clean
  EXPECT_EQ(0.f, filter.GetLPFPar());
  filter.SetLPFPar(0.f);
  EXPECT_EQ(0.f, filter.GetLPFParams().fCurrentPar);
  filter.Term();
}

// One filter's state is followed through reset, move, resize and a failed allocation. Values
// survive ResetRamp and Transfer, but a new channel configuration sets them back to 0.
TEST_F(VoiceFilter, LifeCycle) {
  CZuSrcLpHpFilter a, b;
  ASSERT_EQ(ZU_Success, a.Init(Config(3)));
  // A mark in the last of the three channels, so that a reset which stops short of the last
  // channel shows.
  a.GetState()->m_pHPFMems[2].fX1 = 0.5f;
  a.SetHPFPar(20.f);
  // Clears the memories but keeps the target of 20, now flagged as a first set that is still to be
  // applied. The next batch would therefore start at 20 without a sweep.
  a.ResetRamp();
  EXPECT_EQ(0.f, a.GetState()->m_pHPFMems[2].fX1);
  EXPECT_TRUE(a.GetHPFParams().bFirstSet);
  EXPECT_TRUE(a.GetHPFParams().bTargetDirty);
  // The state changes owner: a is left with a null state, while b takes over the value and the
  // three channels.
  b.Transfer(a);
  EXPECT_EQ(nullptr, a.GetState());
  EXPECT_EQ(20.f, b.GetHPFPar());
  EXPECT_EQ(3u, b.GetChannelConfig().uNumChannels);
  ASSERT_EQ(ZU_Success, b.ChangeChannelConfig(Config(9)));
  EXPECT_EQ(0.f, b.GetHPFPar());
  // Makes the next allocation fail. The filter then ends up without state rather than with its old
  // nine channels, so a caller has to check the result before using it.
  MemHooks::FailAt(1);
  EXPECT_EQ(ZU_Fail, b.ChangeChannelConfig(Config(2)));
  EXPECT_EQ(nullptr, b.GetState());
  // Turns the forced failure off again before anything else runs.
  MemHooks::FailAt(0);
  // Neither filter has state now, b after the failed change and a after the transfer; Term has to
  // cope with both.
  b.Term();
  a.Term();
}

// ---- the batch ----

// A filter with a buffer of its own.
struct Voice {
  // Filter, samples and buffer belong together. Batches hold pointers to the filter and the
  // buffer, so a voice must stay at its address while a batch uses it.
  CZuSrcLpHpFilter filter;
  std::vector<float> data;
  ZuAudioBuffer buf;
  Voice(ZuUInt32 in_uChannels, ZuUInt32 in_uFrames) : data((size_t)in_uChannels * in_uFrames, 0.f) {
    EXPECT_EQ(ZU_Success, filter.Init(Config(in_uChannels)));
    // The buffer points into data and owns nothing, so data must not be resized afterwards.
    // Maximum and valid frames are both set to the full length.
    buf.AttachContiguousDeinterleavedData(data.data(), (ZuUInt16)in_uFrames, (ZuUInt16)in_uFrames,
                                          Config(in_uChannels));
  }
  // Also runs for a voice whose filter a test has already terminated, so Term gets called twice
  // there.
  ~Voice() { filter.Term(); }
  float* Plane(ZuUInt32 in_c) { return buf.GetChannel(in_c); }
  ZuUInt32 Frames() const { return buf.uMaxFrames; }
  // Both accessors go through the filter's state and may be used only while it has one, not after
  // Term or a transfer away.
  const ZU::ZuBiquadMemories& LpMem(ZuUInt32 c = 0) const { return filter.GetState()->m_pLPFMems[c]; }
  const ZU::ZuBiquadMemories& HpMem(ZuUInt32 c = 0) const { return filter.GetState()->m_pHPFMems[c]; }
};

// In place, one batch, through the given kernel form.
void RunBatch(const std::vector<Voice*>& in_voices, const ZU::ZuLpHpFilterKernels& in_k = ZU::ZuLpHpFilterKernels::Native()) {
  // The two arrays run in parallel: entry i of one belongs to entry i of the other.
  std::vector<CZuSrcLpHpFilter*> filters;
  std::vector<ZuAudioBuffer*> bufs;
  for (Voice* v : in_voices) {
    filters.push_back(&v->filter);
    bufs.push_back(&v->buf);
  }
  // With null for the inputs, each buffer serves as both source and destination.
  ZU::CZuSrcLpHpFilterInternal::ExecuteFilters(in_k, (ZuUInt32)filters.size(), filters.data(), nullptr, bufs.data());
}

double ToneSample(double in_fs, ZuUInt32 in_k) {
  const double k = in_k;
  // Three tones, one low, one middle and one high, so that either stage has something to remove.
  // The amplitudes add up to 1. The cast rounds to float, so a model working in double gets the
  // very sample the filter gets.
  return (float)(0.5 * sin(2 * M_PI * 440 * k / in_fs) + 0.3 * sin(2 * M_PI * 5000 * k / in_fs) +
                 0.2 * sin(2 * M_PI * 15000 * k / in_fs));
}
void FillTone(Voice& io_v, double in_fs, ZuUInt32 in_uFirst) {
  // in_uFirst is the frame number in the whole signal; passing b x 512 for buffer b keeps the
  // phase running across buffers. Only channel 0 is written, the others keep what they hold.
  for (ZuUInt32 k = 0; k < io_v.Frames(); ++k) io_v.Plane(0)[k] = (float)ToneSample(in_fs, in_uFirst + k);
}

// A biquad in double precision from a filter's memories, for checking the kernels' output.
struct ModelBiquad {
  double y1, y2, x1, x2;
  // Copies the memories, so the model has to be built before the batch runs: afterwards they
  // already hold the end of that buffer.
  explicit ModelBiquad(const ZU::ZuBiquadMemories& m) : y1(m.fY1), y2(m.fY2), x1(m.fX1), x2(m.fX2) {}
  double Step(const ZU::ZuBiquadCoefficients& c, double x) {
    const double y = c.fB0 * x + c.fB1 * x1 + c.fB2 * x2 - c.fA1 * y1 - c.fA2 * y2;
    // The older value is moved first; the other order would put the new sample in both places.
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
};

ZU::ZuBiquadCoefficients Lpf(float v, float fs = 48000.f) {
  ZU::ZuBiquadCoefficients c;
  ZuLpfParamEval::ComputeCoefs(v, fs, c);
  return c;
}
ZU::ZuBiquadCoefficients Hpf(float v, float fs = 48000.f) {
  ZU::ZuBiquadCoefficients c;
  ZuHpfParamEval::ComputeCoefs(v, fs, c);
  return c;
}
bool SameCoefs(const ZU::ZuBiquadCoefficients& a, const ZU::ZuBiquadCoefficients& b) {
  // Compares bits and allows no tolerance: coefficients at the end of a sweep must be those
  // computed directly from the target value.
  return memcmp(&a, &b, sizeof(a)) == 0;
}

// Largest difference between the low-pass model over stages (value per stage of in_uStageFrames) and y.
double ModelError(ModelBiquad in_m, const std::vector<float>& in_x, const float* in_y,
                  const std::vector<float>& in_stageValues, ZuUInt32 in_uStageFrames) {
  double err = 0;
  for (size_t k = 0; k < in_x.size(); ++k) {
    // Integer division picks the stage: with stages of 128 frames, frame 300 falls in stage 2. The
    // values must cover the whole buffer, and a single value with the buffer length as stage
    // length means no sweep. The model is passed by value, so the caller's copy stays at the
    // start.
    const double y = in_m.Step(Lpf(in_stageValues[k / in_uStageFrames]), in_x[k]);
    err = fmax(err, fabs(y - in_y[k]));
  }
  return err;
}

TEST_F(VoiceFilter, SteadyCascadeAgainstLfilter) {
  const char* path = getenv("FENVO_VOICE_FILTER_REFERENCE");
  if (!path) GTEST_SKIP() << "no reference outputs (run through CTest)";
  // The expected outputs lie beside the designs, under the same name with a suffix. Each case is a
  // header of four numbers followed by as many samples as its last number says.
  FILE* f = fopen((std::string(path) + ".lfilter").c_str(), "r");
  ASSERT_NE(nullptr, f);
  unsigned fs, frames;
  float lp, hp;
  int cases = 0;
  while (fscanf(f, "%u %f %f %u", &fs, &lp, &hp, &frames) == 4) {
    ++cases;
    std::vector<double> ref(frames);
    for (double& r : ref) ASSERT_EQ(1, fscanf(f, "%lf", &r));
    // The coefficients depend on the rate, so it is set for each case before its filter runs.
    ASSERT_EQ(ZU_Success, ZuAudioLibSettings::SetAudioBufferSettings(fs, 512));
    Voice v(1, 512);
    v.filter.SetLPFPar(lp);
    v.filter.SetHPFPar(hp);
    double err = 0;
    // Whole buffers are compared, so the reference length has to be a multiple of 512. Filter
    // state carries over from one buffer to the next, as in one long run of the reference.
    for (ZuUInt32 b = 0; b * 512 < frames; ++b) {
      FillTone(v, fs, b * 512);
      RunBatch({&v});
      for (ZuUInt32 k = 0; k < 512; ++k) err = fmax(err, fabs(ref[b * 512 + k] - v.Plane(0)[k]));
    }
    EXPECT_LT(err, 2e-4) << fs << " Hz, low-pass " << lp << ", high-pass " << hp;
  }
  fclose(f);
  EXPECT_EQ(5, cases);
}

// 50 -> 0 on the low-pass stage at 48000 Hz: one sweep over the buffer's stages, four buffers at 0,
// one buffer that fades the offset out, then copies; filtering in place and mixing at unit gain, with
// 512-frame buffers and with 2048, whose fade and mix run in spans.
void FiftyToZero(ZuUInt32 in_uFrames, bool in_bMix) {
  const ZuUInt32 n = in_uFrames;
  const std::string where = std::to_string(n) + (in_bMix ? " frames, mixing" : " frames");
  ASSERT_EQ(ZU_Success, ZuAudioLibSettings::SetAudioBufferSettings(48000, n));
  // The stage length of 128 is assumed by the numbers below: 512 frames give 4 stages, 2048 give
  // 16.
  ASSERT_EQ(128u, ZuAudioLibSettings::g_uLpfUpdatePeriod);
  const ZuUInt32 stages = n / 128;
  Voice v(1, n);
  std::vector<float> mixed(n);
  ZuAudioBuffer dest;
  dest.AttachContiguousDeinterleavedData(mixed.data(), (ZuUInt16)n, 0, Config(1));
  v.filter.SetLPFPar(50.f);
  ZuUInt32 t = 0;
  // Runs one buffer and leaves the output in the voice's plane in both modes, so the checks below
  // need not know which was used. The input goes to x, and the returned model holds the memories
  // from before the run.
  auto next = [&](std::vector<float>& x) {
    FillTone(v, 48000, t);
    t += n;
    x.assign(v.Plane(0), v.Plane(0) + n);
    const ModelBiquad m(v.LpMem());
    if (in_bMix) {
      // The mixing call adds to its destination, so the last buffer's output has to be cleared
      // away first.
      std::fill(mixed.begin(), mixed.end(), 0.f);
      CZuSrcLpHpFilter* f = &v.filter;
      ZuAudioBuffer* src = &v.buf;
      // A ramp from 1 to 1 and the same unit row for the previous and next gains make the mix a
      // plain addition to silence, so its output can be compared with filtering in place.
      ZuRamp att(1.f, 1.f);
      const float unit[4] = {1.f, 0, 0, 0};
      const float* rows = unit;
      CZuSrcLpHpFilter::ExecuteSrcLpHpFiltersAndMixAsync(1, &f, &src, &dest, &att, &rows, &rows, true);
      EXPECT_EQ(0, memcmp(x.data(), v.Plane(0), n * sizeof(float)));  // the source stays
      memcpy(v.Plane(0), mixed.data(), n * sizeof(float));
    } else {
      RunBatch({&v});
    }
    return m;
  };
  std::vector<float> x;
  // The first buffer puts 50 in force at once. It is there to make the stage active, so that the
  // change to 0 is a sweep and not a first set.
  next(x);
  ASSERT_FALSE(v.filter.GetLPFParams().bBypass);

  v.filter.SetLPFPar(0.f);
  ModelBiquad m = next(x);
  std::vector<float> values;
  // Each stage uses the value reached at its end, so the last one runs exactly at the target. With
  // 2048 frames the steps are 3.125: 46.875, 43.75 and so on down to 0.
  for (ZuUInt32 j = 0; j < stages; ++j) values.push_back(50.f - 50.f * (float)(128 * (j + 1)) / (float)n);
  if (n == 512) {
    EXPECT_EQ(std::vector<float>({37.5f, 25.f, 12.5f, 0.f}), values);
  }
  EXPECT_LT(ModelError(m, x, v.Plane(0), values, 128), 1e-5) << where;
  EXPECT_TRUE(SameCoefs(Lpf(0.f), v.filter.GetState()->m_LPFCoefs));
  EXPECT_EQ(0.f, v.filter.GetLPFParams().fCurrentPar);
  // Reaching 0 does not bypass the stage yet; it only starts the count-down.
  EXPECT_EQ(4, v.filter.GetLPFParams().iNextBypass);

  for (int b = 0; b < 4; ++b) {  // still filtering, at 20000 Hz
    m = next(x);
    EXPECT_LT(ModelError(m, x, v.Plane(0), {0.f}, n), 1e-5) << where << ", buffer " << b;
    double diff = 0;
    for (ZuUInt32 k = 0; k < n; ++k) diff = fmax(diff, fabs(x[k] - v.Plane(0)[k]));
    // A bypassed stage would leave no difference at all, so this shows that the filter still works
    // while it counts.
    EXPECT_GT(diff, 1e-3) << b;
    EXPECT_EQ(3 - b, v.filter.GetLPFParams().iNextBypass) << b;
  }
  // The count has reached 0: the next buffer bypasses the stage, but the offset between output and
  // input is still to be removed.
  EXPECT_TRUE(v.filter.GetLPFParams().bBypass);
  EXPECT_FALSE(v.filter.GetLPFParams().bDcRemoved);

  // The memories hold the newest output and input, so d is the jump that would be heard if the
  // next buffer were simply copied.
  const float d = v.LpMem().fY1 - v.LpMem().fX1;
  EXPECT_NE(0.f, d);
  next(x);
  // The offset falls in a straight line: with 512 frames, frame 0 still carries 511/512 of d and
  // frame 511 nothing, which is why the last sample must equal the input exactly.
  for (ZuUInt32 k = 0; k < n; ++k)
    ASSERT_NEAR(d * (1.0 - (k + 1) / (double)n), (double)v.Plane(0)[k] - x[k], 1e-6) << where << ", frame " << k;
  EXPECT_EQ(x[n - 1], v.Plane(0)[n - 1]);
  EXPECT_TRUE(v.filter.GetLPFParams().bDcRemoved);

  for (int b = 0; b < 2; ++b) {
    next(x);
    EXPECT_EQ(0, memcmp(x.data(), v.Plane(0), n * sizeof(float))) << where << ", buffer " << b;
  }
}

TEST_F(VoiceFilter, FiftyToZeroSweepsCountsDownFadesThenCopies) {
  // Four runs in all, as both lengths go through filtering in place and through mixing.
  for (ZuUInt32 frames : {512u, 2048u})
    for (bool mix : {false, true}) FiftyToZero(frames, mix);
}

TEST_F(VoiceFilter, FirstSetsAndPriming) {
  ASSERT_EQ(ZU_Success, ZuAudioLibSettings::SetAudioBufferSettings(48000, 512));
  std::vector<float> x;
  // Starts the tone at frame 0 each time, so the phase jumps between buffers. The models are not
  // troubled by this, as they start from the filter's real memories and the same input.
  auto fill = [&](Voice& v) {
    FillTone(v, 48000, 0);
    x.assign(v.Plane(0), v.Plane(0) + 512);
  };
  auto unchanged = [&](Voice& v) { return memcmp(x.data(), v.Plane(0), 512 * sizeof(float)) == 0; };

  {  // a first target of 30 is in force from the first frame; the high-pass memories follow the output
    Voice v(1, 512);
    v.filter.SetLPFPar(30.f);
    fill(v);
    const ModelBiquad m(v.LpMem());
    RunBatch({&v});
    EXPECT_TRUE(SameCoefs(Lpf(30.f), v.filter.GetState()->m_LPFCoefs));
    // A single stage at 30 over all 512 frames: a sweep up from 0 would miss this tolerance.
    EXPECT_LT(ModelError(m, x, v.Plane(0), {30.f}, 512), 1e-5);
    // The idle high-pass stage comes after the low-pass, so what it takes in and passes on are
    // both the low-pass output. With that history it can start later without a click.
    EXPECT_EQ(v.LpMem().fY1, v.HpMem().fX1);
    EXPECT_EQ(v.LpMem().fY2, v.HpMem().fX2);
    EXPECT_EQ(v.LpMem().fY1, v.HpMem().fY1);
    EXPECT_EQ(v.LpMem().fY2, v.HpMem().fY2);
  }
  {  // a first target of 0 uses the first set up: 30 later sweeps from 0
    Voice v(1, 512);
    v.filter.SetLPFPar(0.f);
    fill(v);
    RunBatch({&v});
    EXPECT_TRUE(unchanged(v));
    // The first set is used up even though the stage was bypassed and did nothing audible.
    EXPECT_FALSE(v.filter.GetLPFParams().bFirstSet);
    EXPECT_EQ(x[511], v.LpMem().fX1);  // the bypass keeps the signal's recent values
    v.filter.SetLPFPar(30.f);
    fill(v);
    const ModelBiquad m(v.LpMem());
    RunBatch({&v});
    // The sweep takes a quarter of 30 per stage of 128 frames, starting from the history that the
    // bypassed buffer left.
    EXPECT_LT(ModelError(m, x, v.Plane(0), {7.5f, 15.f, 22.5f, 30.f}, 128), 1e-5);
  }
  {  // both values 0 after construction, and 0.05 -> 0 on a bypassed stage: copies, no fade
    Voice v(1, 512);
    // The value 0.05 is stored and reached but is too small to end the bypass, so going back to 0
    // leaves no offset to fade.
    for (float value : {0.f, 0.05f, 0.f}) {
      v.filter.SetLPFPar(value);
      fill(v);
      RunBatch({&v});
      EXPECT_TRUE(unchanged(v)) << value;
      EXPECT_TRUE(v.filter.GetLPFParams().bBypass);
      EXPECT_TRUE(v.filter.GetLPFParams().bDcRemoved);
    }
  }
  {  // an active stage whose first set is 0 goes to bypass at once, with nothing to fade
    Voice v(1, 512);
    v.filter.SetLPFPar(40.f);
    fill(v);
    RunBatch({&v});
    // Without the reset, going from 40 to 0 would sweep and then count down. The reset turns the 0
    // into a first set, which takes the short way.
    v.filter.ResetRamp();
    v.filter.SetLPFPar(0.f);
    fill(v);
    RunBatch({&v});
    EXPECT_TRUE(unchanged(v));
    EXPECT_TRUE(v.filter.GetLPFParams().bBypass);
    EXPECT_TRUE(v.filter.GetLPFParams().bDcRemoved);
  }
  {  // a bypassed stage that moves (0 -> 0.05) beside an active one reaches its target in one buffer,
     // and the active stage's count-down goes on
    Voice v(1, 512);
    v.filter.SetLPFPar(30.f);
    fill(v);
    RunBatch({&v});
    v.filter.SetLPFPar(0.f);
    // The buffer is not refilled, so the filter works on its own last output. That does no harm
    // here, as only the records are checked.
    RunBatch({&v});
    ASSERT_EQ(4, v.filter.GetLPFParams().iNextBypass);
    RunBatch({&v});
    v.filter.SetHPFPar(0.05f);
    RunBatch({&v});
    EXPECT_EQ(0.05f, v.filter.GetHPFParams().fCurrentPar);
    EXPECT_TRUE(v.filter.GetHPFParams().bBypass);
    // The count stood at 4 after the sweep, fell to 3 in the next buffer and to 2 in the one where
    // the high-pass value moved. The two buffers below bring it to 0, which sets the bypass.
    EXPECT_EQ(2, v.filter.GetLPFParams().iNextBypass);
    RunBatch({&v});
    RunBatch({&v});
    EXPECT_TRUE(v.filter.GetLPFParams().bBypass);
  }
  {  // high-pass alone: the low-pass memories follow its input
    Voice v(2, 512);
    v.filter.SetHPFPar(30.f);
    fill(v);
    RunBatch({&v});
    EXPECT_TRUE(SameCoefs(Hpf(30.f), v.filter.GetState()->m_HPFCoefs));
    // The mirror of the low-pass case: the idle stage now comes first, so its input and output
    // history are both the input of the high-pass.
    for (ZuUInt32 c = 0; c < 2; ++c) {
      EXPECT_EQ(v.HpMem(c).fX1, v.LpMem(c).fY1);
      EXPECT_EQ(v.HpMem(c).fX2, v.LpMem(c).fY2);
      EXPECT_EQ(v.HpMem(c).fX1, v.LpMem(c).fX1);
      EXPECT_EQ(v.HpMem(c).fX2, v.LpMem(c).fX2);
    }
    EXPECT_EQ(x[511], v.HpMem(0).fX1);
  }
}

// Random values on many filters of 1 to 3 channels, the same on two sets of filters, driven buffer
// by buffer: every list, every transition, groups and calls cut at their limits.
// The records field by field (their padding is not part of them).
::testing::AssertionResult SameParams(const ZuBQFParams& a, const ZuBQFParams& b) {
  if (a.fCurrentPar == b.fCurrentPar && a.fTargetPar == b.fTargetPar && a.iNextBypass == b.iNextBypass &&
      a.bTargetDirty == b.bTargetDirty && a.bFirstSet == b.bFirstSet && a.bBypass == b.bBypass &&
      a.bDcRemoved == b.bDcRemoved)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "records differ";
}

struct Scenario {
  ZuUInt32 uFrames;
  std::vector<std::unique_ptr<Voice>> voices;
  unsigned seed = 12345;
  Scenario(ZuUInt32 in_uVoices, ZuUInt32 in_uFrames) : uFrames(in_uFrames) {
    // Channel counts run 1, 2, 3, 1 and so on, so groups have to be formed from filters of
    // different widths.
    for (ZuUInt32 i = 0; i < in_uVoices; ++i) voices.emplace_back(new Voice(1 + i % 3, in_uFrames));
  }
  unsigned Rand() {
    // Unsigned arithmetic wraps, so the sequence is the same on every platform. The low bits of
    // such a generator repeat quickly and are shifted out.
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  }
  // Same seed, same buffer index: the same values and input on every set.
  void Prepare(ZuUInt32 in_uBuffer) {
    // Seeding from the buffer index alone makes the values independent of earlier draws. Two
    // scenarios stay in step only if they have the same voices in the same order and are given the
    // same indices.
    seed = 777 + in_uBuffer * 31;
    static const float kValues[] = {0.f, 0.05f, 10.f, 30.f, 50.f, 80.f, 100.f};
    for (size_t i = 0; i < voices.size(); ++i) {
      Voice& v = *voices[i];
      // One draw decides all three events, so they can coincide: 20 changes both values, 97 only
      // resets. Most voices get no new value in a given buffer, which lets sweeps, count-downs and
      // fades run their course.
      const unsigned r = Rand();
      if (r % 4 == 0) v.filter.SetLPFPar(kValues[Rand() % 7]);
      if (r % 5 == 0) v.filter.SetHPFPar(kValues[Rand() % 7]);
      if (r % 97 == 0) v.filter.ResetRamp();
      // Samples from -1 to 1 in steps of 0.0001, on all channels. The cast to int comes before the
      // subtraction, which would wrap below zero in unsigned.
      for (float& s : v.data) s = (float)((int)(Rand() % 20001) - 10000) / 10000.f;
    }
  }
  std::vector<Voice*> All() {
    std::vector<Voice*> all;
    for (auto& v : voices) all.push_back(v.get());
    return all;
  }
};

void ExpectSameVoices(Scenario& a, Scenario& b, ZuUInt32 in_uBuffer) {
  for (size_t i = 0; i < a.voices.size(); ++i) {
    Voice &va = *a.voices[i], &vb = *b.voices[i];
    // Bit for bit, without tolerance. A fatal failure here returns from this helper only, and the
    // calling test goes on to its next buffer.
    ASSERT_EQ(0, memcmp(va.data.data(), vb.data.data(), va.data.size() * sizeof(float)))
        << "voice " << i << ", buffer " << in_uBuffer;
    const ZuUInt32 ch = va.filter.GetChannelConfig().uNumChannels;
    // Reads the high-pass memories as lying straight after the low-pass ones: three channels make
    // six records in one comparison. Splitting the two arrays would break this.
    ASSERT_EQ(0, memcmp(va.filter.GetState()->m_pLPFMems, vb.filter.GetState()->m_pLPFMems,
                        2 * ch * sizeof(ZU::ZuBiquadMemories)));
    ASSERT_TRUE(SameParams(va.filter.GetLPFParams(), vb.filter.GetLPFParams()));
    ASSERT_TRUE(SameParams(va.filter.GetHPFParams(), vb.filter.GetHPFParams()));
  }
}

// The longer batch reaches past the filters whose sorting the batch keeps.
TEST_F(VoiceFilter, GroupedBatchEqualsOneByOneAndAllocatesNothing) {
  // The last case is tied to the constant, so it goes on exceeding the limit if that is raised.
  const struct {
    ZuUInt32 uFrames, uVoices;
  } cases[] = {{512, 200}, {1024, 200}, {512, ZU::kMaxSortedInputs + 40}};
  for (const auto& cs : cases) {
    const ZuUInt32 frames = cs.uFrames;
    ASSERT_EQ(ZU_Success, ZuAudioLibSettings::SetAudioBufferSettings(48000, frames));
    Scenario grouped(cs.uVoices, frames), single(cs.uVoices, frames);
    for (ZuUInt32 b = 0; b < 14; ++b) {
      grouped.Prepare(b);
      single.Prepare(b);
      // The count is taken after Prepare, so that only the batch itself is measured. It must take
      // no memory through the hooked allocator, whatever the number of voices.
      const long allocations = MemHooks::AllocationCount();
      RunBatch(grouped.All());
      EXPECT_EQ(allocations, MemHooks::AllocationCount());
      for (auto& v : single.voices) RunBatch({v.get()});
      // Checked after every buffer, as the samples are overwritten by the next Prepare and a
      // difference is easiest to trace where it first appears.
      ExpectSameVoices(grouped, single, b);
    }
  }
}

// 4096 frames at 8000 Hz make 171 stages of 24 frames: the sweep runs over 64 stages, the last one
// longer, and ends at the target; groups and calls shrink to fit their arrays.
TEST_F(VoiceFilter, BuffersOfManyStagesEndWithALongerStage) {
  ASSERT_EQ(ZU_Success, ZuAudioLibSettings::SetAudioBufferSettings(8000, 4096));
  // 170 stages of 24 frames cover 4080 of the 4096 frames; the remaining 16 need one more.
  ASSERT_EQ(171u, ZuAudioLibSettings::g_uNumBlockToReachTarget);
  Scenario grouped(70, 4096), single(70, 4096);
  for (ZuUInt32 b = 0; b < 8; ++b) {
    grouped.Prepare(b);
    single.Prepare(b);
    RunBatch(grouped.All());
    for (auto& v : single.voices) RunBatch({v.get()});
    ExpectSameVoices(grouped, single, b);
  }
  Voice v(2, 4096);
  v.filter.SetLPFPar(20.f);
  v.filter.SetHPFPar(10.f);
  // First sets are in force at once, so this buffer gives both stages a starting value. Only the
  // next one is a real sweep, from 20 to 70 and from 10 to 60.
  RunBatch({&v});
  v.filter.SetLPFPar(70.f);
  v.filter.SetHPFPar(60.f);
  RunBatch({&v});
  EXPECT_TRUE(SameCoefs(Lpf(70.f, 8000.f), v.filter.GetState()->m_LPFCoefs));
  EXPECT_TRUE(SameCoefs(Hpf(60.f, 8000.f), v.filter.GetState()->m_HPFCoefs));
  EXPECT_EQ(70.f, v.filter.GetLPFParams().fCurrentPar);
}

TEST_F(VoiceFilter, NativeKernelsEqualScalar) {
  ASSERT_EQ(ZU_Success, ZuAudioLibSettings::SetAudioBufferSettings(44100, 1024));
  Scenario native(150, 1024), scalar(150, 1024);
  for (ZuUInt32 b = 0; b < 14; ++b) {
    native.Prepare(b);
    scalar.Prepare(b);
    // The two kernel forms have to agree bit for bit, in samples as well as memories, so a kernel
    // that rounds in another order or fuses operations in only one form fails here.
    RunBatch(native.All(), ZU::ZuLpHpFilterKernels::Native());
    RunBatch(scalar.All(), ZU::ZuLpHpFilterKernels::Scalar());
    ExpectSameVoices(native, scalar, b);
  }
}

// One source at a time, filtering and mixing into a stereo destination equals filtering out of
// place and then mixing the result, for every transition the scenario brings.
TEST_F(VoiceFilter, MixingVariantEqualsFilterThenMix) {
  for (ZuUInt32 frames : {1024u, 2048u}) {
    ASSERT_EQ(ZU_Success, ZuAudioLibSettings::SetAudioBufferSettings(48000, frames));
    Scenario mixed(24, frames), filtered(24, frames);
    // The destinations are stereo; tmp has room for the widest source, three channels.
    std::vector<float> d1(2 * frames), d2(2 * frames), tmp(3 * frames);
    ZuAudioBuffer dest1, dest2, out;
    dest1.AttachContiguousDeinterleavedData(d1.data(), (ZuUInt16)frames, 0, Config(2));
    dest2.AttachContiguousDeinterleavedData(d2.data(), (ZuUInt16)frames, 0, Config(2));
    // One row of four gains for each source channel, of which a stereo destination uses the first
    // two. The third row has a gain close to zero that does not change, beside an ordinary one.
    const float prev[12] = {0.7f, 0.2f, 0, 0, 0.1f, 0.9f, 0, 0, 1e-8f, 0.5f, 0, 0};
    const float next[12] = {0.6f, 0.3f, 0, 0, 0.1f, 0.8f, 0, 0, 1e-8f, 0.5f, 0, 0};
    ZuRamp att(0.9f, 0.5f);
    double worst = 0;
    for (ZuUInt32 b = 0; b < 14; ++b) {
      mixed.Prepare(b);
      filtered.Prepare(b);
      for (size_t i = 0; i < mixed.voices.size(); ++i) {
        Voice &vm = *mixed.voices[i], &vf = *filtered.voices[i];
        // Cleared for each voice, so a comparison covers one source and an error cannot hide in a
        // sum.
        std::fill(d1.begin(), d1.end(), 0.f);
        std::fill(d2.begin(), d2.end(), 0.f);
        CZuSrcLpHpFilter* fm = &vm.filter;
        ZuAudioBuffer* src = &vm.buf;
        const float* pPrev = prev;
        const float* pNext = next;
        // Set to 0 so that the check below proves the call itself sets the valid frames.
        dest1.uValidFrames = 0;
        const ZU::JobMgr::Job job =
            CZuSrcLpHpFilter::ExecuteSrcLpHpFiltersAndMixAsync(1, &fm, &src, &dest1, &att, &pPrev, &pNext, true);
        // No job handle comes back, so the work is finished on return and the output can be read
        // at once.
        EXPECT_FALSE(job.NDHandle.IsValid());
        EXPECT_EQ(frames, dest1.uValidFrames);
        out.AttachContiguousDeinterleavedData(tmp.data(), (ZuUInt16)frames, (ZuUInt16)frames, vf.buf.channelConfig);
        CZuSrcLpHpFilter* ff = &vf.filter;
        ZuAudioBuffer* fsrc = &vf.buf;
        ZuAudioBuffer* fout = &out;
        CZuSrcLpHpFilter::ExecuteSrcLpHpFilters(1, &ff, &fsrc, &fout);
        // The step of 1 / frames moves the gains from prev to next over the buffer, the
        // counterpart of the true passed to the mixing variant. The bypassed-list test pairs false
        // with a step of 0.
        ZuMixer::MixNinNChannels(&out, &dest2, att, prev, next, 1.f / frames, frames);
        // Up to 1024 frames the two ways must agree in every bit. Longer buffers are mixed in
        // spans, whose ramps round differently, so there only the largest difference is kept and
        // tested at the end.
        if (frames <= 1024) {
          ASSERT_EQ(0, memcmp(d1.data(), d2.data(), d1.size() * sizeof(float))) << "voice " << i << " buffer " << b;
        } else {
          for (size_t k = 0; k < d1.size(); ++k) worst = fmax(worst, fabs(d1[k] - d2[k]));
        }
        ASSERT_TRUE(SameParams(vm.filter.GetLPFParams(), vf.filter.GetLPFParams()));
      }
    }
    EXPECT_LT(worst, 1e-5);
  }
}

// Adding a low-pass-only filter moves the first high-pass-only entry to the end.
TEST_F(VoiceFilter, OneStageListKeepsLowPassFirst) {
  ZuUInt16 idx[5];
  // The list writes to the caller's index array, which has exactly one slot for each of the five
  // entries added.
  ZU::ZuLpHpFilterNonPairOperationList list = {idx, 0, 0, 0};
  list.AddHpf(1, 1);
  list.AddHpf(2, 2);
  // The indices stand at 1, 2 before this call. Entry 1 moves to the end and 3 takes its place,
  // giving 3, 2, 1. After 4 is appended, adding 5 moves 2 in the same way: 3, 5, 1, 4, 2. The
  // high-pass entries therefore do not keep their order.
  list.AddLpf(3, 1);
  list.AddHpf(4, 1);
  list.AddLpf(5, 2);
  const ZuUInt16 expected[5] = {3, 5, 1, 4, 2};
  EXPECT_EQ(0, memcmp(expected, idx, sizeof(idx)));
  // The low-pass entries fill slots 0 and 1, the high-pass ones 2 to 4. The second arguments, 1 +
  // 2 + 1 + 1 + 2, add up to the 7 channels.
  EXPECT_EQ(2u, list.uLpfEndIdx);
  EXPECT_EQ(5u, list.uHpfEndIdx);
  EXPECT_EQ(7u, list.uNumChannels);
}

// The mixing variant adds the filtered lists before the bypassed sources, whatever the batch order.
TEST_F(VoiceFilter, MixingAddsTheBypassListLast) {
  ASSERT_EQ(ZU_Success, ZuAudioLibSettings::SetAudioBufferSettings(48000, 512));
  // The first voice gets no values and so stays bypassed. The third is a twin of the second:
  // running the reference on it leaves the state of the tested filter alone.
  Voice bypassed(1, 512), filtered(1, 512), copy(1, 512);
  for (Voice* v : {&filtered, &copy}) {
    v->filter.SetLPFPar(35.f);
    v->filter.SetHPFPar(25.f);
  }
  unsigned seed = 99;
  for (Voice* v : {&bypassed, &filtered}) {
    for (float& x : v->data) {
      seed = seed * 1103515245u + 12345u;
      x = (float)((int)((seed >> 8) % 20001) - 10000) / 7777.f;
    }
  }
  // Both hold 512 samples, so the copy goes into the storage that copy.buf already points to.
  copy.data = filtered.data;
  // A destination that already holds a mix, so that the order of the two additions shows.
  std::vector<float> d1(512), tmp(512);
  // Float addition rounds at each step, so adding two sources to a destination that is not silent
  // can give other bits in another order.
  for (ZuUInt32 k = 0; k < 512; ++k) d1[k] = (float)sin(k * 0.37) * 1.3f;
  std::vector<float> d2(d1);
  ZuAudioBuffer dest1, dest2, out;
  dest1.AttachContiguousDeinterleavedData(d1.data(), 512, 0, Config(1));
  dest2.AttachContiguousDeinterleavedData(d2.data(), 512, 0, Config(1));
  out.AttachContiguousDeinterleavedData(tmp.data(), 512, 512, Config(1));
  const float prev[4] = {0.37f, 0, 0, 0}, next[4] = {0.91f, 0, 0, 0};
  ZuRamp att[2] = {ZuRamp(0.3f, 0.7f), ZuRamp(1.1f, 0.2f)};
  const float* prevs[2] = {prev, prev};
  const float* nexts[2] = {next, next};
  CZuSrcLpHpFilter* filters[2] = {&bypassed.filter, &filtered.filter};
  ZuAudioBuffer* srcs[2] = {&bypassed.buf, &filtered.buf};
  CZuSrcLpHpFilter::ExecuteSrcLpHpFiltersAndMixAsync(2, filters, srcs, &dest1, att, prevs, nexts, false);

  CZuSrcLpHpFilter* f = &copy.filter;
  ZuAudioBuffer* src = &copy.buf;
  ZuAudioBuffer* o = &out;
  CZuSrcLpHpFilter::ExecuteSrcLpHpFilters(1, &f, &src, &o);
  // The filtered source is mixed first although it is second in the batch, each with its own ramp:
  // att[1] here, att[0] for the bypassed one.
  ZuMixer::MixNinNChannels(&out, &dest2, att[1], prev, next, 0.f, 512);
  ZuMixer::MixNinNChannels(&bypassed.buf, &dest2, att[0], prev, next, 0.f, 512);
  EXPECT_EQ(0, memcmp(d1.data(), d2.data(), 512 * sizeof(float)));
  // Bypassed memories follow the source.
  EXPECT_EQ(bypassed.data[511], bypassed.LpMem().fX1);
  // The newest sample is in the first memory and the one before it in the second. With both stages
  // bypassed, even the high-pass output history is the plain source.
  EXPECT_EQ(bypassed.data[510], bypassed.HpMem().fY2);
}

TEST_F(VoiceFilter, MixingWithoutInputsLeavesTheDestination) {
  float d[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ZuAudioBuffer dest;
  dest.AttachContiguousDeinterleavedData(d, 4, 1, Config(2));
  const ZU::JobMgr::Job job =
      CZuSrcLpHpFilter::ExecuteSrcLpHpFiltersAndMixAsync(0, nullptr, nullptr, &dest, nullptr, nullptr, nullptr, true);
  EXPECT_FALSE(job.NDHandle.IsValid());
  // The valid frames stay at the 1 set above; they are not raised to the buffer length when
  // nothing was mixed.
  EXPECT_EQ(1, dest.uValidFrames);
  EXPECT_EQ(8.f, d[7]);
}

// A filter without state, one whose buffer is shorter than the batch and a null one are left out;
// the others run as usual.
TEST_F(VoiceFilter, UnfitFiltersAreLeftOut) {
  ASSERT_EQ(ZU_Success, ZuAudioLibSettings::SetAudioBufferSettings(48000, 512));
  Voice good(1, 512), shortBuf(1, 256), noState(1, 512);
  // The value set on this filter below is stored without any state behind it.
  noState.filter.Term();
  for (Voice* v : {&good, &shortBuf, &noState}) {
    v->filter.SetLPFPar(50.f);
    FillTone(*v, 48000, 0);
  }
  const std::vector<float> x(good.data);
  // The arrays are matched by index, so the null filter still takes up a slot, here paired with
  // the good voice's buffer.
  std::vector<CZuSrcLpHpFilter*> filters = {&good.filter, &shortBuf.filter, nullptr, &noState.filter};
  std::vector<ZuAudioBuffer*> bufs = {&good.buf, &shortBuf.buf, &good.buf, &noState.buf};
  CZuSrcLpHpFilter::ExecuteSrcLpHpFilters(4, filters.data(), nullptr, bufs.data());
  EXPECT_NE(0, memcmp(x.data(), good.data.data(), 512 * sizeof(float)));
  EXPECT_EQ(0, memcmp(x.data(), noState.data.data(), 512 * sizeof(float)));
  // The short voice got the same tone from frame 0, so its 256 frames can be compared with the
  // start of x.
  EXPECT_EQ(0, memcmp(x.data(), shortBuf.data.data(), 256 * sizeof(float)));
  EXPECT_TRUE(shortBuf.filter.GetLPFParams().bTargetDirty);  // not examined either
}

// After a loud tone the memories decay to exact zeros: silence gives exact silence within a second.
TEST_F(VoiceFilter, SilenceAfterToneReachesExactZeros) {
  ASSERT_EQ(ZU_Success, ZuAudioLibSettings::SetAudioBufferSettings(48000, 512));
  for (const ZU::ZuLpHpFilterKernels* k : {&ZU::ZuLpHpFilterKernels::Native(), &ZU::ZuLpHpFilterKernels::Scalar()}) {
    // One voice with both stages and one for each single stage, so that the kernels for pairs and
    // for one stage are all tried.
    Voice pair(2, 512), lowOnly(1, 512), highOnly(1, 512);
    pair.filter.SetLPFPar(60.f);
    pair.filter.SetHPFPar(40.f);
    lowOnly.filter.SetLPFPar(85.f);
    highOnly.filter.SetHPFPar(70.f);
    const std::vector<Voice*> all = {&pair, &lowOnly, &highOnly};
    // 94 buffers of 512 frames are 48128 frames, just over a second at 48000 Hz.
    for (ZuUInt32 b = 0; b < 94; ++b) {
      for (Voice* v : all)
        for (ZuUInt32 k = 0; k < v->data.size(); ++k) v->data[k] = (float)sin(2 * M_PI * 1000 * (b * 512 + k) / 48000.0);
      RunBatch(all, *k);
    }
    // Buffers are counted from 1, so 0 would mean that no sample was left over at all.
    ZuUInt32 lastNonZero = 0;
    // Runs 26 buffers past the limit of 94, so a small value that lingers or comes back later is
    // still caught. The feedback of a recursive filter fades only gradually, which is why exact
    // zeros need testing.
    for (ZuUInt32 b = 1; b <= 120; ++b) {
      for (Voice* v : all) std::fill(v->data.begin(), v->data.end(), 0.f);
      RunBatch(all, *k);
      for (Voice* v : all)
        for (float s : v->data)
          if (s != 0.f) lastNonZero = b;
    }
    EXPECT_LE(lastNonZero, 94u) << (k == &ZU::ZuLpHpFilterKernels::Native() ? "native" : "scalar");
  }
}

}  // namespace
