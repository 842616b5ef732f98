// The distortion blocks, the guitar distortion and the stereo delay, 512 frames at 48 kHz, against the
// same curves written with libm's expf and against LADSPA peers loaded with dlopen (measured only when
// installed): tap_tubewarmth and foverdrive for the guitar distortion (also in turns with ours), and the guitar distortion's
// whole chain made of peers, dc_remove for the DC blocker, tap_echo for the stereo delay. Each run prints the throughput ratios and the share of a 10.67 ms
// period one instance takes.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <ladspa.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "SoundEngine/Plugins/Common/ZuDistortion.h"
#include "SoundEngine/Plugins/Effects/Common/OnePoleZeroHPFilter.h"
#include "SoundEngine/Plugins/Effects/ZuGuitarDistortion/ZuGuitarDistortionFXFactory.h"
#include "SoundEngine/Plugins/Effects/ZuGuitarDistortion/ZuGuitarDistortionFXParams.h"
#include "SoundEngine/Plugins/Effects/ZuStereoDelay/ZuStereoDelayFXFactory.h"
#include "SoundEngine/Plugins/Effects/ZuStereoDelay/ZuStereoDelayFXParams.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "bench/ZuBenchLadspa.h"
#include "bench/ZuBenchRatio.h"
#include "bench/ZuBenchTurns.h"

namespace {

const ZuUInt32 kFrames = 512;
const ZuUInt32 kRate = 48000;

using ZuBench::MallocAlloc;

std::vector<float> Signal(ZuUInt32 in_uChannels) {
  std::vector<float> s((size_t)in_uChannels * kFrames);
  ZuUInt32 r = 1;
  for (float& f : s) {
    r = r * 1664525u + 1013904223u;
    f = (float)(ZuInt32)r / 2147483648.0f * 0.8f;
  }
  return s;
}

// The four curves per buffer.
void Zu_Curves(benchmark::State& state) {
  std::vector<float> in = Signal(1), work(kFrames);
  DSP::CZuDistortion d[4];
  for (int t = 0; t < 4; ++t) d[t].SetParameters((DSP::CZuDistortion::DistortionType)(t + 1), 60, 40, true);
  for (auto _ : state) {
    for (int t = 0; t < 4; ++t) {
      memcpy(work.data(), in.data(), kFrames * sizeof(float));
      d[t].ProcessChannel(work.data(), kFrames);
    }
    benchmark::DoNotOptimize(work.data());
  }
  state.SetItemsProcessed(state.iterations());
}

// The same curves with libm's exponential (no fast powers, no vectors), pre- and output gains constant.
void Ref_Curves(benchmark::State& state) {
  std::vector<float> in = Signal(1), work(kFrames);
  const float pre = 4.0f * exp2f(60 * 0.04643856f) - 3.0f, out = powf(10.0f, -0.6f);
  const float dist = exp2f(0.03f * 40 + 2), q = 0.2f / (1.0f - expf(-0.2f * dist));
  for (auto _ : state) {
    for (int t = 0; t < 4; ++t) {
      memcpy(work.data(), in.data(), kFrames * sizeof(float));
      for (ZuUInt32 i = 0; i < kFrames; ++i) {
        const float x = work[i] * pre, a = fabsf(x);
        float y;
        if (t == 0) {
          y = a <= 1.0f / 3 ? 2 * a : (a <= 2.0f / 3 ? 1.0f - (2 - 3 * a) * (2 - 3 * a) / 3 : 1.0f);
          y = copysignf(y, x);
        } else if (t == 1) {
          y = 1.0f - expf(-a);
          y = x < 0 ? y : -y;
        } else if (t == 2) {
          const float u = x + 0.2f;
          y = u == 0 ? 1.0f / dist - q : u / (1.0f - expf(-dist * u)) - q;
          y = y < -1 ? -1 : (y > 1 ? 1 : y);
        } else {
          y = x < -1 ? -1 : (x > 1 ? 1 : x);
        }
        work[i] = y * out;
      }
    }
    benchmark::DoNotOptimize(work.data());
  }
  state.SetItemsProcessed(state.iterations());
}

// A stereo guitar distortion with every band on and overdrive.
struct Guitar {
  Guitar() {
    params = static_cast<CZuGuitarDistortionFXParams*>(CreateZuGuitarDistortionFXParams(&alloc));
    params->Init(&alloc, nullptr, 0);
    const float types[6] = {0, 1, 2, 3, 1, 4}, freqs[6] = {120, 900, 4000, 8000, 2500, 60};
    for (ZuUInt32 n = 0; n < 6; ++n) {
      const ZuPluginParamID base = (ZuPluginParamID)((n < 3 ? 0 : 30) + 10 * (n % 3));
      const float on = 1, gain = 3;
      params->SetParam(base + 0, &types[n], 4);
      params->SetParam(base + 1, &gain, 4);
      params->SetParam(base + 2, &freqs[n], 4);
      params->SetParam(base + 4, &on, 4);
    }
    const float type = 1, drive = 60, wet = 80;
    params->SetParam(60, &type, 4);
    params->SetParam(61, &drive, 4);
    params->SetParam(65, &wet, 4);
    fx = static_cast<IZuInPlaceEffectPlugin*>(CreateZuGuitarDistortionFX(&alloc));
    ZuAudioFormat f{};
    f.SetAll(kRate, ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO), 32, 8, 1, 1);
    fx->Init(&alloc, nullptr, params, f);
  }
  ~Guitar() {
    fx->Term(&alloc);
    params->Term(&alloc);
  }
  MallocAlloc alloc;
  CZuGuitarDistortionFXParams* params;
  IZuInPlaceEffectPlugin* fx;
};

void ZuGuitar(benchmark::State& state) {
  Guitar g;
  const std::vector<float> in = Signal(2);
  std::vector<float> work(in.size());
  for (auto _ : state) {
    ZuBench::CopySamples(work.data(), in.data(), in.size());
    ZuAudioBuffer b;
    b.AttachContiguousDeinterleavedData(work.data(), kFrames, kFrames, ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO));
    g.fx->Execute(&b);
    benchmark::DoNotOptimize(work.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void ZuDCBlocker(benchmark::State& state) {
  const std::vector<float> in = Signal(2);
  std::vector<float> work(in.size());
  DSP::OnePoleZeroHPFilter f[2];
  for (auto& k : f) k.Init(1.0f - 251.32742f / kRate);
  for (auto _ : state) {
    ZuBench::CopySamples(work.data(), in.data(), in.size());
    DSP::OnePoleZeroHPFilter::ProcessPair(f[0], work.data(), f[1], work.data() + kFrames, kFrames);
    benchmark::DoNotOptimize(work.data());
  }
  state.SetItemsProcessed(state.iterations());
}

// A stereo delay with feedback, crossfeed and a low-pass in the loop, delays 100 and 300 ms.
struct StereoDelay {
  explicit StereoDelay(ZuChannelConfig in_cfg) : cfg(in_cfg) {
    params = CreateZuStereoDelayFXParams(&alloc);
    params->Init(&alloc, nullptr, 0);
    const float on = 1, fb = -6, cf = -12, freq = 4000, dl = 0.1f, dr = 0.3f;
    const std::pair<ZuPluginParamID, float> set[] = {
        {ZUSTEREODELAYPARAMID_ENABLEFEEDBACK, on},  {ZUSTEREODELAYPARAMID_ENABLECROSSFEED, on},
        {ZUSTEREODELAYPARAMID_LEFTFEEDBACK, fb},    {ZUSTEREODELAYPARAMID_RIGHTFEEDBACK, fb},
        {ZUSTEREODELAYPARAMID_LEFTCROSSFEED, cf},   {ZUSTEREODELAYPARAMID_RIGHTCROSSFEED, cf},
        {ZUSTEREODELAYPARAMID_FILTERFREQUENCY, freq}, {ZUSTEREODELAYPARAMID_LEFTDELAYTIME, dl},
        {ZUSTEREODELAYPARAMID_RIGHTDELAYTIME, dr}};
    for (const auto& p : set) params->SetParam(p.first, &p.second, 4);
    const ZuUInt32 uLowpass = ZuStereoDelay::ZUFILTERTYPE_LOWPASS;
    params->SetParam(ZUSTEREODELAYPARAMID_FILTERTYPE, &uLowpass, 4);
    fx = static_cast<IZuInPlaceEffectPlugin*>(CreateZuStereoDelayFX(&alloc));
    ZuAudioFormat f{};
    f.SetAll(kRate, cfg, 32, 4 * cfg.uNumChannels, 1, 1);
    fx->Init(&alloc, nullptr, params, f);
  }
  ~StereoDelay() {
    fx->Term(&alloc);
    params->Term(&alloc);
  }
  MallocAlloc alloc;
  ZuChannelConfig cfg;
  IZuPluginParam* params;
  IZuInPlaceEffectPlugin* fx;
};

void ZuStereoDelayRun(benchmark::State& state, ZuUInt32 in_uSetup) {
  StereoDelay d(ZU::ChannelConfig::Standard(in_uSetup));
  const std::vector<float> in = Signal(d.cfg.uNumChannels);
  std::vector<float> work(in.size());
  for (auto _ : state) {
    ZuBench::CopySamples(work.data(), in.data(), in.size());
    ZuAudioBuffer b;
    b.AttachContiguousDeinterleavedData(work.data(), kFrames, kFrames, d.cfg);
    d.fx->Execute(&b);
    benchmark::DoNotOptimize(work.data());
  }
  state.SetItemsProcessed(state.iterations());
}

// The descriptor of a label in a LADSPA library (opened into io_pLib), or null.
const LADSPA_Descriptor* OpenPeer(const char* in_pszFile, const char* in_pszLabel, void*& io_pLib) {
  io_pLib = dlopen((std::string("/usr/lib/ladspa/") + in_pszFile).c_str(), RTLD_NOW);
  if (!io_pLib) return nullptr;
  LADSPA_Descriptor_Function fn = (LADSPA_Descriptor_Function)dlsym(io_pLib, "ladspa_descriptor");
  const LADSPA_Descriptor* d = nullptr;
  for (unsigned long i = 0; fn && (d = fn(i)) != nullptr; ++i)
    if (strcmp(d->Label, in_pszLabel) == 0) break;
  return d;
}

// A LADSPA plug-in run on two channels: as many instances as two channels need, controls at their
// hinted defaults.
struct Ladspa {
  Ladspa(const char* in_pszFile, const char* in_pszLabel,
         const std::vector<std::pair<unsigned long, float>>& in_controls = {}) {
    desc = OpenPeer(in_pszFile, in_pszLabel, lib);
    if (!desc) return;
    unsigned long ins = 0;
    for (unsigned long p = 0; p < desc->PortCount; ++p)
      if (LADSPA_IS_PORT_AUDIO(desc->PortDescriptors[p]) && LADSPA_IS_PORT_INPUT(desc->PortDescriptors[p])) ++ins;
    const unsigned long instances = ins >= 2 ? 1 : 2;
    controls.assign(desc->PortCount * instances, 0.0f);
    in = Signal(2);
    out.assign(in.size(), 0.0f);
    for (unsigned long k = 0; k < instances; ++k) {
      LADSPA_Handle h = desc->instantiate(desc, kRate);
      unsigned long ai = 0, ao = 0;
      for (unsigned long p = 0; p < desc->PortCount; ++p) {
        const LADSPA_PortDescriptor pd = desc->PortDescriptors[p];
        if (LADSPA_IS_PORT_AUDIO(pd)) {
          const unsigned long ch = instances == 2 ? k : (LADSPA_IS_PORT_INPUT(pd) ? ai++ : ao++) % 2;
          desc->connect_port(h, p, (LADSPA_IS_PORT_INPUT(pd) ? in.data() : out.data()) + ch * kFrames);
        } else {
          float& v = controls[k * desc->PortCount + p];
          v = Default(desc->PortRangeHints[p]);
          for (const auto& c : in_controls)
            if (c.first == p) v = c.second;
          desc->connect_port(h, p, &v);
        }
      }
      if (desc->activate) desc->activate(h);
      handles.push_back(h);
    }
  }
  ~Ladspa() {
    for (LADSPA_Handle h : handles) {
      if (desc->deactivate) desc->deactivate(h);
      desc->cleanup(h);
    }
    if (lib) dlclose(lib);
  }
  static float Default(const LADSPA_PortRangeHint& in_h) {
    const LADSPA_PortRangeHintDescriptor d = in_h.HintDescriptor;
    const float lo = in_h.LowerBound, hi = in_h.UpperBound;
    switch (d & LADSPA_HINT_DEFAULT_MASK) {
      case LADSPA_HINT_DEFAULT_MINIMUM: return lo;
      case LADSPA_HINT_DEFAULT_LOW: return lo * 0.75f + hi * 0.25f;
      case LADSPA_HINT_DEFAULT_MIDDLE: return (lo + hi) * 0.5f;
      case LADSPA_HINT_DEFAULT_HIGH: return lo * 0.25f + hi * 0.75f;
      case LADSPA_HINT_DEFAULT_MAXIMUM: return hi;
      case LADSPA_HINT_DEFAULT_1: return 1.0f;
      case LADSPA_HINT_DEFAULT_100: return 100.0f;
      case LADSPA_HINT_DEFAULT_440: return 440.0f;
      default: return LADSPA_IS_HINT_BOUNDED_BELOW(d) ? lo : 0.0f;
    }
  }
  void* lib = nullptr;
  const LADSPA_Descriptor* desc = nullptr;
  std::vector<LADSPA_Handle> handles;
  std::vector<float> controls, in, out;
};

void RefLadspaWith(benchmark::State& state, const char* in_pszFile, const char* in_pszLabel,
                   const std::vector<std::pair<unsigned long, float>>& in_controls) {
  Ladspa peer(in_pszFile, in_pszLabel, in_controls);
  if (peer.handles.empty()) {
    state.SkipWithError("peer not installed");
    return;
  }
  for (auto _ : state) {
    for (LADSPA_Handle h : peer.handles) peer.desc->run(h, kFrames);
    benchmark::DoNotOptimize(peer.out.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void RefLadspa(benchmark::State& state, const char* in_pszFile, const char* in_pszLabel) {
  RefLadspaWith(state, in_pszFile, in_pszLabel, {});
}

// tap_echo set to the stereo delay's work: delays 100 and 300 ms, 50 % feedback on both sides, the
// cross mode on (it has no filter in its loop).
void RefTapEcho(benchmark::State& state) {
  RefLadspaWith(state, "tap_echo.so", "tap_stereo_echo", {{0, 100.0f}, {1, 50.0f}, {2, 300.0f}, {3, 50.0f}, {7, 1.0f}});
}

// One mono instance of a LADSPA plug-in whose audio ports the caller connects, controls by port index.
struct MonoPeer {
  MonoPeer(const char* in_pszFile, const char* in_pszLabel, const std::vector<std::pair<unsigned long, float>>& in_controls) {
    desc = OpenPeer(in_pszFile, in_pszLabel, lib);
    if (!desc) return;
    controls.assign(desc->PortCount, 0.0f);
    h = desc->instantiate(desc, kRate);
    for (unsigned long p = 0; p < desc->PortCount; ++p) {
      if (LADSPA_IS_PORT_AUDIO(desc->PortDescriptors[p])) continue;
      controls[p] = Ladspa::Default(desc->PortRangeHints[p]);
      for (const auto& c : in_controls)
        if (c.first == p) controls[p] = c.second;
      desc->connect_port(h, p, &controls[p]);
    }
    if (desc->activate) desc->activate(h);
  }
  ~MonoPeer() {
    if (h) {
      if (desc->deactivate) desc->deactivate(h);
      desc->cleanup(h);
    }
    if (lib) dlclose(lib);
  }
  MonoPeer(const MonoPeer&) = delete;
  MonoPeer& operator=(const MonoPeer&) = delete;
  void Connect(const float* in_pIn, float* out_pOut) {
    for (unsigned long p = 0; p < desc->PortCount; ++p) {
      const LADSPA_PortDescriptor pd = desc->PortDescriptors[p];
      if (LADSPA_IS_PORT_AUDIO(pd)) desc->connect_port(h, p, LADSPA_IS_PORT_INPUT(pd) ? const_cast<float*>(in_pIn) : out_pOut);
    }
  }
  void Run() { desc->run(h, kFrames); }
  void* lib = nullptr;
  const LADSPA_Descriptor* desc = nullptr;
  LADSPA_Handle h = nullptr;
  std::vector<float> controls;
};

// Our guitar distortion's chain built from peers, per channel: three single_para bands (one biquad
// each, as each of our bands; gain 3 dB at our bands' frequencies), foverdrive, three more bands, a
// plain wet/dry loop (80 % wet) and dc_remove. The rectifier is off on our side, so it has none. The
// source is copied in before each pass as ours is.
void RefPeerChain(benchmark::State& state) {
  const float freqs[6] = {120, 900, 4000, 8000, 2500, 60};
  std::vector<std::unique_ptr<MonoPeer>> chain[2];
  const std::vector<float> source = Signal(2);
  std::vector<float> in(source.size()), a(source.size()), b(source.size());
  for (ZuUInt32 c = 0; c < 2; ++c) {
    for (ZuUInt32 n = 0; n < 7; ++n) {
      if (n == 3)
        chain[c].emplace_back(new MonoPeer("foverdrive_1196.so", "foverdrive", {{0, 2.0f}}));
      else
        chain[c].emplace_back(new MonoPeer("single_para_1203.so", "singlePara", {{0, 3.0f}, {1, freqs[n < 3 ? n : n - 1]}, {2, 1.0f}}));
    }
    chain[c].emplace_back(new MonoPeer("dc_remove_1207.so", "dcRemove", {}));
    for (const auto& p : chain[c])
      if (!p->h) {
        state.SkipWithError("peer not installed");
        return;
      }
    // in -> a -> b -> a ... through the first seven; the mix into b; dc_remove b -> a.
    float* const pa = a.data() + c * kFrames;
    float* const pb = b.data() + c * kFrames;
    for (ZuUInt32 n = 0; n < 7; ++n) chain[c][n]->Connect(n == 0 ? in.data() + c * kFrames : (n % 2 ? pa : pb), n % 2 ? pb : pa);
    chain[c][7]->Connect(pb, pa);
  }
  const float fWet = 0.8f, fDry = 0.2f;
  for (auto _ : state) {
    ZuBench::CopySamples(in.data(), source.data(), in.size());
    for (ZuUInt32 c = 0; c < 2; ++c) {
      for (ZuUInt32 n = 0; n < 7; ++n) chain[c][n]->Run();
      // The seventh stage wrote a; the mix of it and the dry input into b.
      const float* wet = a.data() + c * kFrames;
      const float* dry = in.data() + c * kFrames;
      float* mixed = b.data() + c * kFrames;
      for (ZuUInt32 i = 0; i < kFrames; ++i) mixed[i] = wet[i] * fWet + dry[i] * fDry;
      chain[c][7]->Run();
    }
    benchmark::DoNotOptimize(a.data());
  }
  state.SetItemsProcessed(state.iterations());
}

// The guitar distortion and a lone peer in turns within each iteration, the order swapped each time,
// each side timing only its own processing (ours runs in place: its input is restored untimed before
// each of its turns; the peer reads one buffer and writes another). Counters: each side's median ns
// per buffer and the peer's over ours.
void GuitarInTurns(benchmark::State& state, const char* in_pszFile, const char* in_pszLabel) {
  Ladspa peer(in_pszFile, in_pszLabel);
  if (peer.handles.empty()) {
    state.SkipWithError("peer not installed");
    return;
  }
  Guitar g;
  const std::vector<float> in = Signal(2);
  std::vector<float> work(in.size());
  const auto prepare = [&](int in_side) {
    if (in_side == 1) ZuBench::CopySamples(work.data(), in.data(), in.size());
  };
  const auto run = [&](int in_side) {
    if (in_side == 1) {
      ZuAudioBuffer b;
      b.AttachContiguousDeinterleavedData(work.data(), kFrames, kFrames,
                                          ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO));
      g.fx->Execute(&b);
      benchmark::DoNotOptimize(work.data());
    } else {
      for (LADSPA_Handle h : peer.handles) peer.desc->run(h, kFrames);
      benchmark::DoNotOptimize(peer.out.data());
    }
  };
  const ZuBenchTurns::Medians m = ZuBenchTurns::InTurns(state, prepare, run);
  state.counters["ours_ns"] = m.ns[1];
  state.counters["peer_ns"] = m.ns[0];
  state.counters["x"] = m.ns[1] > 0 ? m.ns[0] / m.ns[1] : 0.0;
}

}  // namespace

BENCHMARK(Zu_Curves)->Name("Zu/curves");
BENCHMARK(Ref_Curves)->Name("Ref/curves");
BENCHMARK(ZuGuitar)->Name("Zu/guitar_stereo_vs_tubewarmth");
BENCHMARK_CAPTURE(RefLadspa, tubewarmth, "tap_tubewarmth.so", "tap_tubewarmth")->Name("Ref/guitar_stereo_vs_tubewarmth");
BENCHMARK(ZuGuitar)->Name("Zu/guitar_stereo_vs_foverdrive");
BENCHMARK_CAPTURE(RefLadspa, foverdrive, "foverdrive_1196.so", "foverdrive")->Name("Ref/guitar_stereo_vs_foverdrive");
BENCHMARK(ZuGuitar)->Name("Zu/guitar_stereo_vs_peer_chain");
BENCHMARK(RefPeerChain)->Name("Ref/guitar_stereo_vs_peer_chain");
BENCHMARK_CAPTURE(GuitarInTurns, tubewarmth, "tap_tubewarmth.so", "tap_tubewarmth")
    ->Name("Turns/guitar_stereo_vs_tubewarmth");
BENCHMARK_CAPTURE(GuitarInTurns, foverdrive, "foverdrive_1196.so", "foverdrive")->Name("Turns/guitar_stereo_vs_foverdrive");
BENCHMARK(ZuDCBlocker)->Name("Zu/dc_blocker_stereo");
BENCHMARK_CAPTURE(RefLadspa, dc_remove, "dc_remove_1207.so", "dcRemove")->Name("Ref/dc_blocker_stereo");
BENCHMARK_CAPTURE(ZuStereoDelayRun, stereo, ZU_SPEAKER_SETUP_STEREO)->Name("Zu/stereo_delay_stereo");
BENCHMARK(RefTapEcho)->Name("Ref/stereo_delay_stereo");
BENCHMARK_CAPTURE(ZuStereoDelayRun, five_one, ZU_SPEAKER_SETUP_5POINT1)->Name("Zu/stereo_delay_5_1");

namespace {

// The ratios, then the share of one 512-frame period (10.67 ms) each instance takes.
class BudgetReporter : public ZuRatioReporter {
 public:
  void Finalize() override {
    ZuRatioReporter::Finalize();
    Share("Zu/guitar_stereo_vs_tubewarmth", "guitar distortion, stereo", "0.15");
    Share("Zu/stereo_delay_stereo", "stereo delay, stereo", "0.08");
    Share("Zu/stereo_delay_5_1", "stereo delay, 5.1", "0.2");
  }

 private:
  void Share(const char* in_pszName, const char* in_pszWhat, const char* in_pszBudget) {
    auto it = Rates().find(in_pszName);
    if (it != Rates().end() && it->second > 0)
      printf("  %s: %.3f %% of the period (budget %s %%)\n", in_pszWhat, 1e9 / it->second / 10.67e6 * 100, in_pszBudget);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  BudgetReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
