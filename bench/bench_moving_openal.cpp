// Moving sources through the whole engine against OpenAL Soft, both rendering 512-frame buffers at
// 48 kHz onto 5.1: N looping 3D voices (the bank program's game-path sines: 44.1 kHz mono at seven
// pitches, a low-pass value and a distance attenuation), each on a game object of its own on a 5 m
// circle around the listener, against OpenAL Soft's loopback device in 5.1 with N looping sources of
// one such buffer at the same pitches and positions through a low-pass filter. Still: the positions
// stay; moving: before every buffer every emitter (or source) goes 2 degrees on along the circle
// (SetPosition, AL_POSITION). A run starts the N, renders 2 buffers, times the next 96 with their
// moves, then stops them (start-up and tear-down are not timed). The cost of a moving source per
// buffer is (T(moving) - T(still)) / N / 96; ours and OpenAL Soft's still and moving runs go back to
// back in rounds, each round giving its own ratio.
#include <benchmark/benchmark.h>
#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "ZU/SoundEngine/Common/ZuIdHash.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineEvents.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "ZuBenchOfflineEngine.h"
#include "ZuBenchOpenAL.h"

namespace {

using ZuBenchOffline::kFrames;
using ZuBenchOffline::kRate;
using ZuBenchOffline::RenderOneBuffer;
const ZuUInt32 kBuffersPerRun = 96;
const ZuUInt32 kLeadBuffers = 2;
const ZuUInt32 kSources[] = {64, 256};
const ZuUInt32 kRounds = 41;
const ZuGameObjectID kFirstEmitter = 100;
const ZuUInt32 kPitches = 7;
const double kCircleMetres = 5.0;
const double kStepRadians = 2.0 * M_PI / 180.0;
const int kMediaRate = 44100;

typedef std::chrono::steady_clock Clock;
double NsSince(Clock::time_point in_t0) { return std::chrono::duration<double, std::nano>(Clock::now() - in_t0).count(); }

// Source v of N after in_uStep moves, in the horizontal plane around the listener at the origin.
void CirclePosition(ZuUInt32 in_v, ZuUInt32 in_n, ZuUInt32 in_uStep, double& out_x, double& out_z) {
  const double a = 2.0 * M_PI * (double)in_v / (double)in_n + kStepRadians * (double)in_uStep;
  out_x = kCircleMetres * cos(a);
  out_z = kCircleMetres * sin(a);
}

class Ours {
 public:
  bool Open(ZuUInt32 in_uVoices) {
    namespace SE = ZU::SoundEngine;
    m_uVoices = in_uVoices;
    for (ZuUInt32 k = 0; k < kPitches; ++k)
      m_events[k] = SE::GetIDFromString(("Play_Game_Voice_" + std::to_string(k)).c_str());
    for (ZuUInt32 v = 0; v < in_uVoices; ++v)
      if (SE::RegisterGameObj(kFirstEmitter + v, "bench emitter") != ZU_Success || !Place(v, 0)) return false;
    return RenderOneBuffer();
  }
  // The time of the 96 buffers; -1 when a post, a move or a buffer failed.
  double Run(bool in_bMove) {
    for (ZuUInt32 v = 0; v < m_uVoices; ++v)
      if (ZU::SoundEngine::PostEvent(m_events[v % kPitches], kFirstEmitter + v) == 0) return -1.0;
    for (ZuUInt32 b = 0; b < kLeadBuffers; ++b)
      if (!RenderOneBuffer()) return -1.0;
    const Clock::time_point t0 = Clock::now();
    for (ZuUInt32 b = 0; b < kBuffersPerRun; ++b) {
      if (in_bMove)
        for (ZuUInt32 v = 0; v < m_uVoices; ++v)
          if (!Place(v, b + 1)) return -1.0;
      if (!RenderOneBuffer()) return -1.0;
    }
    const double ns = NsSince(t0);
    if (!ZuBenchOffline::StopAllAndDrain()) return -1.0;
    // The emitters go back to their places.
    for (ZuUInt32 v = 0; v < m_uVoices; ++v)
      if (!Place(v, 0)) return -1.0;
    return ns;
  }
  void Close() {
    ZuBenchOffline::UnregisterObjects(kFirstEmitter, m_uVoices);
    m_uVoices = 0;
  }

 private:
  bool Place(ZuUInt32 in_v, ZuUInt32 in_uStep) {
    ZuSoundPosition pos = {};
    pos.orientationFront.Z = 1.0f;
    pos.orientationTop.Y = 1.0f;
    CirclePosition(in_v, m_uVoices, in_uStep, pos.position.X, pos.position.Z);
    return ZU::SoundEngine::SetPosition(kFirstEmitter + in_v, pos) == ZU_Success;
  }

  ZuUInt32 m_uVoices = 0;
  ZuUniqueID m_events[kPitches] = {};
};

// OpenAL Soft: N looping sources of one 44.1 kHz buffer of a 440 Hz sine at the seven pitches.
class Ref {
 public:
  bool Open(ZuUInt32 in_uSources) {
    if (!m_al.Open(kRate, (ALCint)(in_uSources + 1), ALC_5POINT1_SOFT)) return false;
    std::vector<short> pcm(kMediaRate);
    for (int i = 0; i < kMediaRate; ++i) pcm[i] = (short)lrint(16383.0 * sin(2.0 * M_PI * 440.0 * i / kMediaRate));
    alGenBuffers(1, &m_buffer);
    alBufferData(m_buffer, AL_FORMAT_MONO16, pcm.data(), (ALsizei)(pcm.size() * sizeof(short)), kMediaRate);
    alGenFilters(1, &m_filter);
    alFilteri(m_filter, AL_FILTER_TYPE, AL_FILTER_LOWPASS);
    alFilterf(m_filter, AL_LOWPASS_GAIN, 1.0f);
    alFilterf(m_filter, AL_LOWPASS_GAINHF, 0.5f);
    m_sources.resize(in_uSources);
    alGenSources((ALsizei)in_uSources, m_sources.data());
    for (ZuUInt32 v = 0; v < in_uSources; ++v) {
      const ALuint src = m_sources[v];
      alSourcei(src, AL_BUFFER, (ALint)m_buffer);
      alSourcei(src, AL_LOOPING, AL_TRUE);
      alSourcef(src, AL_PITCH, 1.0f + 0.01f * (float)(v % kPitches));
      alSourcei(src, AL_DIRECT_FILTER, (ALint)m_filter);
      Place(v, 0);
    }
    m_out.resize(6 * kFrames);
    return alGetError() == AL_NO_ERROR;
  }
  double Run(bool in_bMove) {
    alSourcePlayv((ALsizei)m_sources.size(), m_sources.data());
    Render(kLeadBuffers);
    const Clock::time_point t0 = Clock::now();
    for (ZuUInt32 b = 0; b < kBuffersPerRun; ++b) {
      if (in_bMove)
        for (ZuUInt32 v = 0; v < m_sources.size(); ++v) Place(v, b + 1);
      Render(1);
    }
    const double ns = NsSince(t0);
    alSourceStopv((ALsizei)m_sources.size(), m_sources.data());
    for (ZuUInt32 v = 0; v < m_sources.size(); ++v) Place(v, 0);
    Render(3);
    return ns;
  }
  void Close() {
    if (!m_sources.empty()) alDeleteSources((ALsizei)m_sources.size(), m_sources.data());
    m_sources.clear();
    if (m_buffer) alDeleteBuffers(1, &m_buffer);
    if (m_filter) alDeleteFilters(1, &m_filter);
    m_buffer = m_filter = 0;
    m_al.Close();
  }

 private:
  void Place(ZuUInt32 in_v, ZuUInt32 in_uStep) {
    double x, z;
    CirclePosition(in_v, (ZuUInt32)m_sources.size(), in_uStep, x, z);
    alSource3f(m_sources[in_v], AL_POSITION, (float)x, 0.f, (float)z);
  }
  void Render(ZuUInt32 in_uBuffers) {
    for (ZuUInt32 b = 0; b < in_uBuffers; ++b) m_al.Render(m_out.data(), kFrames);
    benchmark::DoNotOptimize(m_out.data());
    benchmark::ClobberMemory();
  }

  ZuBenchOpenAL m_al;
  ALuint m_buffer = 0, m_filter = 0;
  std::vector<ALuint> m_sources;
  std::vector<float> m_out;
};

bool g_bEngine = false;

template <class Scene>
void Case(benchmark::State& state, ZuUInt32 in_uSources, bool in_bMove, bool in_bOurs) {
  if (in_bOurs && !g_bEngine) {
    state.SkipWithError("the engine did not start over the demo banks in 5.1");
    return;
  }
  Scene scene;
  if (!scene.Open(in_uSources)) {
    scene.Close();
    state.SkipWithError(in_bOurs ? "the emitters could not be placed" : "no 5.1 loopback device, or no sources");
    return;
  }
  for (auto _ : state) {
    const double ns = scene.Run(in_bMove);
    if (ns < 0) {
      state.SkipWithError("a post, a move or a buffer failed");
      break;
    }
    state.SetIterationTime(ns * 1e-9);
  }
  scene.Close();
  state.SetItemsProcessed(state.iterations() * kBuffersPerRun);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Rounds of ours still, OpenAL Soft still, ours moving, OpenAL Soft moving.
void PrintPairedRounds(ZuUInt32 in_uSources) {
  if (!g_bEngine) return;
  Ours ours;
  Ref ref;
  const bool ok = ours.Open(in_uSources) && ref.Open(in_uSources);
  std::vector<double> oursCost, refCost, ratios;
  const double perSource = 1.0 / ((double)in_uSources * kBuffersPerRun);
  for (ZuUInt32 r = 0; r < kRounds && ok; ++r) {
    const double o0 = ours.Run(false), r0 = ref.Run(false), oM = ours.Run(true), rM = ref.Run(true);
    if (o0 < 0 || oM < 0) break;
    oursCost.push_back((oM - o0) * perSource);
    refCost.push_back((rM - r0) * perSource);
    if (oM > o0) ratios.push_back((rM - r0) / (oM - o0));
  }
  ours.Close();
  ref.Close();
  if (ratios.empty()) return;
  const auto range = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    char s[64];
    snprintf(s, sizeof(s), "%.1f-%.1f", v.front(), v.back());
    return std::string(s);
  };
  std::vector<double> sorted = ratios;
  std::sort(sorted.begin(), sorted.end());
  printf("  %4u sources: ours %.1f ns (%s), OpenAL Soft %.1f ns (%s) per moving source and buffer; speed %.2fx "
         "(median of %zu rounds; %.2f-%.2fx)\n",
         in_uSources, Median(oursCost), range(oursCost).c_str(), Median(refCost), range(refCost).c_str(),
         Median(ratios), ratios.size(), sorted.front(), sorted.back());
}

}  // namespace

int main(int argc, char** argv) {
  std::string banks;
  ZuTest::PosixFileHook hook;
  g_bEngine = ZuBenchOffline::MakeBanks(banks) &&
              ZuBenchOffline::Start(hook, banks, ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_5POINT1));
  for (ZuUInt32 n : kSources) {
    for (bool bMove : {false, true}) {
      const std::string name = std::string("5.1 ") + (bMove ? "moving" : "still") + "/sources:" + std::to_string(n);
      benchmark::RegisterBenchmark(("Zu/" + name).c_str(),
                                   [n, bMove](benchmark::State& s) { Case<Ours>(s, n, bMove, true); })
          ->Unit(benchmark::kMillisecond)
          ->UseManualTime();
      benchmark::RegisterBenchmark(("Ref/" + name).c_str(),
                                   [n, bMove](benchmark::State& s) { Case<Ref>(s, n, bMove, false); })
          ->Unit(benchmark::kMillisecond)
          ->UseManualTime();
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  printf("\ncost of a moving source per 512-frame buffer, (T(moving) - T(still)) / N, back to back:\n");
  for (ZuUInt32 n : kSources) PrintPairedRounds(n);
  benchmark::Shutdown();
  ZuBenchOffline::Stop(hook, banks, g_bEngine);
  return 0;
}
