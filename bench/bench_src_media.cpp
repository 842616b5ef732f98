// 512 looping PCM voices read from memory, 1024 frames each per buffer, through the media source's
// GetBuffer/ReleaseBuffer, against a memcpy of the same bytes: the codec copies nothing, so the
// ratio is the source's bookkeeping. Also the time to start one voice (header parse, codec, stream).
#include <benchmark/benchmark.h>
#include <string.h>

#include <memory>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuSrcMedia.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSrcMediaCodecPCM.h"
#include "bench/ZuBenchRatio.h"
#include "tests/support/ZuTestMediaWriter.h"
#include "bench/ZuBenchEngineIO.h"

namespace {

// Every voice is set up and started before the timed loop, and all of them read the one in-memory
// file that Media() builds, so an iteration is one buffer for each voice. The reference walks the
// sample bytes of that file with a plain offset per voice. The start case instead makes, starts
// and stops a media source in each iteration. The engine's I/O is brought up before the benchmarks
// run and taken down after them.
const ZuUInt32 kVoices = 512;
const ZuUInt16 kFrames = 1024;
const ZuUInt32 kMediaFrames = 48000;

// Filled on the first call and left alone after that, because each voice's m_mediaRef points
// straight into these bytes.
std::vector<ZuUInt8>& Media() {
  static std::vector<ZuUInt8> bytes;
  if (bytes.empty()) {
    ZuTest::Media::PcmSpec spec;
    spec.uFrames = kMediaFrames;
    const std::vector<uint8_t> file = ZuTest::Media::PcmFile(spec);
    bytes.assign(file.begin(), file.end());
  }
  return bytes;
}

// pbi holds the address of source, and pSrc is given the address of pbi, so a Voice has to stay
// where it was built; ZuPullVoices keeps each behind a unique_ptr so that growing the vector moves
// only pointers. pSrc is declared last and is therefore destroyed first.
struct Voice {
  CZuSource source;
  CZuPBI pbi;
  std::unique_ptr<CZuSrcMedia> pSrc;

  Voice() {
    source.m_sSrcTypeInfo.Type = SrcTypeMemory;
    source.m_sSrcTypeInfo.dwID = 0x10001;
    pbi.m_pSource = &source;
    pbi.m_LoopCount = 0;
    pbi.m_mediaRef.pDataPtr = Media().data();
    pbi.m_mediaRef.uDataSize = (ZuUInt32)Media().size();
  }
};

void ZuPullVoices(benchmark::State& state) {
  std::vector<std::unique_ptr<Voice>> voices;
  for (ZuUInt32 i = 0; i < kVoices; ++i) {
    voices.emplace_back(new Voice);
    voices.back()->pSrc.reset(new CZuSrcMedia(&voices.back()->pbi, CreateSrcMediaCodecPCM));
    if (voices.back()->pSrc->StartStream(nullptr, 0) != ZU_Success) {
      state.SkipWithError("start failed");
      return;
    }
  }
  ZuUInt64 uFrames = 0;
  for (auto _ : state) {
    for (auto& v : voices) {
      ZuVPLState s;
      s.uMaxFrames = kFrames;
      v->pSrc->GetBuffer(s);
      benchmark::DoNotOptimize(s.pData);
      uFrames += s.uValidFrames;
      v->pSrc->ReleaseBuffer();
    }
  }
  benchmark::DoNotOptimize(uFrames);
  state.SetItemsProcessed(state.iterations() * kVoices);
  for (auto& v : voices) v->pSrc->StopStream();
}

void RefPullVoices(benchmark::State& state) {
  const std::vector<ZuUInt8>& media = Media();
  const ZuUInt32 uBytes = kFrames * 4;
  // The samples are taken to be the last 192,000 bytes of the file, 48,000 frames of 4 bytes.
  const ZuUInt32 uData = (ZuUInt32)media.size() - kMediaFrames * 4;
  std::vector<ZuUInt8> out(uBytes);
  std::vector<ZuUInt32> offsets(kVoices, 0);
  for (auto _ : state) {
    for (ZuUInt32& uOffset : offsets) {
      memcpy(out.data(), media.data() + uData + uOffset, uBytes);
      benchmark::DoNotOptimize(out.data());
      uOffset += uBytes;
      // Wraps before a copy could pass the end: after 46 copies of 4,096 bytes the offset is
      // 188,416, one more would reach 192,512, so it returns to 0.
      if (uOffset + uBytes > kMediaFrames * 4) uOffset = 0;
    }
  }
  state.SetItemsProcessed(state.iterations() * kVoices);
}

void ZuStartVoice(benchmark::State& state) {
  Voice v;
  for (auto _ : state) {
    // Built inside the loop, so construction, StopStream and destruction are timed too.
    CZuSrcMedia src(&v.pbi, CreateSrcMediaCodecPCM);
    if (src.StartStream(nullptr, 0) != ZU_Success) {
      state.SkipWithError("start failed");
      break;
    }
    src.StopStream();
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(ZuPullVoices)->Name("Zu/Pull512Voices1024Frames");
BENCHMARK(RefPullVoices)->Name("Ref/Pull512Voices1024Frames");
BENCHMARK(ZuStartVoice)->Name("Zu/StartVoice");

}  // namespace

int main(int argc, char** argv) {
  if (!ZuBenchInitEngineIO()) return 1;
  const int result = ZuRunBenchmarksWithRatios(argc, argv);
  ZuBenchTermEngineIO();
  return result;
}
