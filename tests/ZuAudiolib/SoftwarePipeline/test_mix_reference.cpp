// The kernels against double-precision results of their formulas (numpy, scipy.signal.lfilter),
// from the vectors that mix_kernels_reference.py writes; CTest runs the script first and names the
// file in FENVO_MIX_REFERENCE_VECTORS. Errors are measured against the peak of each expected output.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuMixKernels.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuMixer.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "support/ZuTestReferenceVectors.h"

namespace {

using ZU::ZuBiquadCoefficients;
using ZU::ZuBiquadMemories;
typedef ZuTest::ReferenceFields Fields;
typedef ZuTest::ReferenceCases Cases;

// Fraction of the expected peak, not an absolute figure: with a peak of 0.5, a sample may be off
// by 5e-7.
const double kMixTolerance = 1e-6;
// Looser than the mix tolerance because a biquad feeds its own output back, so single-precision
// rounding errors carry on into later samples.
const double kBiquadTolerance = 1e-5;

// The vectors are parsed once for the whole suite and shared through static members. The tests
// only read them, taking float copies of whatever a kernel has to work on.
class MixReference : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* path = getenv("FENVO_MIX_REFERENCE_VECTORS");
    // The null check comes first, so an unset variable leaves s_bLoaded false without the reader
    // being called.
    s_bLoaded = path && ZuTest::ReadReferenceCases(path, s_cases);
  }
  void SetUp() override {
    // The skip macro returns from SetUp, so the table setup below is not reached and the test body
    // does not run.
    if (!s_bLoaded) GTEST_SKIP() << "no reference vectors (run through CTest)";
    ZuMixer::InitMixerFunctTable();
  }
  // Returns pointers into s_cases rather than copies. They stay valid because the list is not
  // changed after suite setup. An unknown kind gives an empty vector, and a loop over that would
  // pass silently, so several tests assert on the result first.
  static std::vector<const Fields*> Of(const char* in_szKind) {
    std::vector<const Fields*> v;
    for (const auto& c : s_cases)
      if (c.first == in_szKind) v.push_back(&c.second);
    return v;
  }
  // Narrows the stored doubles to the kernels' sample type and returns a fresh vector, which a
  // kernel may overwrite without spoiling the expected data. A missing key throws from at().
  static std::vector<float> Floats(const Fields& in_f, const char* in_szKey) {
    const std::vector<double>& d = in_f.at(in_szKey);
    return std::vector<float>(d.begin(), d.end());
  }
  // Reads one integer field, the first element by default; at() throws if the key or the index
  // does not exist.
  static ZuUInt32 U(const Fields& in_f, const char* in_szKey, size_t in_i = 0) {
    return (ZuUInt32)in_f.at(in_szKey).at(in_i);
  }
  // Largest error relative to the peak of the expected values (absolute when in_bAbsolute).
  static void ExpectClose(const std::vector<double>& in_expected, const float* in_pGot, size_t in_n, double in_tol,
                          const std::string& in_what, bool in_bAbsolute = false) {
    // A size mismatch ends this helper before any indexing, but the calling test carries on with
    // its next check.
    ASSERT_EQ(in_expected.size(), in_n) << in_what;
    double peak = 0, worst = 0;
    for (double e : in_expected) peak = fmax(peak, fabs(e));
    // An all-zero expectation has no peak to divide by, so the error is then taken as absolute.
    if (in_bAbsolute || peak == 0) peak = 1;
    for (size_t i = 0; i < in_n; ++i) worst = fmax(worst, fabs(in_expected[i] - in_pGot[i]) / peak);
    EXPECT_LE(worst, in_tol) << in_what;
  }
  static bool s_bLoaded;
  static Cases s_cases;
};
bool MixReference::s_bLoaded = false;
Cases MixReference::s_cases;

// Wraps caller-owned memory, which must outlive the returned buffer. The void pointer lets one
// helper serve float and 16-bit samples. The frame count is passed twice, cut to 16 bits, so in_n
// must not exceed 65535.
ZuAudioBuffer Buffer(void* in_p, ZuChannelConfig in_cfg, ZuUInt32 in_n) {
  ZuAudioBuffer b;
  b.AttachContiguousDeinterleavedData(in_p, (ZuUInt16)in_n, (ZuUInt16)in_n, in_cfg);
  return b;
}

TEST_F(MixReference, Gains) {
  ASSERT_FALSE(Of("gain").empty());
  for (const char* kind : {"gain", "gain_int16"}) {
    for (const Fields* f : Of(kind)) {
      const ZuUInt32 ch = U(*f, "ch"), n = U(*f, "n");
      std::vector<float> x = Floats(*f, "x"), ramp = Floats(*f, "ramp");
      const ZuChannelConfig cfg = ZU::ChannelConfig::Anonymous(ch);
      ZuAudioBuffer bi = Buffer(x.data(), cfg, n);
      const std::string what = std::string(kind) + " " + std::to_string(ch) + "x" + std::to_string(n);
      if (strcmp(kind, "gain") == 0) {
        std::vector<float> y(ch * n);
        ZuAudioBuffer bo = Buffer(y.data(), cfg, n);
        ZuMixer::ApplyGain(&bi, &bo, ZuRamp(ramp[0], ramp[1]), false);
        ExpectClose(f->at("y"), y.data(), y.size(), kMixTolerance, what);
        // Runs on the same input and writes over the same y, so both versions are held to one
        // expected array.
        ZuMixer::ApplyGainN(&bi, &bo, ZuRamp(ramp[0], ramp[1]));
        ExpectClose(f->at("y"), y.data(), y.size(), kMixTolerance, what + " portable");
      } else {
        // Each pass gets its own zeroed output, and the conditional below picks between two
        // functions of the same signature.
        for (bool portable : {false, true}) {
          std::vector<ZuInt16> y(ch * n);
          ZuAudioBuffer bo = Buffer(y.data(), cfg, n);
          (portable ? ZuMixer::ApplyGainNInt16 : ZuMixKernels::Native::ApplyGainNInt16_V4F32)(
              &bi, &bo, ZuRamp(ramp[0], ramp[1]));
          // Every 16-bit value is exact in float, so this conversion adds no error of its own to
          // the comparison.
          std::vector<float> got(y.begin(), y.end());
          ExpectClose(f->at("y"), got.data(), got.size(), 1.0, what, true);  // one step of truncation
        }
      }
    }
  }
}

TEST_F(MixReference, InterleaveEveryLayoutPair) {
  // The exact count makes a short or outdated vector file fail instead of quietly testing fewer
  // layouts.
  ASSERT_EQ(50u, Of("interleave").size());
  for (const Fields* f : Of("interleave")) {
    const ZuChannelConfig ci = ZU::ChannelConfig::Standard(U(*f, "masks", 0));
    const ZuChannelConfig co = ZU::ChannelConfig::Standard(U(*f, "masks", 1));
    const ZuUInt32 n = U(*f, "n");
    const bool to16 = U(*f, "int16") != 0;
    std::vector<float> x = Floats(*f, "x"), ramp = Floats(*f, "ramp");
    ZuAudioBuffer bi = Buffer(x.data(), ci, n);
    // Sized by the output layout, whose channel count may differ from the input's. Both sample
    // formats are allocated, but only the one chosen by to16 is handed to the mixer.
    std::vector<float> got(co.uNumChannels * n);
    std::vector<ZuInt16> got16(co.uNumChannels * n);
    ZuAudioBuffer bo = Buffer(to16 ? (void*)got16.data() : (void*)got.data(), co, n);
    ZuMixer::ApplyGainAndInterleave(&bi, &bo, ZuRamp(ramp[0], ramp[1]), to16);
    const std::string what = std::to_string(U(*f, "masks", 0)) + " -> " + std::to_string(U(*f, "masks", 1));
    if (to16) {
      // Replaces the unused float contents with the 16-bit results so that the same comparison
      // helper can be used.
      got.assign(got16.begin(), got16.end());
      ExpectClose(f->at("y"), got.data(), got.size(), 1.0, what + " int16", true);
    } else {
      ExpectClose(f->at("y"), got.data(), got.size(), kMixTolerance, what);
    }
  }
}

TEST_F(MixReference, Mixes) {
  for (const Fields* f : Of("mix_channel")) {
    const ZuUInt32 n = U(*f, "n");
    // The destination starts from recorded values, and the kernel's result is read back from that
    // same array.
    std::vector<float> src = Floats(*f, "src"), dst = Floats(*f, "dst");
    ZuMixer::MixChannel(src.data(), dst.data(), Floats(*f, "vol")[0], Floats(*f, "step")[0], n);
    ExpectClose(f->at("y"), dst.data(), n, kMixTolerance, "MixChannel " + std::to_string(n));
  }
  ASSERT_FALSE(Of("process_mix").empty());
  for (const Fields* f : Of("process_mix")) {
    const ZuUInt32 nin = U(*f, "dims", 0), nout = U(*f, "dims", 1), n = U(*f, "dims", 2);
    std::vector<float> x = Floats(*f, "x"), out = Floats(*f, "out"), att = Floats(*f, "att");
    std::vector<float> prev = Floats(*f, "prev"), next = Floats(*f, "next");
    std::vector<float*> ip, op;
    std::vector<const float*> pv, nv;
    std::vector<ZuRamp> ramps;
    // Gains are stored one row per input with nout entries each. With nin 2 and nout 3, input 1
    // starts at index 3 and its gain to output 2 is at index 5. Attenuation is a start and end
    // pair per input, so input 1 uses att[2] and att[3].
    for (ZuUInt32 i = 0; i < nin; ++i) {
      ip.push_back(&x[i * n]);
      pv.push_back(&prev[i * nout]);
      nv.push_back(&next[i * nout]);
      ramps.emplace_back(att[2 * i], att[2 * i + 1]);
    }
    for (ZuUInt32 o = 0; o < nout; ++o) op.push_back(&out[o * n]);
    ZuMixer::ProcessMix(ip.data(), op.data(), ramps.data(), pv.data(), nv.data(), n, nin, nout);
    ExpectClose(f->at("y"), out.data(), out.size(), kMixTolerance,
                "ProcessMix " + std::to_string(nin) + "->" + std::to_string(nout));
  }
}

// Coefficients, memories and plane pointers of one biquad case.
struct BiquadCase {
  ZuUInt32 ch, stages, n;
  bool paired;
  // Frames per stage; the stages follow one another in time and their sum is n.
  std::vector<ZuUInt32> split;
  std::vector<ZuBiquadCoefficients> c1, c2;
  std::vector<ZuBiquadMemories> m1, m2;
  // These pointers refer to elements of this object's own vectors, so a copied BiquadCase would
  // still point into the original.
  std::vector<ZuBiquadCoefficients*> c1p, c2p;
  std::vector<ZuBiquadMemories*> m1p, m2p;
  std::vector<float> x;
  std::vector<float*> xp;

  explicit BiquadCase(const Fields& f) {
    ch = (ZuUInt32)f.at("ch")[0];
    paired = f.at("paired")[0] != 0;
    for (double s : f.at("stages")) split.push_back((ZuUInt32)s);
    stages = (ZuUInt32)split.size();
    n = 0;
    // Stages of 64, 128 and 64 frames give stages = 3 and n = 256.
    for (ZuUInt32 s : split) n += s;
    // Takes five values per set, in the member order of ZuBiquadCoefficients, and drops an
    // incomplete tail: 12 values give two sets.
    auto coefs = [&](const char* key, std::vector<ZuBiquadCoefficients>& out) {
      const std::vector<double>& v = f.at(key);
      for (size_t i = 0; i + 5 <= v.size(); i += 5)
        out.push_back({(float)v[i], (float)v[i + 1], (float)v[i + 2], (float)v[i + 3], (float)v[i + 4]});
    };
    // Same scheme with four values per filter memory.
    auto mems = [&](const char* key, std::vector<ZuBiquadMemories>& out) {
      const std::vector<double>& v = f.at(key);
      for (size_t i = 0; i + 4 <= v.size(); i += 4) out.push_back({(float)v[i], (float)v[i + 1], (float)v[i + 2], (float)v[i + 3]});
    };
    coefs("c1", c1);
    coefs("c2", c2);
    mems("m1", m1);
    mems("m2", m2);
    // Addresses are taken only once the vectors are filled, since push_back may move their
    // elements. Nothing may be added to them afterwards.
    for (auto& c : c1) c1p.push_back(&c);
    for (auto& c : c2) c2p.push_back(&c);
    for (auto& m : m1) m1p.push_back(&m);
    for (auto& m : m2) m2p.push_back(&m);
    const std::vector<double>& xd = f.at("x");
    x.assign(xd.begin(), xd.end());
    // Channels lie one after another, n samples each, so channel 2 starts at x[2 * n].
    for (ZuUInt32 c = 0; c < ch; ++c) xp.push_back(&x[(size_t)c * n]);
  }
  // Call this after the filter has run: the kernels get m1 and m2 through pointers, and their
  // final state is compared with r1 and r2.
  void CheckMemories(const Fields& f, const std::string& in_what) const {
    for (int k = 0; k < 2; ++k) {
      // The second filter's state is compared only for paired cases.
      if (k == 1 && !paired) continue;
      const std::vector<ZuBiquadMemories>& m = k ? m2 : m1;
      std::vector<float> got;
      // Flattens the fields by name, so this order has to match that of r1 and r2 in the vectors.
      for (const ZuBiquadMemories& e : m) got.insert(got.end(), {e.fY2, e.fY1, e.fX2, e.fX1});
      ExpectMemories(f.at(k ? "r2" : "r1"), got, in_what);
    }
  }
  static void ExpectMemories(const std::vector<double>& in_e, const std::vector<float>& in_got, const std::string& w) {
    ASSERT_EQ(in_e.size(), in_got.size()) << w;
    // An absolute bound of 4e-5 per value, not scaled by a peak; the index in the message tells
    // which value is off.
    for (size_t i = 0; i < in_e.size(); ++i) EXPECT_NEAR(in_e[i], in_got[i], kBiquadTolerance * 4) << w << " " << i;
  }
};

TEST_F(MixReference, Biquads) {
  ASSERT_FALSE(Of("biquad").empty());
  for (const Fields* f : Of("biquad")) {
    // Built anew for each case, so the filter memories start from the recorded state and not from
    // a previous run.
    BiquadCase b(*f);
    std::vector<float> y(b.ch * b.n);
    std::vector<float*> yp;
    for (ZuUInt32 c = 0; c < b.ch; ++c) yp.push_back(&y[(size_t)c * b.n]);
    const std::string what = "biquad " + std::to_string(b.ch) + " ch, " + std::to_string(b.stages) + " stages" +
                             (b.paired ? ", paired" : "");
    if (b.paired)
      ZuMixer::ProcessPairedInterpBiquadFilter(b.xp.data(), yp.data(), b.c1p.data(), b.m1p.data(), b.c2p.data(),
                                               b.m2p.data(), b.split.data(), b.stages, b.ch);
    else
      ZuMixer::ProcessInterpBiquadFilter(b.xp.data(), yp.data(), b.c1p.data(), b.m1p.data(), b.split.data(),
                                         b.stages, b.ch);
    ExpectClose(f->at("y"), y.data(), y.size(), kBiquadTolerance, what);
    b.CheckMemories(*f, what);
  }
  for (const Fields* f : Of("filter_mix")) {
    BiquadCase b(*f);
    // Fixed for these cases: it is both the number of output planes and the row length of prev and
    // next.
    const ZuUInt32 nout = 2;
    std::vector<float> out = Floats(*f, "out"), att = Floats(*f, "att"), prev = Floats(*f, "prev");
    std::vector<float> next = Floats(*f, "next");
    std::vector<float*> op;
    std::vector<const float*> pv, nv;
    std::vector<ZuRamp> ramps;
    for (ZuUInt32 o = 0; o < nout; ++o) op.push_back(&out[(size_t)o * b.n]);
    for (ZuUInt32 i = 0; i < b.ch; ++i) {
      pv.push_back(&prev[i * nout]);
      nv.push_back(&next[i * nout]);
      ramps.emplace_back(att[2 * i], att[2 * i + 1]);
    }
    // Copied before the call because the kernel receives non-const input pointers; the check at
    // the end is exact, with no tolerance.
    const std::vector<float> xBefore = b.x;
    const std::string what = "filter and mix " + std::to_string(b.ch) + " ch" + (b.paired ? ", paired" : "");
    if (b.paired)
      ZuMixer::ProcessPairedInterpBiquadFilterAndMix(b.xp.data(), b.c1p.data(), b.m1p.data(), b.c2p.data(),
                                                     b.m2p.data(), op.data(), ramps.data(), pv.data(), nv.data(),
                                                     b.split.data(), b.stages, b.ch, nout);
    else
      ZuMixer::ProcessInterpBiquadFilterAndMix(b.xp.data(), b.c1p.data(), b.m1p.data(), op.data(), ramps.data(),
                                               pv.data(), nv.data(), b.split.data(), b.stages, b.ch, nout);
    ExpectClose(f->at("y"), out.data(), out.size(), kBiquadTolerance, what);
    b.CheckMemories(*f, what);
    EXPECT_EQ(xBefore, b.x) << what << ": inputs untouched";
  }
}

}  // namespace
