// 64 stereo 48 kHz Opus voices of each medium (20 ms packets, 10 s looping for ever) read from memory,
// 512 frames per voice an iteration, one item per voice and 512 frames:
// - FemOpus: engine Opus media through the media source, against opus_multistream_decode_float of the
//   same packets into a scratch block (64 decoders).
// - OggOpus: the Ogg Opus source, against opusfile readers of the same stream (op_read_float) and a
//   de-interleave into planes.
// The fraction is one voice's time per 512 frames over the 10.67 ms period; the ratio is throughput,
// ours / reference. On a shared machine pin it (taskset -c N), --benchmark_repetitions=3.
#include <benchmark/benchmark.h>
#include <stdio.h>

#include <memory>
#include <vector>

#include "SoundEngine/Codecs/ZuOpusDecoder/ZuCodecFemOpus.h"
#include "SoundEngine/Codecs/ZuOpusDecoder/ZuOpusLibs.h"
#include "SoundEngine/Codecs/ZuOpusDecoder/ZuSrcFileOpus.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSrcMedia.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLSrcCbxNode.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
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

void Fraction(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * kVoices);
  state.counters["period_fraction"] = benchmark::Counter(
      double(kVoices) * kPeriodNs * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

template <bool tOgg>
void ZuVoices(benchmark::State& state) {
  Media& m = TheMedia();
  ZuTest::FakeStreamMgr mgr;
  mgr.m_uBufferSize = 1u << 24;
  std::vector<std::unique_ptr<Voice>> voices;
  for (int i = 0; i < kVoices; ++i) {
    voices.emplace_back(new Voice(tOgg ? m.ogg : m.fem));
    Voice& v = *voices.back();
    if (tOgg)
      v.pSrc.reset(new CZuSrcFileOpus(&v.pbi));
    else
      v.pSrc.reset(new CZuSrcMedia(&v.pbi, CreateCodecFemOpus));
    if (v.pSrc->StartStream(nullptr, 0) != ZU_Success) {
      state.SkipWithError("start failed");
      return;
    }
  }
  auto pull = [](Voice& v) {
    v.uHave -= kFrames;
    for (int guard = 0; v.uHave < 0 && guard < 64; ++guard) {
      ZuVPLState s;
      s.uMaxFrames = 1024;
      v.pSrc->GetBuffer(s);
      benchmark::DoNotOptimize(s.pData);
      v.uHave += s.uValidFrames;
      v.pSrc->ReleaseBuffer();
    }
  };
  // The first buffer opens the decoder (the Ogg source scans the stream's tail then): untimed, as
  // the references open theirs before the loop and decode their first buffer there too.
  for (auto& v : voices) pull(*v);
  for (auto _ : state) {
    for (auto& v : voices) pull(*v);
  }
  Fraction(state);
  for (auto& v : voices) v->pSrc->StopStream();
}

void RefFemOpus(benchmark::State& state) {
  Media& m = TheMedia();
  std::vector<OpusMSDecoder*> decs;
  const unsigned char mapping[2] = {0, 1};
  for (int i = 0; i < kVoices; ++i) {
    int err = 0;
    decs.push_back(opus_multistream_decoder_create(48000, 2, 1, 1, mapping, &err));
  }
  std::vector<float> scratch(5760 * 2);
  std::vector<size_t> next(kVoices, 0);
  std::vector<ZuInt64> have(kVoices, 0);
  auto pull = [&](int i) {
    have[i] -= kFrames;
    while (have[i] < 0) {
      const std::vector<uint8_t>& p = m.stream.packets[next[i]];
      have[i] += opus_multistream_decode_float(decs[i], p.data(), opus_int32(p.size()), scratch.data(), 5760, 0);
      benchmark::DoNotOptimize(scratch.data());
      if (++next[i] == m.stream.packets.size()) next[i] = 0;
    }
  };
  for (int i = 0; i < kVoices; ++i) pull(i);
  for (auto _ : state) {
    for (int i = 0; i < kVoices; ++i) pull(i);
  }
  Fraction(state);
  for (OpusMSDecoder* d : decs) opus_multistream_decoder_destroy(d);
}

void RefOggOpus(benchmark::State& state) {
  Media& m = TheMedia();
  std::vector<OggOpusFile*> files;
  for (int i = 0; i < kVoices; ++i) {
    int err = 0;
    files.push_back(op_open_memory(m.stream.ogg.data(), m.stream.ogg.size(), &err));
  }
  std::vector<float> block(5760 * 2), planes(5760 * 2);
  std::vector<ZuInt64> have(kVoices, 0);
  auto pull = [&](int i) {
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
  };
  for (int i = 0; i < kVoices; ++i) pull(i);
  for (auto _ : state) {
    for (int i = 0; i < kVoices; ++i) pull(i);
  }
  Fraction(state);
  for (OggOpusFile* f : files) op_free(f);
}

BENCHMARK(ZuVoices<false>)->Name("Zu/FemOpus64Voices")->Unit(benchmark::kMicrosecond);
BENCHMARK(RefFemOpus)->Name("Ref/FemOpus64Voices")->Unit(benchmark::kMicrosecond);
BENCHMARK(ZuVoices<true>)->Name("Zu/OggOpus64Voices")->Unit(benchmark::kMicrosecond);
BENCHMARK(RefOggOpus)->Name("Ref/OggOpus64Voices")->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  ZuMemSettings settings;
  ZU::MemoryMgr::GetDefaultSettings(settings);
  if (ZU::MemoryMgr::Init(&settings) != ZU_Success) return 1;
  ZuAudioLibSettings::g_pipelineCoreFrequency = 48000;
  const int result = ZuRunBenchmarksWithRatios(argc, argv);
  ZU::MemoryMgr::Term();
  return result;
}
