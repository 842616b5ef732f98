// Offline rendering through the whole engine (its frame, the dummy sink, 512-frame buffers at 48 kHz,
// no job workers) against OpenAL Soft's loopback device rendering to stereo float, in two scenes:
// - the cheap path: N voices of the demo's mono 1 kHz sine at 48 kHz, no pitch, filter or position,
//   against N mono 16-bit PCM sources of the same sine. Each run posts (or plays) the N sounds and
//   renders 96 buffers, by which time every one has ended;
// - the game path: N looping mono 44.1 kHz sines, voice v at the pitch 1 + (v mod 7) x 0.01 (so every
//   voice resamples), with a low-pass value and a distance attenuation, each on a game object of its
//   own on a 5 m circle around the listener; OpenAL Soft plays N looping sources of one such buffer
//   at the same pitches and positions, through AL_FILTER_LOWPASS (gain HF 0.5). Each run starts the
//   N voices, renders 2 buffers, times the next 96, then stops them: start-up and tear-down are not
//   timed.
// The cost per voice is (T(N) - T(0)) / N; the game path also prints T(N) as a share of one core
// (of the 512-frame buffer period).
#include <benchmark/benchmark.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "ZU/SoundEngine/Common/IZuStreamMgr.h"
#include "ZU/SoundEngine/Common/ZuAudioMgr.h"
#include "ZU/SoundEngine/Common/ZuBanks.h"
#include "ZU/SoundEngine/Common/ZuEngineLimits.h"
#include "ZU/SoundEngine/Common/ZuIdHash.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuSoundEngine.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineEvents.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineGameObjects.h"
#include "ZU/SoundEngine/Common/ZuStreamMgrModule.h"
#include "ZuBenchOfflineEngine.h"
#include "ZuBenchOpenAL.h"
#include "ZuBenchRatio.h"
#include "ZuTestJavaHost.h"
#include "ZuTestPosixFileHook.h"

namespace {

using ZuBenchOffline::kFrames;
using ZuBenchOffline::kRate;
const ZuUInt32 kBuffersPerRun = 96;  // the sine lasts 1 s, 93.75 buffers
const ZuGameObjectID kObject = ZuBenchOffline::kListener;
const ZuUInt32 kVoices[] = {0, 64, 512};
// The game path's objects: kFirstEmitter + v for voice v.
const ZuGameObjectID kFirstEmitter = 100;
const ZuUInt32 kGamePitches = 7;
const ZuUInt32 kGameLeadBuffers = 2;  // rendered after the start, before the timed ones
const double kCircleMetres = 5.0;
const int kGameMediaRate = 44100;

struct Engine {
  ZuTest::PosixFileHook hook;
  bool bReady = false;
  ZuUniqueID sine = 0;
  ZuUniqueID gameVoices[kGamePitches] = {};
};
Engine* g_pEngine = nullptr;

bool StartEngine(Engine& io_e, const std::string& in_banks) {
  namespace SE = ZU::SoundEngine;
  if (!ZuBenchOffline::Start(io_e.hook, in_banks, ZuChannelConfig())) return false;
  io_e.sine = SE::GetIDFromString("Play_Sine_1kHz_Mono");
  for (ZuUInt32 k = 0; k < kGamePitches; ++k)
    io_e.gameVoices[k] = SE::GetIDFromString(("Play_Game_Voice_" + std::to_string(k)).c_str());
  return true;
}

using ZuBenchOffline::RenderOneBuffer;

void SetRates(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * kBuffersPerRun);
  state.counters["x_realtime"] =
      benchmark::Counter((double)state.iterations() * kBuffersPerRun * kFrames / kRate, benchmark::Counter::kIsRate);
}

// One run of ours: the N posts and 96 buffers.
bool OursRun(ZuUInt32 in_uVoices) {
  for (ZuUInt32 v = 0; v < in_uVoices; ++v)
    if (ZU::SoundEngine::PostEvent(g_pEngine->sine, kObject) == 0) return false;
  for (ZuUInt32 b = 0; b < kBuffersPerRun; ++b)
    if (!RenderOneBuffer()) return false;
  return true;
}

void OursCase(benchmark::State& state, ZuUInt32 in_uVoices) {
  if (!g_pEngine || !g_pEngine->bReady) {
    state.SkipWithError("the engine did not start over the demo banks");
    return;
  }
  for (auto _ : state)
    if (!OursRun(in_uVoices)) {
      state.SkipWithError("a post or a buffer failed");
      return;
    }
  SetRates(state);
}

// Voice v of N on the circle, in the horizontal plane around the listener at the origin.
void CirclePosition(ZuUInt32 in_v, ZuUInt32 in_n, double& out_x, double& out_z) {
  const double a = 2.0 * M_PI * (double)in_v / (double)(in_n ? in_n : 1);
  out_x = kCircleMetres * cos(a);
  out_z = kCircleMetres * sin(a);
}

typedef std::chrono::steady_clock Clock;
double NsSince(Clock::time_point in_t0) { return std::chrono::duration<double, std::nano>(Clock::now() - in_t0).count(); }

// OpenAL Soft's loopback device with N sources of one buffer of a mono 16-bit sine at half scale.
class RefSources {
 public:
  void Close() {
    if (!m_sources.empty()) alDeleteSources((ALsizei)m_sources.size(), m_sources.data());
    m_sources.clear();
    if (m_buffer) alDeleteBuffers(1, &m_buffer);
    m_buffer = 0;
    m_al.Close();
  }

 protected:
  bool OpenSources(ZuUInt32 in_uSources, int in_mediaRate, double in_fHz) {
    if (!m_al.Open(kRate, (ALCint)(in_uSources + 1))) return false;
    std::vector<short> pcm(in_mediaRate);
    for (int i = 0; i < in_mediaRate; ++i) pcm[i] = (short)lrint(16383.0 * sin(2.0 * M_PI * in_fHz * i / in_mediaRate));
    alGenBuffers(1, &m_buffer);
    alBufferData(m_buffer, AL_FORMAT_MONO16, pcm.data(), (ALsizei)(pcm.size() * sizeof(short)), in_mediaRate);
    m_sources.resize(in_uSources);
    if (in_uSources) alGenSources((ALsizei)in_uSources, m_sources.data());
    for (ALuint src : m_sources) alSourcei(src, AL_BUFFER, (ALint)m_buffer);
    m_out.resize(2 * kFrames);
    return true;
  }
  void Play() {
    if (!m_sources.empty()) alSourcePlayv((ALsizei)m_sources.size(), m_sources.data());
  }
  void Render(ZuUInt32 in_uBuffers) {
    for (ZuUInt32 b = 0; b < in_uBuffers; ++b) m_al.Render(m_out.data(), kFrames);
    benchmark::DoNotOptimize(m_out.data());
    benchmark::ClobberMemory();
  }

  ZuBenchOpenAL m_al;
  ALuint m_buffer = 0;
  std::vector<ALuint> m_sources;
  std::vector<float> m_out;
};

// The game path of ours: N emitters on the circle, each with a looping voice.
class OursGameScene {
 public:
  bool Open(ZuUInt32 in_uVoices) {
    namespace SE = ZU::SoundEngine;
    m_uVoices = in_uVoices;
    for (ZuUInt32 v = 0; v < in_uVoices; ++v) {
      ZuSoundPosition pos = {};
      pos.orientationFront.Z = 1.0f;
      pos.orientationTop.Y = 1.0f;
      CirclePosition(v, in_uVoices, pos.position.X, pos.position.Z);
      if (SE::RegisterGameObj(kFirstEmitter + v, "bench emitter") != ZU_Success ||
          SE::SetPosition(kFirstEmitter + v, pos) != ZU_Success)
        return false;
    }
    return RenderOneBuffer();
  }
  // One run: the voices start, 2 buffers, 96 timed buffers, the stop. The time of the 96; -1 when a
  // post or a buffer failed.
  double Run() {
    for (ZuUInt32 v = 0; v < m_uVoices; ++v)
      if (ZU::SoundEngine::PostEvent(g_pEngine->gameVoices[v % kGamePitches], kFirstEmitter + v) == 0) return -1.0;
    for (ZuUInt32 b = 0; b < kGameLeadBuffers; ++b)
      if (!RenderOneBuffer()) return -1.0;
    const Clock::time_point t0 = Clock::now();
    for (ZuUInt32 b = 0; b < kBuffersPerRun; ++b)
      if (!RenderOneBuffer()) return -1.0;
    const double ns = NsSince(t0);
    if (m_uVoices && !ZuBenchOffline::StopAllAndDrain()) return -1.0;
    if (!m_uVoices)
      for (int b = 0; b < 3; ++b)
        if (!RenderOneBuffer()) return -1.0;
    return ns;
  }
  void Close() {
    ZuBenchOffline::UnregisterObjects(kFirstEmitter, m_uVoices);
    m_uVoices = 0;
  }

 private:
  ZuUInt32 m_uVoices = 0;
};

// The game path of OpenAL Soft: N looping sources of one 44.1 kHz buffer of a 440 Hz sine.
class RefGameScene : public RefSources {
 public:
  bool Open(ZuUInt32 in_uSources) {
    if (!OpenSources(in_uSources, kGameMediaRate, 440.0)) return false;
    alGenFilters(1, &m_filter);
    alFilteri(m_filter, AL_FILTER_TYPE, AL_FILTER_LOWPASS);
    alFilterf(m_filter, AL_LOWPASS_GAIN, 1.0f);
    alFilterf(m_filter, AL_LOWPASS_GAINHF, 0.5f);
    for (ZuUInt32 v = 0; v < in_uSources; ++v) {
      const ALuint src = m_sources[v];
      double x, z;
      CirclePosition(v, in_uSources, x, z);
      alSourcei(src, AL_LOOPING, AL_TRUE);
      alSourcef(src, AL_PITCH, 1.0f + 0.01f * (float)(v % kGamePitches));
      alSourcei(src, AL_DIRECT_FILTER, (ALint)m_filter);
      alSource3f(src, AL_POSITION, (float)x, 0.f, (float)z);
    }
    return alGetError() == AL_NO_ERROR;
  }
  double Run() {
    Play();
    Render(kGameLeadBuffers);
    const Clock::time_point t0 = Clock::now();
    Render(kBuffersPerRun);
    const double ns = NsSince(t0);
    if (!m_sources.empty()) alSourceStopv((ALsizei)m_sources.size(), m_sources.data());
    Render(3);
    return ns;
  }
  void Close() {
    // The sources let go of the filter first.
    RefSources::Close();
    if (m_filter) alDeleteFilters(1, &m_filter);
    m_filter = 0;
  }

 private:
  ALuint m_filter = 0;
};

template <class Scene>
void GameCase(benchmark::State& state, ZuUInt32 in_uVoices, bool in_bOurs) {
  if (in_bOurs && (!g_pEngine || !g_pEngine->bReady)) {
    state.SkipWithError("the engine did not start over the demo banks");
    return;
  }
  Scene scene;
  if (!scene.Open(in_uVoices)) {
    scene.Close();
    state.SkipWithError(in_bOurs ? "the emitters could not be placed" : "no loopback device, or the sources did not start");
    return;
  }
  for (auto _ : state) {
    const double ns = scene.Run();
    if (ns < 0) {
      state.SkipWithError("a post or a buffer failed");
      break;
    }
    state.SetIterationTime(ns * 1e-9);
  }
  scene.Close();
  SetRates(state);
}

// OpenAL Soft's side: N sources of the demo's sine (1 s at 1 kHz, half scale, mono 16-bit) on the
// loopback device.
class RefScene : public RefSources {
 public:
  bool Open(ZuUInt32 in_uSources) {
    if (!OpenSources(in_uSources, kRate, 1000.0)) return false;
    for (ALuint src : m_sources) {
      alSourcei(src, AL_SOURCE_RELATIVE, AL_TRUE);
      alSource3f(src, AL_POSITION, 0.f, 0.f, -1.f);
    }
    return alGetError() == AL_NO_ERROR;
  }
  // One run: the sources start (or, with in_bPlay false, stay silent) and 96 buffers render.
  void Run(bool in_bPlay) {
    if (in_bPlay) Play();
    Render(kBuffersPerRun);
  }
};

void OpenALCase(benchmark::State& state, ZuUInt32 in_uSources) {
  RefScene scene;
  const bool ok = scene.Open(in_uSources);
  for (auto _ : state) scene.Run(true);
  SetRates(state);
  if (!ok) state.SkipWithError("no loopback device, or the sources did not start");
  scene.Close();
}

// The machine's speed drifts between runs of a case; ours and the reference, each with 0 and N
// voices, run back to back in rounds, and each round gives its own speed per voice.
void PrintPairedRounds(ZuUInt32 in_uVoices, ZuUInt32 in_uRounds) {
  if (!g_pEngine || !g_pEngine->bReady) return;
  RefScene ref;
  if (!ref.Open(in_uVoices)) return;
  const auto time = [](auto&& in_f) {
    const Clock::time_point t0 = Clock::now();
    in_f();
    return std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
  };
  std::vector<double> ratios;
  bool ok = true;
  for (ZuUInt32 r = 0; r < in_uRounds && ok; ++r) {
    const double ours0 = time([&] { ok = OursRun(0) && ok; });
    const double ref0 = time([&] { ref.Run(false); });  // the sources of the last round have ended
    const double oursN = time([&] { ok = OursRun(in_uVoices) && ok; });
    const double refN = time([&] { ref.Run(true); });
    if (oursN > ours0) ratios.push_back((refN - ref0) / (oursN - ours0));
  }
  ref.Close();
  if (!ok || ratios.empty()) return;
  std::sort(ratios.begin(), ratios.end());
  printf("  %4u voices: speed per voice %.2fx (median of %zu rounds; %.2f-%.2fx)\n", in_uVoices,
         ratios[ratios.size() / 2], ratios.size(), ratios.front(), ratios.back());
}

// As PrintPairedRounds, for the game path; also the share of one core at N voices.
void PrintGamePairedRounds(ZuUInt32 in_uVoices, ZuUInt32 in_uRounds) {
  if (!g_pEngine || !g_pEngine->bReady) return;
  OursGameScene ours0, oursN;
  RefGameScene ref0, refN;
  // Ours keeps one set of emitters: the 0-voice run has them too, with nothing playing.
  const bool ok = oursN.Open(in_uVoices) && ref0.Open(0) && refN.Open(in_uVoices);
  std::vector<double> ratios, shares;
  for (ZuUInt32 r = 0; r < in_uRounds && ok; ++r) {
    const double o0 = ours0.Run(), r0 = ref0.Run(), oN = oursN.Run(), rN = refN.Run();
    if (o0 < 0 || oN < 0) break;
    if (oN > o0) ratios.push_back((rN - r0) / (oN - o0));
    shares.push_back(oN / kBuffersPerRun / (1e9 * kFrames / kRate));
  }
  oursN.Close();
  ref0.Close();
  refN.Close();
  if (ratios.empty()) return;
  std::sort(ratios.begin(), ratios.end());
  std::sort(shares.begin(), shares.end());
  printf("  %4u voices: speed per voice %.2fx (median of %zu rounds; %.2f-%.2fx); ours %.2f %% of one core (%.2f-%.2f)\n",
         in_uVoices, ratios[ratios.size() / 2], ratios.size(), ratios.front(), ratios.back(),
         100.0 * shares[shares.size() / 2], 100.0 * shares.front(), 100.0 * shares.back());
}

}  // namespace

int main(int argc, char** argv) {
  std::string banks;
  Engine engine;
  g_pEngine = &engine;
  engine.bReady = ZuBenchOffline::MakeBanks(banks) && StartEngine(engine, banks);
  for (ZuUInt32 n : kVoices) {
    const std::string name = "render 96 buffers/voices:" + std::to_string(n);
    benchmark::RegisterBenchmark(("Zu/" + name).c_str(), [n](benchmark::State& s) { OursCase(s, n); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Ref/" + name).c_str(), [n](benchmark::State& s) { OpenALCase(s, n); })
        ->Unit(benchmark::kMillisecond);
  }
  for (ZuUInt32 n : kVoices) {
    const std::string name = "game path 96 buffers/voices:" + std::to_string(n);
    benchmark::RegisterBenchmark(("Zu/" + name).c_str(), [n](benchmark::State& s) { GameCase<OursGameScene>(s, n, true); })
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
    benchmark::RegisterBenchmark(("Ref/" + name).c_str(), [n](benchmark::State& s) { GameCase<RefGameScene>(s, n, false); })
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
  }
  benchmark::Initialize(&argc, argv);
  ZuRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Cost per voice and buffer: (T(N) - T(0)) / N, from buffers per second.
  const auto& rates = reporter.Rates();
  auto bufferNs = [&rates](const std::string& in_sideAndScene, ZuUInt32 in_n) {
    const std::string name = in_sideAndScene + " 96 buffers/voices:" + std::to_string(in_n);
    auto it = rates.find(name);
    if (it == rates.end()) it = rates.find(name + "/manual_time");
    return it == rates.end() || it->second <= 0 ? -1.0 : 1e9 / it->second;
  };
  for (const char* scene : {"render", "game path"}) {
    printf("\n%s: cost per voice and 512-frame buffer, (T(N) - T(0)) / N:\n", scene);
    for (ZuUInt32 n : kVoices) {
      if (n == 0) continue;
      const std::string side = std::string("/") + scene;
      const double ours0 = bufferNs("Zu" + side, 0), oursN = bufferNs("Zu" + side, n);
      const double ref0 = bufferNs("Ref" + side, 0), refN = bufferNs("Ref" + side, n);
      if (ours0 < 0 || oursN < 0 || ref0 < 0 || refN < 0) continue;
      const double ours = (oursN - ours0) / n, ref = (refN - ref0) / n;
      printf("  %4u voices: ours %8.1f ns, OpenAL Soft %8.1f ns, speed per voice %.2fx; ours %.1fx real time, %.2f %% of one core\n",
             n, ours, ref, ours > 0 ? ref / ours : 0.0, (double)kFrames / kRate * 1e9 / oursN,
             100.0 * oursN / ((double)kFrames / kRate * 1e9));
    }
  }
  // FENVO_BENCH_NO_ROUNDS: the cases only (an instruction count of one case wants nothing else).
  if (!getenv("FENVO_BENCH_NO_ROUNDS")) {
    printf("\nours and OpenAL Soft back to back, round by round:\n");
    for (ZuUInt32 n : kVoices)
      if (n) PrintPairedRounds(n, 31);
    printf("\ngame path, ours and OpenAL Soft back to back, round by round:\n");
    for (ZuUInt32 n : kVoices)
      if (n) PrintGamePairedRounds(n, 15);
  }
  benchmark::Shutdown();
  ZuBenchOffline::Stop(engine.hook, banks, engine.bReady);
  return 0;
}
