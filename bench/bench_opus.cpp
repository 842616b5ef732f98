// 64 stereo 48 kHz Opus voices of each medium (20 ms packets, 10 s looping for ever) read from memory,
// 512 frames per voice a tick:
// - FemOpus: engine Opus media through the media source, against opus_multistream_decode_float of the
//   same packets into a scratch block (64 decoders).
// - OggOpus: the Ogg Opus source, against opusfile readers of the same stream (op_read_float) and a
//   de-interleave into planes.
// Each iteration runs one tick of ours and one of the reference, in turns of order, each timed on its
// own: a shared machine's load then weighs on both alike, where two benchmarks run one after the other
// saw it differently and both moved by a quarter between runs. The voices start a packet's share
// apart (the same on both sides), so every tick decodes about half of them rather than all or none.
// Counters: each side's median tick, the median of the pairs' time ratios (ours / reference; the
// figure) and our median tick as a share of the 10.67 ms period. On a shared machine pin it
// (taskset -c N), --benchmark_repetitions=5.
#include <benchmark/benchmark.h>
#include <stdio.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "SoundEngine/Codecs/ZuOpusDecoder/ZuCodecFemOpus.h"
#include "SoundEngine/Codecs/ZuOpusDecoder/ZuOpusLibs.h"
#include "SoundEngine/Codecs/ZuOpusDecoder/ZuSrcFileOpus.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSrcMedia.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLSrcCbxNode.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "bench/ZuBenchPairs.h"
#include "bench/ZuBenchRatio.h"
#include "tests/ZuAudiolib/ZuSrcMediaTestStreams.h"
#include "tests/support/ZuTestOpusMedia.h"

namespace {

const int kVoices = 64;
const ZuUInt32 kFrames = 512;
const double kPeriodNs = 512.0 / 48000.0 * 1e9;

struct Media {
  ZuTest::OggOpusStream stream;
  std::vector<ZuUInt8> fem, ogg;
};

Media& TheMedia() {
  static Media m;
  if (m.fem.empty()) {
    ZuTest::OpusEncodeParams p;
    p.frames = 480000;
    p.frameSize = 960;
    m.stream = ZuTest::EncodeOggOpus(p);
    const std::vector<uint8_t> fem = ZuTest::MakeFemOpus(m.stream), ogg = ZuTest::MakeOggOpusMedia(m.stream);
    m.fem.assign(fem.begin(), fem.end());
    m.ogg.assign(ogg.begin(), ogg.end());
  }
  return m;
}

struct Voice {
  CZuSource source;
  CZuPBI pbi;
  CZuVPLSrcCbxNode cbx;
  std::unique_ptr<CZuVPLSrcNode> pSrc;
  ZuInt64 uHave = 0;
  explicit Voice(std::vector<ZuUInt8>& in_media) {
    source.m_sSrcTypeInfo.Type = SrcTypeMemory;
    source.m_sSrcTypeInfo.dwID = 0x10001;
    pbi.m_pSource = &source;
    pbi.m_pCbx = &cbx;
    pbi.m_LoopCount = 0;
    pbi.m_mediaRef.pDataPtr = in_media.data();
    pbi.m_mediaRef.uDataSize = (ZuUInt32)in_media.size();
  }
  ~Voice() { cbx.m_PendingMarkers.Term(); }
};

// Frames voice i holds before the first tick: the voices spread evenly over one 960-frame packet, and
// each is short of a tick's frames, so the untimed first tick decodes (opens) every voice.
ZuInt64 StartPhase(int in_iVoice) { return (ZuInt64)in_iVoice * 960 / kVoices - (ZuInt64)kFrames; }

// Our voices through the engine's sources; Tick pulls 512 frames from each.
template <bool tOgg>
class ZuSide {
 public:
  bool Start() {
    Media& m = TheMedia();
    mgr.m_uBufferSize = 1u << 24;
    for (int i = 0; i < kVoices; ++i) {
      voices.emplace_back(new Voice(tOgg ? m.ogg : m.fem));
      Voice& v = *voices.back();
      if (tOgg)
        v.pSrc.reset(new CZuSrcFileOpus(&v.pbi));
      else
        v.pSrc.reset(new CZuSrcMedia(&v.pbi, CreateCodecFemOpus));
      if (v.pSrc->StartStream(nullptr, 0) != ZU_Success) return false;
      v.uHave = StartPhase(i);
    }
    // The first buffer opens the decoder (the Ogg source scans the stream's tail then): untimed, as
    // the references open theirs before the loop and decode their first buffer there too.
    Tick();
    return true;
  }
  __attribute__((noinline)) void Tick() {
    for (auto& v : voices) Pull(*v);
  }
  ~ZuSide() {
    for (auto& v : voices) v->pSrc->StopStream();
  }

 private:
  static void Pull(Voice& v) {
    v.uHave -= kFrames;
    for (int guard = 0; v.uHave < 0 && guard < 64; ++guard) {
      ZuVPLState s;
      s.uMaxFrames = 1024;
      v.pSrc->GetBuffer(s);
      benchmark::DoNotOptimize(s.pData);
      v.uHave += s.uValidFrames;
      v.pSrc->ReleaseBuffer();
    }
  }
  ZuTest::FakeStreamMgr mgr;
  std::vector<std::unique_ptr<Voice>> voices;
};

// opus_multistream_decode_float of the same packets into one scratch block.
class RefFemOpus {
 public:
  bool Start() {
    const unsigned char mapping[2] = {0, 1};
    for (int i = 0; i < kVoices; ++i) {
      int err = 0;
      decs.push_back(opus_multistream_decoder_create(48000, 2, 1, 1, mapping, &err));
      if (!decs.back()) return false;
      have.push_back(StartPhase(i));
    }
    Tick();
    return true;
  }
  __attribute__((noinline)) void Tick() {
    for (int i = 0; i < kVoices; ++i) Pull(i);
  }
  ~RefFemOpus() {
    for (OpusMSDecoder* d : decs) opus_multistream_decoder_destroy(d);
  }

 private:
  void Pull(int i) {
    const Media& m = TheMedia();
    have[i] -= kFrames;
    while (have[i] < 0) {
      const std::vector<uint8_t>& p = m.stream.packets[next[i]];
      have[i] += opus_multistream_decode_float(decs[i], p.data(), opus_int32(p.size()), scratch.data(), 5760, 0);
      benchmark::DoNotOptimize(scratch.data());
      if (++next[i] == m.stream.packets.size()) next[i] = 0;
    }
  }
  std::vector<OpusMSDecoder*> decs;
  std::vector<float> scratch = std::vector<float>(5760 * 2);
  std::vector<size_t> next = std::vector<size_t>(kVoices, 0);
  std::vector<ZuInt64> have;
};

// opusfile readers of the same stream (op_read_float into one block) and a de-interleave into planes.
class RefOggOpus {
 public:
  bool Start() {
    Media& m = TheMedia();
    for (int i = 0; i < kVoices; ++i) {
      int err = 0;
      files.push_back(op_open_memory(m.stream.ogg.data(), m.stream.ogg.size(), &err));
      if (!files.back()) return false;
      have.push_back(StartPhase(i));
    }
    Tick();
    return true;
  }
  __attribute__((noinline)) void Tick() {
    for (int i = 0; i < kVoices; ++i) Pull(i);
  }
  ~RefOggOpus() {
    for (OggOpusFile* f : files) op_free(f);
  }

 private:
  void Pull(int i) {
    have[i] -= kFrames;
    while (have[i] < 0) {
      int n = op_read_float(files[i], block.data(), int(block.size()), nullptr);
      if (n <= 0) {
        op_raw_seek(files[i], 0);
        continue;
      }
      for (int f = 0; f < n; ++f) {
        planes[size_t(f)] = block[size_t(2 * f)];
        planes[size_t(n + f)] = block[size_t(2 * f + 1)];
      }
      benchmark::DoNotOptimize(planes.data());
      have[i] += n;
    }
  }
  std::vector<OggOpusFile*> files;
  std::vector<float> block = std::vector<float>(5760 * 2), planes = std::vector<float>(5760 * 2);
  std::vector<ZuInt64> have;
};

// The timed ticks alone, for profilers (callgrind --toggle-collect='*TimedTick*').
template <class tSide>
__attribute__((noinline)) void TimedTick(tSide& io_side) {
  io_side.Tick();
}

template <class tOurs, class tRef>
void TickPairs(benchmark::State& state) {
  tOurs ours;
  tRef ref;
  if (!ours.Start() || !ref.Start()) {
    state.SkipWithError("start failed");
    return;
  }
  std::vector<double> aNs[2], ratio;  // [0] ours, [1] reference
  for (auto& v : aNs) v.reserve((size_t)state.max_iterations);
  ratio.reserve((size_t)state.max_iterations);
  bool bOursFirst = true;
  for (auto _ : state) {
    double t[2];
    for (int k = 0; k < 2; ++k) {
      const bool bOurs = (k == 0) == bOursFirst;
      const double t0 = ZuBenchNowNs();
      if (bOurs)
        TimedTick(ours);
      else
        TimedTick(ref);
      t[bOurs ? 0 : 1] = ZuBenchNowNs() - t0;
    }
    aNs[0].push_back(t[0]);
    aNs[1].push_back(t[1]);
    ratio.push_back(t[0] / t[1]);
    bOursFirst = !bOursFirst;
  }
  const double oursNs = ZuBenchMedian(aNs[0]);
  state.counters["zu_us"] = oursNs * 1e-3;
  state.counters["ref_us"] = ZuBenchMedian(aNs[1]) * 1e-3;
  state.counters["ratio"] = ZuBenchMedian(ratio);
  state.counters["period_pct"] = 100.0 * oursNs / kVoices / kPeriodNs;
  state.SetItemsProcessed(state.iterations() * kVoices);
}

// Prints each case's paired figures after the runs.
class PairReporter : public ZuCounterReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    printf("\nper tick of 64 voices x 512 frames (medians), time ours / reference (goal at most 1.1):\n");
    for (const auto& c : Counters()) {
      const auto& v = c.second;
      if (!v.count("ratio")) continue;
      printf("  %-40s %6.3f  (%.1f us vs %.1f us; one voice %.3f %% of the period)\n", c.first.c_str(), v.at("ratio"),
             v.at("zu_us"), v.at("ref_us"), v.at("period_pct"));
    }
  }
};

BENCHMARK_TEMPLATE(TickPairs, ZuSide<false>, RefFemOpus)->Name("FemOpus64Voices")->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK_TEMPLATE(TickPairs, ZuSide<true>, RefOggOpus)->Name("OggOpus64Voices")->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  ZuMemSettings settings;
  ZU::MemoryMgr::GetDefaultSettings(settings);
  if (ZU::MemoryMgr::Init(&settings) != ZU_Success) return 1;
  ZuAudioLibSettings::g_pipelineCoreFrequency = 48000;
  benchmark::Initialize(&argc, argv);
  {
    PairReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
  }
  benchmark::Shutdown();
  ZU::MemoryMgr::Term();
  return 0;
}
