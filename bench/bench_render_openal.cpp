// Offline rendering of the demo scene through the whole engine (its frame, the dummy sink, 512-frame
// buffers at 48 kHz) as a multiple of real time, with N voices of the demo's mono 1 kHz sine, against
// OpenAL Soft's loopback device rendering N mono 16-bit PCM sources of the same sine to stereo float.
// Each run posts (or plays) the N sounds and renders 96 buffers, by which time every one has ended.
// The cost per voice is (T(N) - T(0)) / N.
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
#include "ZuBenchOpenAL.h"
#include "ZuBenchRatio.h"
#include "ZuTestJavaHost.h"
#include "ZuTestPosixFileHook.h"

namespace {

const int kRate = 48000;
const ZuUInt32 kFrames = 512;
const ZuUInt32 kBuffersPerRun = 96;  // the sine lasts 1 s, 93.75 buffers
const ZuGameObjectID kObject = 1;
const ZuUInt32 kVoices[] = {0, 64, 512};

struct Engine {
  ZuTest::PosixFileHook hook;
  bool bReady = false;
  ZuUniqueID sine = 0;
};
Engine* g_pEngine = nullptr;

// The demo banks from the bank program of this build, in a fresh folder.
bool MakeBanks(std::string& out_dir) {
  char templ[] = "/tmp/fenvo_bench_render_XXXXXX";
  if (!mkdtemp(templ)) return false;
  out_dir = std::string(templ) + "/";
  const std::string cmd = std::string(FENVO_BENCH_BANKGEN) + " " + out_dir + " >/dev/null";
  return system(cmd.c_str()) == 0;
}

bool StartEngine(Engine& io_e, const std::string& in_banks) {
  namespace SE = ZU::SoundEngine;
  ZuMemSettings memSettings;
  ZU::MemoryMgr::GetDefaultSettings(memSettings);
  if (ZU::MemoryMgr::Init(&memSettings) != ZU_Success) return false;
  ZuStreamMgrSettings mgrSettings;
  ZU::StreamMgr::GetDefaultSettings(mgrSettings);
  if (!ZU::StreamMgr::Create(mgrSettings)) return false;
  io_e.hook.SetBanksPath(in_banks.c_str());
  ZuDeviceSettings devSettings;
  ZU::StreamMgr::GetDefaultDeviceSettings(devSettings);
  if (io_e.hook.Init(devSettings) != ZU_Success) return false;
  ZuInitSettings settings;
  ZuPlatformInitSettings platform;
  SE::GetDefaultInitSettings(settings);
  SE::GetDefaultPlatformInitSettings(platform);
  settings.uNumSamplesPerFrame = kFrames;
  settings.bUseLEngineThread = false;
  platform.uSampleRate = kRate;
  ZuTestJava::PassHostJavaVM(platform);
  if (SE::Init(&settings, &platform) != ZU_Success) return false;
  // The global voice limit (256 by default) would make half of the 512 voices virtual while OpenAL
  // Soft plays them all.
  if (SE::SetMaxNumVoicesLimitInternal(1024, SE::ZuCommandPriority_Game) != ZU_Success) return false;
  if (SE::SetOfflineRendering(true) != ZU_Success) return false;
  if (SE::SetOfflineRenderingFrameTime(((ZuReal32)kFrames - 0.25f) / (ZuReal32)kRate) != ZU_Success) return false;
  g_pAudioMgr->RenderAudio(true, true);
  ZuSoundPosition pos = {};
  pos.orientationFront.Z = 1.0f;
  pos.orientationTop.Y = 1.0f;
  if (SE::RegisterGameObj(kObject, "bench") != ZU_Success || SE::SetDefaultListeners(&kObject, 1) != ZU_Success ||
      SE::SetPosition(kObject, pos) != ZU_Success)
    return false;
  ZuBankID id = 0;
  if (SE::LoadBank("Init.bnk", id) != ZU_Success || SE::LoadBank("Demo.bnk", id) != ZU_Success) return false;
  g_pAudioMgr->RenderAudio(true, true);
  io_e.sine = SE::GetIDFromString("Play_Sine_1kHz_Mono");
  return true;
}

// One buffer of the frame: RenderAudio until the buffer count moves (the frame time is a little
// under a buffer, so no call renders two).
bool RenderOneBuffer() {
  const ZuUInt32 uBefore = g_pAudioMgr->GetBufferTick();
  for (int i = 0; i < 8; ++i) {
    if (ZU::SoundEngine::RenderAudio(true) != ZU_Success) return false;
    if (g_pAudioMgr->GetBufferTick() != uBefore) return true;
  }
  return false;
}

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

// OpenAL Soft's side: N sources of the demo's sine (1 s at 1 kHz, half scale, mono 16-bit) on the
// loopback device.
class RefScene {
 public:
  bool Open(ZuUInt32 in_uSources) {
    if (!m_al.Open(kRate, (ALCint)(in_uSources + 1))) return false;
    std::vector<short> pcm(kRate);
    for (int i = 0; i < kRate; ++i) pcm[i] = (short)lrint(16383.0 * sin(2.0 * M_PI * 1000.0 * i / kRate));
    alGenBuffers(1, &m_buffer);
    alBufferData(m_buffer, AL_FORMAT_MONO16, pcm.data(), (ALsizei)(pcm.size() * sizeof(short)), kRate);
    m_sources.resize(in_uSources);
    if (in_uSources) alGenSources((ALsizei)in_uSources, m_sources.data());
    for (ALuint s : m_sources) {
      alSourcei(s, AL_BUFFER, (ALint)m_buffer);
      alSourcei(s, AL_SOURCE_RELATIVE, AL_TRUE);
      alSource3f(s, AL_POSITION, 0.f, 0.f, -1.f);
    }
    m_out.resize(2 * kFrames);
    return alGetError() == AL_NO_ERROR;
  }
  // One run: the sources start (or, with in_bPlay false, stay silent) and 96 buffers render.
  void Run(bool in_bPlay) {
    if (in_bPlay && !m_sources.empty()) alSourcePlayv((ALsizei)m_sources.size(), m_sources.data());
    for (ZuUInt32 b = 0; b < kBuffersPerRun; ++b) m_al.Render(m_out.data(), kFrames);
    benchmark::DoNotOptimize(m_out.data());
    benchmark::ClobberMemory();
  }
  void Close() {
    if (!m_sources.empty()) alDeleteSources((ALsizei)m_sources.size(), m_sources.data());
    m_sources.clear();
    if (m_buffer) alDeleteBuffers(1, &m_buffer);
    m_buffer = 0;
    m_al.Close();
  }

 private:
  ZuBenchOpenAL m_al;
  ALuint m_buffer = 0;
  std::vector<ALuint> m_sources;
  std::vector<float> m_out;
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
  typedef std::chrono::steady_clock Clock;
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

}  // namespace

int main(int argc, char** argv) {
  std::string banks;
  Engine engine;
  g_pEngine = &engine;
  engine.bReady = MakeBanks(banks) && StartEngine(engine, banks);
  for (ZuUInt32 n : kVoices) {
    const std::string name = "render 96 buffers/voices:" + std::to_string(n);
    benchmark::RegisterBenchmark(("Zu/" + name).c_str(), [n](benchmark::State& s) { OursCase(s, n); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Ref/" + name).c_str(), [n](benchmark::State& s) { OpenALCase(s, n); })
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  ZuRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Cost per voice and buffer: (T(N) - T(0)) / N, from buffers per second.
  const auto& rates = reporter.Rates();
  auto bufferNs = [&rates](const std::string& in_side, ZuUInt32 in_n) {
    auto it = rates.find(in_side + "/render 96 buffers/voices:" + std::to_string(in_n));
    return it == rates.end() || it->second <= 0 ? -1.0 : 1e9 / it->second;
  };
  printf("\ncost per voice and 512-frame buffer, (T(N) - T(0)) / N:\n");
  for (ZuUInt32 n : kVoices) {
    if (n == 0) continue;
    const double ours0 = bufferNs("Zu", 0), oursN = bufferNs("Zu", n), ref0 = bufferNs("Ref", 0), refN = bufferNs("Ref", n);
    if (ours0 < 0 || oursN < 0 || ref0 < 0 || refN < 0) continue;
    const double ours = (oursN - ours0) / n, ref = (refN - ref0) / n;
    printf("  %4u voices: ours %8.1f ns, OpenAL Soft %8.1f ns, speed per voice %.2fx; ours %.1fx real time\n", n, ours,
           ref, ours > 0 ? ref / ours : 0.0, (double)kFrames / kRate * 1e9 / oursN);
  }
  // FENVO_BENCH_NO_ROUNDS: the cases only (an instruction count of one case wants nothing else).
  if (!getenv("FENVO_BENCH_NO_ROUNDS")) {
    printf("\nours and OpenAL Soft back to back, round by round:\n");
    for (ZuUInt32 n : kVoices)
      if (n) PrintPairedRounds(n, 31);
  }
  benchmark::Shutdown();
  if (engine.bReady) {
    ZU::SoundEngine::UnregisterAllGameObj();
    ZU::SoundEngine::ClearBanks();
    ZU::SoundEngine::Term();
  }
  engine.hook.Term();
  if (ZU::IZuStreamMgr::Get()) ZU::IZuStreamMgr::Get()->Destroy();
  ZU::MemoryMgr::Term();
  if (!banks.empty()) {
    const std::string cmd = "rm -rf '" + banks + "'";
    if (system(cmd.c_str()) != 0) fprintf(stderr, "could not remove %s\n", banks.c_str());
  }
  return 0;
}
