// The mixing kernels against plain scalar loops (built without the vectoriser), 1024 frames: the
// native form ("Zu/<case>") and the scalar form of the same kernels ("Zu/scalar-form/<case>"), each
// with the loop as reference. One item is one frame.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuMixKernels.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuMixer.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "ZuBenchRatio.h"
#include "ZuMixScalarLoops.h"

namespace {

const ZuUInt32 kFrames = 1024;
const ZuRamp kRamp(0.3f, 0.8f);

std::vector<float> Random(size_t in_n, unsigned in_seed) {
  std::mt19937 rng(in_seed);
  std::uniform_real_distribution<float> d(-1.f, 1.f);
  std::vector<float> v(in_n);
  for (float& f : v) f = d(rng);
  return v;
}

ZuAudioBuffer Buffer(void* in_p, ZuChannelConfig in_cfg) {
  ZuAudioBuffer b;
  b.AttachContiguousDeinterleavedData(in_p, (ZuUInt16)kFrames, (ZuUInt16)kFrames, in_cfg);
  return b;
}

// The kernels of one form that the cases call.
struct Form {
  void (*applyGainN)(ZuAudioBuffer*, ZuAudioBuffer*, ZuRamp);
  void (*stereo)(ZuAudioBuffer*, ZuAudioBuffer*, ZuRamp);
  void (*stereoInt16)(ZuAudioBuffer*, ZuAudioBuffer*, ZuRamp);
  void (*i71)(ZuAudioBuffer*, ZuAudioBuffer*, ZuRamp);
  void (*i71Int16)(ZuAudioBuffer*, ZuAudioBuffer*, ZuRamp);
  void (*mixChannel)(float*, float*, float, float, ZuUInt32, ZuUInt32);
  void (*processMix)(float**, float**, ZuRamp*, const float**, const float**, ZuUInt32, ZuUInt32, ZuUInt32);
  void (*pairedInterp)(float**, float**, ZU::ZuBiquadCoefficients**, ZU::ZuBiquadMemories**,
                       ZU::ZuBiquadCoefficients**, ZU::ZuBiquadMemories**, ZuUInt32*, ZuUInt32, ZuUInt32);
};
#define ZU_FORM(NS)                                                                                               \
  Form {                                                                                                          \
    NS::ApplyGainN_V4F32, NS::ApplyGainAndInterleaveStereo_V4F32, NS::ApplyGainAndInterleaveStereoInt16_V4F32,   \
        NS::ApplyGainAndInterleave71_V4F32, NS::ApplyGainAndInterleaveXYInt16, NS::MixChannel_V4F32,              \
        NS::ProcessMix_V4F32, NS::ProcessPairedInterpBiquadFilter_V4F32                                           \
  }
const Form kNative = ZU_FORM(ZuMixKernels::Native);
const Form kScalar = ZU_FORM(ZuMixKernels::Scalar);
#undef ZU_FORM

void Items(benchmark::State& state) { state.SetItemsProcessed(state.iterations() * kFrames); }

// ---- gain and interleave ----

void GainCase(benchmark::State& state, const Form* in_pForm) {
  std::vector<float> in = Random(2 * kFrames, 1), out(2 * kFrames);
  const ZuChannelConfig cfg = ZU::ChannelConfig::Anonymous(2);
  ZuAudioBuffer bi = Buffer(in.data(), cfg), bo = Buffer(out.data(), cfg);
  for (auto _ : state) {
    if (in_pForm)
      in_pForm->applyGainN(&bi, &bo, kRamp);
    else
      ZuBenchRef::Gain(in.data(), out.data(), 2, kFrames, kRamp.fPrev, kRamp.fNext);
    benchmark::ClobberMemory();
  }
  Items(state);
}

const ZuUInt32 kOrderStereo[] = {0, 1};
const ZuUInt32 kOrder71[] = {0, 1, 2, 7, 3, 4, 5, 6};

void InterleaveCase(benchmark::State& state, const Form* in_pForm, ZuUInt32 in_uMask, bool in_bInt16) {
  const ZuChannelConfig cfg = ZU::ChannelConfig::Standard(in_uMask);
  const ZuUInt32 ch = cfg.uNumChannels;
  std::vector<float> in = Random(ch * kFrames, 2), out(ch * kFrames);
  std::vector<ZuInt16> out16(ch * kFrames);
  ZuAudioBuffer bi = Buffer(in.data(), cfg);
  ZuAudioBuffer bo = Buffer(in_bInt16 ? (void*)out16.data() : (void*)out.data(), cfg);
  const ZuUInt32* order = ch == 2 ? kOrderStereo : kOrder71;
  void (*kernel)(ZuAudioBuffer*, ZuAudioBuffer*, ZuRamp) = nullptr;
  if (in_pForm) kernel = ch == 2 ? (in_bInt16 ? in_pForm->stereoInt16 : in_pForm->stereo) : (in_bInt16 ? in_pForm->i71Int16 : in_pForm->i71);
  for (auto _ : state) {
    if (kernel)
      kernel(&bi, &bo, kRamp);
    else if (in_bInt16)
      ZuBenchRef::InterleaveInt16(in.data(), out16.data(), order, ch, kFrames, kRamp.fPrev, kRamp.fNext);
    else
      ZuBenchRef::Interleave(in.data(), out.data(), order, ch, kFrames, kRamp.fPrev, kRamp.fNext);
    benchmark::ClobberMemory();
  }
  Items(state);
}

// ---- mixes ----

void MixChannelCase(benchmark::State& state, const Form* in_pForm) {
  std::vector<float> src = Random(kFrames, 3), dst = Random(kFrames, 4);
  for (auto _ : state) {
    if (in_pForm)
      in_pForm->mixChannel(src.data(), dst.data(), 0.5f, 0.0003f, kFrames, 0);
    else
      ZuBenchRef::MixChannel(src.data(), dst.data(), 0.5f, 0.0003f, kFrames);
    benchmark::ClobberMemory();
  }
  Items(state);
}

// in_uIn inputs into in_uOut outputs through rows of 8 gains (prev and next) and one attenuation ramp.
void MatrixMixCase(benchmark::State& state, const Form* in_pForm, ZuUInt32 in_uIn, ZuUInt32 in_uOut,
                   const std::vector<float>& in_prev, const std::vector<float>& in_next, ZuRamp in_att,
                   unsigned in_uSeed) {
  std::vector<float> in = Random(in_uIn * kFrames, in_uSeed), out = Random(in_uOut * kFrames, in_uSeed + 1), att;
  std::vector<float*> ip, op;
  std::vector<const float*> pv, nv;
  std::vector<ZuRamp> ramps(in_uIn, in_att);
  for (ZuUInt32 i = 0; i < in_uIn; ++i) {
    ip.push_back(&in[i * kFrames]);
    pv.push_back(&in_prev[i * 8]);
    nv.push_back(&in_next[i * 8]);
    att.push_back(in_att.fPrev);
    att.push_back(in_att.fNext);
  }
  for (ZuUInt32 o = 0; o < in_uOut; ++o) op.push_back(&out[o * kFrames]);
  for (auto _ : state) {
    if (in_pForm)
      in_pForm->processMix(ip.data(), op.data(), ramps.data(), pv.data(), nv.data(), kFrames, in_uIn, in_uOut);
    else
      ZuBenchRef::Mix(ip.data(), op.data(), att.data(), pv.data(), nv.data(), kFrames, in_uIn, in_uOut);
    benchmark::ClobberMemory();
  }
  Items(state);
}

void ProcessMixCase(benchmark::State& state, const Form* in_pForm, ZuUInt32 in_uIn) {
  MatrixMixCase(state, in_pForm, in_uIn, 2, std::vector<float>(in_uIn * 8, 0.6f), std::vector<float>(in_uIn * 8, 0.7f),
                ZuRamp(0.9f, 0.9f), 5);
}

// One voice's ramped mix into its outputs, the per-buffer ramp of every path a different one.
void VoiceMixCase(benchmark::State& state, const Form* in_pForm, ZuUInt32 in_uIn, ZuUInt32 in_uOut) {
  std::vector<float> prev(in_uIn * 8), next(in_uIn * 8);
  for (size_t k = 0; k < prev.size(); ++k) {
    prev[k] = 0.2f + 0.05f * (float)k;
    next[k] = 0.9f - 0.07f * (float)k;
  }
  MatrixMixCase(state, in_pForm, in_uIn, in_uOut, prev, next, ZuRamp(0.5f, 0.9f), 7);
}

// ---- the paired interpolating biquad, 4 channels, 4 stages of 256 frames ----

void PairedBiquadCase(benchmark::State& state, const Form* in_pForm) {
  const ZuUInt32 ch = 4, stages = 4;
  std::vector<float> in = Random(ch * kFrames, 7), out(ch * kFrames);
  std::vector<ZU::ZuBiquadCoefficients> c1(stages * ch), c2(stages * ch);
  for (ZuUInt32 s = 0; s < stages * ch; ++s) {
    c1[s] = {0.2f, 0.4f, 0.2f, -0.5f + 0.01f * s, 0.3f};
    c2[s] = {0.8f, -1.2f, 0.5f, -0.4f, 0.2f - 0.005f * s};
  }
  std::vector<ZU::ZuBiquadMemories> m1(ch, ZU::ZuBiquadMemories{0, 0, 0, 0}), m2(m1);
  std::vector<float*> ip, op;
  std::vector<ZU::ZuBiquadCoefficients*> c1p, c2p;
  std::vector<ZU::ZuBiquadMemories*> m1p, m2p;
  for (ZuUInt32 c = 0; c < ch; ++c) {
    ip.push_back(&in[c * kFrames]);
    op.push_back(&out[c * kFrames]);
    m1p.push_back(&m1[c]);
    m2p.push_back(&m2[c]);
  }
  for (ZuUInt32 s = 0; s < stages * ch; ++s) {
    c1p.push_back(&c1[s]);
    c2p.push_back(&c2[s]);
  }
  ZuUInt32 split[stages] = {256, 256, 256, 256};
  for (auto _ : state) {
    if (in_pForm)
      in_pForm->pairedInterp(ip.data(), op.data(), c1p.data(), m1p.data(), c2p.data(), m2p.data(), split, stages, ch);
    else
      ZuBenchRef::PairedBiquad(ip.data(), op.data(), c1.data(), m1.data(), c2.data(), m2.data(), split, stages, ch);
    benchmark::ClobberMemory();
  }
  Items(state);
}

void Register(const std::string& in_name, void (*in_fn)(benchmark::State&, const Form*)) {
  benchmark::RegisterBenchmark(("Zu/" + in_name).c_str(), in_fn, &kNative);
  benchmark::RegisterBenchmark(("Ref/" + in_name).c_str(), in_fn, nullptr);
  benchmark::RegisterBenchmark(("Zu/scalar-form/" + in_name).c_str(), in_fn, &kScalar);
  benchmark::RegisterBenchmark(("Ref/scalar-form/" + in_name).c_str(), in_fn, nullptr);
}

template <class Fn>
void RegisterWith(const std::string& in_name, Fn in_fn) {
  benchmark::RegisterBenchmark(("Zu/" + in_name).c_str(), [=](benchmark::State& s) { in_fn(s, &kNative); });
  benchmark::RegisterBenchmark(("Ref/" + in_name).c_str(), [=](benchmark::State& s) { in_fn(s, nullptr); });
  benchmark::RegisterBenchmark(("Zu/scalar-form/" + in_name).c_str(), [=](benchmark::State& s) { in_fn(s, &kScalar); });
  benchmark::RegisterBenchmark(("Ref/scalar-form/" + in_name).c_str(), [=](benchmark::State& s) { in_fn(s, nullptr); });
}

}  // namespace

int main(int argc, char** argv) {
  Register("gain stereo", GainCase);
  RegisterWith("interleave stereo float", [](benchmark::State& s, const Form* f) { InterleaveCase(s, f, 0x3, false); });
  RegisterWith("interleave stereo int16", [](benchmark::State& s, const Form* f) { InterleaveCase(s, f, 0x3, true); });
  RegisterWith("interleave 7.1 float", [](benchmark::State& s, const Form* f) { InterleaveCase(s, f, 0x63F, false); });
  RegisterWith("interleave 7.1 int16", [](benchmark::State& s, const Form* f) { InterleaveCase(s, f, 0x63F, true); });
  Register("MixChannel", MixChannelCase);
  RegisterWith("ProcessMix 1->2", [](benchmark::State& s, const Form* f) { ProcessMixCase(s, f, 1); });
  RegisterWith("ProcessMix 2->2", [](benchmark::State& s, const Form* f) { ProcessMixCase(s, f, 2); });
  RegisterWith("ProcessMix 6->2", [](benchmark::State& s, const Form* f) { ProcessMixCase(s, f, 6); });
  RegisterWith("ramped voice 1->2", [](benchmark::State& s, const Form* f) { VoiceMixCase(s, f, 1, 2); });
  RegisterWith("ramped voice 1->6", [](benchmark::State& s, const Form* f) { VoiceMixCase(s, f, 1, 6); });
  RegisterWith("ramped voice 2->2", [](benchmark::State& s, const Form* f) { VoiceMixCase(s, f, 2, 2); });
  RegisterWith("ramped voice 2->6", [](benchmark::State& s, const Form* f) { VoiceMixCase(s, f, 2, 6); });
  Register("paired interp biquad 4ch", PairedBiquadCase);
  return ZuRunBenchmarksWithRatios(argc, argv);
}
