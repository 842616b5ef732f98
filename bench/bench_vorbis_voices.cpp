// Vorbis voices through the whole engine against libvorbisfile:
// - voices:N: N looping stereo 48 kHz Vorbis voices streamed from one 60 s medium (quality 0.4) and
//   rendered offline, one 512-frame buffer an iteration; beside them N libvorbisfile readers of the
//   same Ogg stream in memory, each giving 512 frames (ov_read_float) an iteration. Both count one
//   item per voice and buffer: the time per item is one voice's cost per 512 frames (the engine's
//   includes its share of the frame, mixing and streaming).
// - decode_file_60s: the whole-file decoder (DecodeFile, into 16-bit PCM) of the 60 s medium against
//   ov_read of the Ogg stream to its end.
// The ratios are throughput, ours / libvorbisfile (above 1: ours is cheaper); the fractions are of
// the 10.67 ms period of 512 frames at 48 kHz. On a shared machine pin it (taskset -c N) and run it
// with --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true.
#include <benchmark/benchmark.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "SoundEngine/Codecs/ZuVorbisDecoder/ZuVorbisDecoderFactory.h"
#include "SoundEngine/Codecs/ZuVorbisDecoder/ZuVorbisFileCodec.h"
#include "SoundEngine/ZuAudiolib/Common/ZuURenderer.h"
#include "ZU/SoundEngine/Common/ZuBankFormat.h"
#include "ZU/SoundEngine/Common/ZuIdHash.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineEvents.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineOutputs.h"
#include "ZuBenchOfflineEngine.h"
#include "ZuBenchRatio.h"
#include "ZuBenchVorbisFile.h"
#include "support/ZuTestHircWriter.h"
#include "support/ZuTestVorbisMedia.h"
#include "support/ZuTestVorbisStreams.h"

namespace {

using namespace ZuTest;

constexpr double kPeriodNs = 512.0 / 48000.0 * 1e9;
const ZuUInt32 kMedia = 810001, kSound = 820001, kAction = 830001;
const ZuGameObjectID kFirstObject = 100;

struct Setup {
  std::vector<uint8_t> ogg;
  std::vector<uint8_t> fem;
  std::string banks;
  ZuTest::PosixFileHook hook;
  bool bEngine = false;
};
Setup g_setup;

std::vector<ZuUInt8> AfterID(const std::vector<ZuUInt8>& in_body) { return {in_body.begin() + 4, in_body.end()}; }

// The stream, its media, and Init.bnk and Voices.bnk (the sound streamed from Media/, looping for
// ever, and its event "Play_Voice") in a fresh folder. The converter sizes the decoder's setup memory
// through the memory manager, started here for the purpose.
bool MakeBanks() {
  ZuMemSettings memSettings;
  ZU::MemoryMgr::GetDefaultSettings(memSettings);
  if (ZU::MemoryMgr::Init(&memSettings) != ZU_Success) return false;
  VorbisEncodeParams p;
  p.channels = 2;
  p.rate = 48000;
  p.quality = 0.4f;
  p.seconds = 60.0;
  g_setup.ogg = EncodeOggVorbis(p);
  fenvo_vorbis_tool::ConvertedVorbis converted;
  std::string why;
  const bool bConverted = fenvo_vorbis_tool::ConvertOggVorbis(g_setup.ogg.data(), g_setup.ogg.size(), converted, why);
  ZU::MemoryMgr::Term();
  if (!bConverted) {
    fprintf(stderr, "the stream does not convert: %s\n", why.c_str());
    return false;
  }
  VorbisMediaSpec spec;
  spec.uSeekEvery = 4096;
  g_setup.fem = MakeVorbisFem(converted, spec).bytes;

  char templ[] = "/tmp/fenvo_bench_vorbis_XXXXXX";
  if (!mkdtemp(templ)) return false;
  g_setup.banks = std::string(templ) + "/";
  const std::string dir = templ;
  HircBus master;
  master.id = ZU::SoundEngine::GetIDFromString("Master Audio Bus");
  master.deviceShareset = 0xE611314A;  // the name hash of "System"
  BankHeaderSpec init;
  init.uBankID = ZU::SoundEngine::GetBankIDFromString("Init.bnk");
  BankWriter w;
  w.Header(init).Hierarchy({{ZuBank::HIRCType_Bus, master.id, AfterID(WriteBusBody(master))}});
  if (!w.WriteNamed(dir, "Init")) return false;

  std::vector<MediaSpec> media;
  const std::vector<uint8_t> source = PlaceVorbisMedia(dir, kMedia, g_setup.fem, VorbisPlace::Streamed, media);
  if (source.empty()) return false;
  std::vector<HircItemSpec> items;
  AddPlayedSound(items, kSound, source, master.id, kAction, "Play_Voice", 0);  // looping for ever
  BankHeaderSpec voices;
  voices.uBankID = ZU::SoundEngine::GetBankIDFromString("Voices.bnk");
  BankWriter v;
  v.Header(voices).Hierarchy(items);
  return v.WriteNamed(dir, "Voices");
}

void AddSquares(ZuAudioBuffer& in_buffer, ZuOutputDeviceID, void* in_pCookie) {
  const float* p = static_cast<const float*>(in_buffer.pData);
  double& sum = *static_cast<double*>(in_pCookie);
  for (ZuUInt32 i = 0; i < in_buffer.NumChannels() * in_buffer.uMaxFrames; ++i) sum += double(p[i]) * p[i];
}

// N voices on objects of their own, played until their streams run; the time of each further buffer.
void ZuVoices(benchmark::State& st) {
  if (!g_setup.bEngine) return st.SkipWithError("the engine did not start");
  const ZuUInt32 n = ZuUInt32(st.range(0));
  for (ZuUInt32 v = 0; v < n; ++v) {
    ZU::SoundEngine::RegisterGameObj(kFirstObject + v, "voice");
    if (ZU::SoundEngine::PostEvent("Play_Voice", kFirstObject + v) == 0) return st.SkipWithError("post failed");
  }
  // The level of the mix over the last warm-up buffers, per voice: the voices play in step, so it is
  // the same whatever N while every voice plays (a starving stream would lower it).
  double sumSquares = 0.0;
  ZuUInt64 uSamples = 0;
  for (int b = 0; b < 50; ++b) {
    if (b == 40) ZU::SoundEngine::RegisterCaptureCallback(AddSquares, 0, &sumSquares);
    if (!ZuBenchOffline::RenderOneBuffer()) return st.SkipWithError("render failed");
    if (b >= 40) uSamples += 2 * ZuBenchOffline::kFrames;
  }
  ZU::SoundEngine::UnregisterCaptureCallback(AddSquares, 0, &sumSquares);
  st.counters["rms_per_voice"] = sqrt(sumSquares / double(uSamples ? uSamples : 1)) / n;
  ZuUInt32 uPlaying = 0;
  for (CZuPBI* p : CZuURenderer::GetVoices()) uPlaying += p->m_bIsVirtual ? 0 : 1;
  if (uPlaying != n) return st.SkipWithError("not every voice plays");
  for (auto _ : st)
    if (!ZuBenchOffline::RenderOneBuffer()) return st.SkipWithError("render failed");
  st.SetItemsProcessed(int64_t(st.iterations()) * n);
  ZuBenchOffline::StopAllAndDrain();
  ZuBenchOffline::UnregisterObjects(kFirstObject, n);
}

void RefVoices(benchmark::State& st) {
  const ZuUInt32 n = ZuUInt32(st.range(0));
  std::vector<std::unique_ptr<ZuBench::VorbisFileVoice>> voices;
  for (ZuUInt32 v = 0; v < n; ++v) {
    voices.emplace_back(ZuBench::OpenVorbisFileVoice(g_setup.ogg));
    if (!voices.back() || !voices.back()->ReadFloat(50 * 512)) return st.SkipWithError("libvorbisfile failed");
  }
  for (auto _ : st)
    for (auto& v : voices)
      if (!v->ReadFloat(512)) return st.SkipWithError("libvorbisfile failed");
  st.SetItemsProcessed(int64_t(st.iterations()) * n);
}

void ZuDecodeFile(benchmark::State& st) {
  if (!g_setup.bEngine) return st.SkipWithError("the engine did not start");
  const ZuUInt32 uFrames = 60 * 48000;
  std::vector<ZuUInt8> out(size_t(uFrames) * 4);
  CZuVorbisFileCodec codec;
  for (auto _ : st) {
    ZuUInt32 written = 0;
    if (codec.DecodeFile(out.data(), ZuUInt32(out.size()), g_setup.fem.data(), ZuUInt32(g_setup.fem.size()), written) !=
            ZU_Success ||
        written != out.size())
      return st.SkipWithError("DecodeFile failed");
    benchmark::DoNotOptimize(out.data());
  }
  st.SetItemsProcessed(int64_t(st.iterations()));
}

void RefDecodeFile(benchmark::State& st) {
  std::vector<uint8_t> out;
  for (auto _ : st) {
    if (ZuBench::VorbisFileReadAll(g_setup.ogg, out) != 60ull * 48000 * 4) return st.SkipWithError("ov_read failed");
    benchmark::DoNotOptimize(out.data());
  }
  st.SetItemsProcessed(int64_t(st.iterations()));
}

}  // namespace

BENCHMARK(ZuVoices)->Name("Zu/voices")->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMicrosecond);
BENCHMARK(RefVoices)->Name("Ref/voices")->Arg(16)->Arg(64)->Unit(benchmark::kMicrosecond);
BENCHMARK(ZuDecodeFile)->Name("Zu/decode_file_60s")->Unit(benchmark::kMillisecond);
BENCHMARK(RefDecodeFile)->Name("Ref/decode_file_60s")->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  if (!ZuVorbisDecoder_linkonceonly) return 1;
  g_setup.bEngine = MakeBanks() && ZuBenchOffline::Start(g_setup.hook, g_setup.banks, ZuChannelConfig(), "Voices.bnk");
  if (!g_setup.bEngine) fprintf(stderr, "the engine did not start over %s\n", g_setup.banks.c_str());
  const int result = ZuRunBenchmarksWithBufferFractions(argc, argv, kPeriodNs);
  ZuBenchOffline::Stop(g_setup.hook, g_setup.banks, g_setup.bEngine);
  return result;
}
