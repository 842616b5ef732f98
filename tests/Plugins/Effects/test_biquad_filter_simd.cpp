// The effects' biquads: the design against its single-precision model, and the mono, pair and quad
// forms against the direct recursion.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <vector>

#include "SoundEngine/Plugins/Effects/Common/BiquadFilterSimd.h"
#include "support/ZuTestPluginHost.h"
#include "support/ZuTestReferenceVectors.h"

namespace {

using DSP::SIMD::BiquadFilterMultiSIMD;

TEST(BiquadDesign, MatchesModelOfEveryShape) {
  const char* path = getenv("FENVO_BIQUAD_REFERENCE");
  ASSERT_NE(nullptr, path);
  ZuTest::ReferenceCases cases;
  ASSERT_TRUE(ZuTest::ReadReferenceCases(path, cases));
  ASSERT_EQ(36u, cases.size());
  for (auto& c : cases) {
    SCOPED_TRACE(c.first);
    ZuTest::ReferenceFields& f = c.second;
    ZU::ZuBiquadCoefficients k;
    DSP::ComputeBiquadDesign((DSP::FilterType)(int)f["type"][0], (float)f["fs"][0], (float)f["freq"][0],
                             (float)f["gain"][0], (float)f["q"][0], k);
    const float got[5] = {k.fB0, k.fB1, k.fB2, k.fA1, k.fA2};
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(f["coefs"][i], got[i], 2e-6 * (1.0 + fabs(f["coefs"][i]))) << i;
  }
}

TEST(BiquadDesign, BoundsEveryInput) {
  ZU::ZuBiquadCoefficients k;
  // A peaking filter of 0 dB is the identity; so is a type outside the nine.
  DSP::ComputeBiquadDesign(DSP::FilterType_Peaking, 48000, 1000, 0, 1, k);
  EXPECT_FLOAT_EQ(k.fB0, 1.0f);
  EXPECT_FLOAT_EQ(k.fB1, k.fA1);
  EXPECT_FLOAT_EQ(k.fB2, k.fA2);
  for (int type : {9, 200, -1}) {
    DSP::ComputeBiquadDesign((DSP::FilterType)type, 48000, 1000, 6, 1, k);
    EXPECT_EQ(1.0f, k.fB0);
    EXPECT_EQ(0.0f, k.fB1 + k.fB2 + k.fA1 + k.fA2);
  }
  // Above 0.45 fs the design is the one at 0.45 fs.
  ZU::ZuBiquadCoefficients at;
  DSP::ComputeBiquadDesign(DSP::FilterType_LowPass, 48000, 30000, 0, 1, k);
  DSP::ComputeBiquadDesign(DSP::FilterType_LowPass, 48000, 21600, 0, 1, at);
  EXPECT_EQ(at.fB0, k.fB0);
  EXPECT_EQ(at.fA2, k.fA2);
  const float bad[] = {NAN, INFINITY, -INFINITY, 0.0f, -5.0f, 1e30f, -1e30f, -2000.0f};
  for (int type = 0; type < 9; ++type)
    for (float f : bad)
      for (float g : bad)
        for (float q : bad) {
          DSP::ComputeBiquadDesign((DSP::FilterType)type, 48000, f, g, q, k);
          const float all[5] = {k.fB0, k.fB1, k.fB2, k.fA1, k.fA2};
          for (float v : all) ASSERT_TRUE(isfinite(v)) << type << " " << f << " " << g << " " << q;
        }
}

void Direct(const ZU::ZuBiquadCoefficients& c, std::vector<float>& io_x) {
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  for (float& s : io_x) {
    const double x = s;
    const double y = c.fB0 * x + c.fB1 * x1 + c.fB2 * x2 - c.fA1 * y1 - c.fA2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    s = (float)y;
  }
}

TEST(BiquadFilterSimd, FormsEqualTheDirectRecursion) {
  ZU::ZuBiquadCoefficients c;
  DSP::ComputeBiquadDesign(DSP::FilterType_Peaking, 48000, 2500, 9, 1.5f, c);
  const ZuUInt32 frameCounts[] = {1, 3, 4, 6, 17, 64, 255, 1024};
  for (ZuUInt32 channels = 1; channels <= 8; ++channels)
    for (bool mono : {false, true})
      for (ZuUInt32 frames : frameCounts) {
        SCOPED_TRACE(testing::Message() << channels << " channels, " << frames << " frames, mono " << mono);
        ZuTest::CountingPluginAlloc alloc;
        BiquadFilterMultiSIMD filter;
        ASSERT_EQ(ZU_Success, filter.Init(&alloc, channels, mono));
        filter.ComputeCoefs(DSP::FilterType_Peaking, 48000, 2500, 9, 1.5f);
        const ZuUInt32 stride = ((frames + 3) & ~3u) + 4;
        std::vector<float> buffer(stride * channels, 0.0f);
        std::vector<std::vector<float>> expected(channels);
        srand(channels * 1000 + frames);
        // Two calls, so the carried state is checked too.
        for (int call = 0; call < 2; ++call) {
          for (ZuUInt32 ch = 0; ch < channels; ++ch)
            for (ZuUInt32 i = 0; i < frames; ++i) {
              const float v = (float)(rand() % 20001) / 20000.0f - 0.5f;
              buffer[ch * stride + i] = v;
              expected[ch].push_back(v);
            }
          if (mono) {
            for (ZuUInt32 ch = 0; ch < channels; ++ch) filter.ProcessBufferMono(&buffer[ch * stride], frames, ch);
          } else {
            filter.ProcessBuffer(buffer.data(), frames, stride);
          }
          for (ZuUInt32 ch = 0; ch < channels; ++ch) {
            std::vector<float> ref = expected[ch];
            Direct(c, ref);
            for (ZuUInt32 i = 0; i < frames; ++i)
              ASSERT_NEAR(ref[call * frames + i], buffer[ch * stride + i], 2e-5f) << ch << " " << i;
          }
        }
        filter.Term(&alloc);
        EXPECT_EQ(0, alloc.m_iLive);
      }
}

TEST(BiquadFilterSimd, LayoutPaddingAndFailures) {
  ZuTest::CountingPluginAlloc alloc;
  BiquadFilterMultiSIMD filter;
  ASSERT_EQ(ZU_Success, filter.Init(&alloc, 6, false));
  EXPECT_EQ(6u, filter.m_coefs.m_uCoefFlags & 7u);
  EXPECT_EQ(29u * 4, filter.m_coefs.m_uSize);
  EXPECT_EQ(32u * 4, filter.m_memories.m_uSize);
  ASSERT_EQ(ZU_Success, filter.Init(&alloc, 1, true));
  filter.ComputeCoefs(DSP::FilterType_LowPass, 48000, 1000, 0, 1);
  float samples[8] = {1, 2, 3, 4, 5, 6, 99, 99};
  filter.ProcessBufferMono(samples, 6, 0);
  ZU::ZuBiquadCoefficients c;
  DSP::ComputeBiquadDesign(DSP::FilterType_LowPass, 48000, 1000, 0, 1, c);
  std::vector<float> ref = {1, 2, 3, 4, 5, 6};
  Direct(c, ref);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(ref[i], samples[i], 1e-6f) << i;
  // Frames past the count are neither read nor written.
  EXPECT_EQ(99.0f, samples[6]);
  EXPECT_EQ(99.0f, samples[7]);
  filter.Term(&alloc);
  EXPECT_EQ(0, alloc.m_iLive);
  for (unsigned failAt : {1u, 2u}) {
    ZuTest::CountingPluginAlloc failing;
    failing.m_uFailAt = failAt;
    BiquadFilterMultiSIMD f;
    EXPECT_EQ(failAt == 1 ? ZU_Fail : ZU_InsufficientMemory, f.Init(&failing, 5, false));
    EXPECT_EQ(0, failing.m_iLive);
    f.Term(&failing);
  }
}

// Planes packed back to back with no room after the last frame (509 frames), then a full 512-frame
// buffer: nothing is written past a plane, and the state runs on as in one long recursion.
TEST(BiquadFilterSimd, UnevenPlanesStayInsideAndCarryState) {
  ZU::ZuBiquadCoefficients c;
  DSP::ComputeBiquadDesign(DSP::FilterType_LowShelf, 48000, 300, -6, 0.7f, c);
  for (ZuUInt32 channels : {1u, 2u, 3u, 4u, 5u, 7u})
    for (bool mono : {false, true}) {
      SCOPED_TRACE(testing::Message() << channels << " channels, mono " << mono);
      ZuTest::CountingPluginAlloc alloc;
      BiquadFilterMultiSIMD filter;
      ASSERT_EQ(ZU_Success, filter.Init(&alloc, channels, mono));
      filter.ComputeCoefs(DSP::FilterType_LowShelf, 48000, 300, -6, 0.7f);
      std::vector<std::vector<float>> expected(channels);
      srand(channels);
      for (ZuUInt32 frames : {509u, 512u, 3u, 8u}) {
        // Exactly sized, so ASan sees a write past the last plane; a write past another plane shows
        // as a wrong first sample of the next one.
        std::unique_ptr<float[]> planes(new float[frames * channels]);
        for (ZuUInt32 ch = 0; ch < channels; ++ch)
          for (ZuUInt32 i = 0; i < frames; ++i) {
            const float v = (float)(rand() % 20001) / 20000.0f - 0.5f;
            planes[ch * frames + i] = v;
            expected[ch].push_back(v);
          }
        if (mono) {
          for (ZuUInt32 ch = 0; ch < channels; ++ch) filter.ProcessBufferMono(&planes[ch * frames], frames, ch);
        } else {
          filter.ProcessBuffer(planes.get(), frames, frames);
        }
        for (ZuUInt32 ch = 0; ch < channels; ++ch) {
          std::vector<float> ref = expected[ch];
          Direct(c, ref);
          const size_t first = ref.size() - frames;
          for (ZuUInt32 i = 0; i < frames; ++i)
            ASSERT_NEAR(ref[first + i], planes[ch * frames + i], 2e-5f) << frames << " frames, ch " << ch << " " << i;
        }
      }
      filter.Term(&alloc);
    }
}

// A cascade of mono filters in one pass against the same filters run one after the other over the
// whole buffer: identical bits in every frame written (the padding too) and in every memory, for one to
// six stages (past a group of four), in calls of uneven lengths with 1-3 frames past the last vector.
TEST(BiquadFilterSimd, MonoCascadeEqualsStagesOneByOne) {
  const DSP::FilterType types[] = {DSP::FilterType_LowPass, DSP::FilterType_Peaking, DSP::FilterType_HighShelf,
                                   DSP::FilterType_Notch,   DSP::FilterType_BandPass, DSP::FilterType_LowPass};
  const ZuUInt32 calls[][3] = {{4, 8, 512}, {1, 2, 3}, {5, 6, 7}, {17, 62, 255}, {0, 4, 1023}};
  for (ZuUInt32 stages = 1; stages <= 6; ++stages)
    for (const auto& lengths : calls) {
      SCOPED_TRACE(testing::Message() << stages << " stages, calls " << lengths[0] << " " << lengths[1] << " "
                                      << lengths[2]);
      DSP::BiquadFilterMonoSIMD one[6], cascade[6];
      for (ZuUInt32 j = 0; j < stages; ++j) {
        one[j].ComputeCoefs(types[j], 192000, 1000.0f + 7000.0f * (float)j, 6.0f - 3.0f * (float)j, 0.7f);
        cascade[j].ComputeCoefs(types[j], 192000, 1000.0f + 7000.0f * (float)j, 6.0f - 3.0f * (float)j, 0.7f);
      }
      srand(stages * 7 + lengths[2]);
      for (ZuUInt32 frames : lengths) {
        std::vector<float> a(frames + 4), b;
        for (float& v : a) v = (float)(rand() % 20001) / 10000.0f - 1.0f;
        b = a;
        for (ZuUInt32 j = 0; j < stages; ++j) one[j].ProcessBuffer(a.data(), frames);
        DSP::SIMD::ProcessMonoCascade(cascade, stages, b.data(), frames);
        ASSERT_EQ(0, memcmp(a.data(), b.data(), a.size() * sizeof(float))) << frames << " frames";
        for (ZuUInt32 j = 0; j < stages; ++j)
          ASSERT_EQ(0, memcmp(one[j].m_memories.m_memories, cascade[j].m_memories.m_memories, 4 * sizeof(float)))
              << "stage " << j;
      }
    }
}

// The block form out of place: the input is left alone and the output equals the blocks in turn.
TEST(BiquadFilterSimd, MonoBlockCascadeOutOfPlace) {
  const ZuUInt32 stages = 5, frames = 68;
  alignas(16) float blocks[stages][DSP::SIMD::kMonoBlockFloats];
  float statesOne[stages][4] = {}, statesCascade[stages][4] = {};
  const float* pBlocks[stages];
  float* pStates[stages];
  for (ZuUInt32 j = 0; j < stages; ++j) {
    ZU::ZuBiquadCoefficients c;
    DSP::ComputeBiquadDesign(DSP::FilterType_LowPass, 48000, 3000.0f + 2000.0f * (float)j, 0, 0.9f, c);
    DSP::SIMD::SetMonoBlock(blocks[j], c.fB0, c.fB1, c.fB2, c.fA1, c.fA2);
    pBlocks[j] = blocks[j];
    pStates[j] = statesCascade[j];
  }
  std::vector<float> in(frames), expected, out(frames + 4, 7.0f);
  for (ZuUInt32 i = 0; i < frames; ++i) in[i] = (i % 9 == 0) ? 1.0f : -0.25f;
  expected = in;
  const std::vector<float> saved = in;
  for (ZuUInt32 j = 0; j < stages; ++j)
    DSP::SIMD::ProcessMonoBlock(blocks[j], statesOne[j], expected.data(), expected.data(), frames);
  DSP::SIMD::ProcessMonoCascade(pBlocks, pStates, stages, in.data(), out.data(), frames);
  EXPECT_EQ(saved, in);
  EXPECT_EQ(0, memcmp(expected.data(), out.data(), frames * sizeof(float)));
  EXPECT_EQ(7.0f, out[frames]);
  EXPECT_EQ(0, memcmp(statesOne, statesCascade, sizeof(statesOne)));
}

// The decimation by four through three stages against the stages in turn in double precision (and
// no further off than the stages' own single-precision form): every fourth output and the memories
// after each call, for calls of 0 to 7 groups (steps of three and single groups), and then the stages
// going on by themselves from the memories it left. Distinct stages, so that a stage's memories in
// another's place shows.
TEST(BiquadFilterSimd, DecimatorByFourFollowsTheStagesInTurn) {
  const DSP::FilterType types[3] = {DSP::FilterType_LowPass, DSP::FilterType_Peaking, DSP::FilterType_HighPass};
  const float freqs[3] = {24000.0f, 9000.0f, 300.0f}, gains[3] = {0.0f, 9.0f, 0.0f};
  DSP::BiquadFilterMonoSIMD stages[3], inTurn[3];
  double c[3][5];
  const float* blocks[3];
  float* states[3];
  for (int j = 0; j < 3; ++j) {
    ZU::ZuBiquadCoefficients k;
    DSP::ComputeBiquadDesign(types[j], 192000, freqs[j], gains[j], 0.9f, k);
    stages[j].SetCoefs(k);
    inTurn[j].SetCoefs(k);
    c[j][0] = k.fB0, c[j][1] = k.fB1, c[j][2] = k.fB2, c[j][3] = k.fA1, c[j][4] = k.fA2;
    blocks[j] = stages[j].m_coefs.m_pCoefs;
    states[j] = stages[j].m_memories.m_memories;
  }
  DSP::SIMD::MonoDecimator4 dec;
  dec.SetStages(blocks);
  double mem[3][4] = {};  // x[n-1], x[n-2], y[n-1], y[n-2]
  auto reference = [&](float in_x) {
    double x = in_x;
    for (int j = 0; j < 3; ++j) {
      double* m = mem[j];
      const double y = c[j][0] * x + c[j][1] * m[0] + c[j][2] * m[1] - c[j][3] * m[2] - c[j][4] * m[3];
      m[1] = m[0], m[0] = x, m[3] = m[2], m[2] = y;
      x = y;
    }
    return x;
  };
  srand(61);
  const ZuUInt32 groups[] = {7, 1, 3, 0, 2, 4, 5, 6, 3, 3, 1};
  double worst = 0, worstInTurn = 0;
  for (ZuUInt32 n : groups) {
    SCOPED_TRACE(testing::Message() << n << " groups");
    std::vector<float> in(4 * n), out(n + 1, 7.0f);
    for (float& v : in) v = (float)(rand() % 20001) / 10000.0f - 1.0f;
    std::vector<float> full = in;
    for (auto& st : inTurn) st.ProcessBuffer(full.data(), (ZuUInt32)full.size());
    dec.Process(states, in.data(), out.data(), n);
    EXPECT_EQ(7.0f, out[n]);
    for (ZuUInt32 g = 0; g < n; ++g) {
      double y = 0;
      for (int k = 0; k < 4; ++k) y = reference(in[4 * g + k]);
      worst = fmax(worst, fabs(y - out[g]));
      worstInTurn = fmax(worstInTurn, fabs(y - full[4 * g + 3]));
      ASSERT_NEAR(y, out[g], 1e-4) << "group " << g;
    }
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 4; ++k) ASSERT_NEAR(mem[j][k], states[j][k], 1e-4) << "stage " << j << " memory " << k;
  }
  // The stages' own form continues from those memories.
  std::vector<float> tail(16);
  for (float& v : tail) v = (float)(rand() % 20001) / 10000.0f - 1.0f;
  std::vector<double> expected;
  for (float v : tail) expected.push_back(reference(v));
  for (auto& st : stages) st.ProcessBuffer(tail.data(), (ZuUInt32)tail.size());
  for (size_t i = 0; i < tail.size(); ++i) ASSERT_NEAR(expected[i], tail[i], 1e-4) << i;
  // The high-pass's pole near 1 costs the single-precision forms alike: no worse than the stages'.
  EXPECT_GT(worst, 0.0);
  EXPECT_LE(worst, 2.0 * worstInTurn);
}

// The first-order step of a block whose b0 is 1 and b2, a2 are 0 gives the full step's values, and
// a frame by the direct recursion between groups continues either form alike.
TEST(BiquadFilterSimd, FirstOrderStepEqualsTheFullStep) {
  struct Case {
    float b1, a1;
  };
  const Case cases[] = {{-1.0f, -0.99476403f}, {-1.0f, -0.5f}, {0.5f, 0.25f}, {-0.3f, 0.0f}};
  for (const Case& k : cases) {
    alignas(16) float block[DSP::SIMD::kMonoBlockFloats];
    DSP::SIMD::SetMonoBlock(block, 1.0f, k.b1, 0.0f, k.a1, 0.0f);
    const float state[4] = {0.125f, 0.0f, -0.25f, 0.0f};
    DSP::SIMD::MonoStage full, first;
    full.From(block, state);
    first.From(block, state);
    ZuUInt32 r = 99;
    for (int g = 0; g < 300; ++g) {
      alignas(16) float in[4], a[4], b[4];
      for (float& f : in) {
        r = r * 1664525u + 1013904223u;
        f = g % 50 == 7 ? 0.0f : (float)(ZuInt32)r / 2147483648.0f * (g % 3 ? 1.0f : 1e-30f);
      }
      ZuSimd::Store(a, full.Step(ZuSimd::Load(in)));
      ZuSimd::Store(b, first.StepFirstOrder(ZuSimd::Load(in)));
      for (int l = 0; l < 4; ++l) ASSERT_EQ(a[l], b[l]) << k.b1 << " " << k.a1 << " " << g << " " << l;
      if (g % 10 == 9) {
        ASSERT_EQ(full.StepOne(in[0]), first.StepOne(in[0])) << g;
      }
    }
  }
}

}  // namespace
