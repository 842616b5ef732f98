// Pipeline buffers from the buffer cache (get and release of 1-, 2-, 6- and 8-channel buffers of
// 1024 frames, as a frame's voices and buses take them) against malloc/free of the same blocks, on 1
// and 4 threads sharing the cache. Prints ours / reference as throughput ratios.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuPipelineBufferBase.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuClock.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "ZuBenchRatio.h"

namespace {

// Each timed iteration takes one buffer of every channel count, writes a sample into each and only
// then gives them all back, so four blocks are held at once per thread. Cache does this through
// the pipeline buffers and CLibrary through malloc with the same sizes. Start and Stop bracket the
// cache case alone, bringing up and taking down the memory manager and the free lists that its
// threads share.
const ZuUInt32 kFrames = 1024;
const ZuUInt32 kChannels[] = {1, 2, 6, 8};
const int kBatch = sizeof(kChannels) / sizeof(kChannels[0]);

void Start(const benchmark::State&) {
  ZuMemSettings settings;
  ZU::MemoryMgr::GetDefaultSettings(settings);
  if (ZU::MemoryMgr::Init(&settings) != ZU_Success) abort();
  // The frame count set here has to match the kFrames in CLibrary's block size, or the two cases
  // would handle different sizes.
  ZuAudioLibSettings::SetAudioBufferSettings(48000, kFrames);
  ZuPipelineBufferBase::InitFreeListBuckets();
}

// Reverse order of Start: the free lists go while the memory manager still runs.
void Stop(const benchmark::State&) {
  ZuPipelineBufferBase::TermFreeListBuckets();
  ZU::MemoryMgr::Term();
}

void Cache(benchmark::State& state) {
  ZuPipelineBufferBase bufs[kBatch];
  // Set once per buffer object, before the first get; the loop relies on it staying in place after
  // each release. The objects belong to one thread, and only the cache behind them is shared.
  for (int i = 0; i < kBatch; ++i) bufs[i].channelConfig = ZU::ChannelConfig::Anonymous(kChannels[i]);
  for (auto _ : state) {
    for (ZuPipelineBufferBase& b : bufs) {
      if (b.GetCachedBuffer() != ZU_Success) abort();
      *b.GetChannel(0) = 1.f;
    }
    // Makes the compiler treat the samples as read, so the writes cannot be dropped.
    benchmark::ClobberMemory();
    for (ZuPipelineBufferBase& b : bufs) b.ReleaseCachedBuffer();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void CLibrary(benchmark::State& state) {
  void* blocks[kBatch];
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      // For 6 channels this is kDataOffset + 6 * 1024 * 4 = kDataOffset + 24576 bytes.
      blocks[i] = malloc(ZuPipelineBufferBase::kDataOffset + kChannels[i] * kFrames * sizeof(ZuReal32));
      if (!blocks[i]) abort();
      *reinterpret_cast<ZuReal32*>(static_cast<char*>(blocks[i]) + ZuPipelineBufferBase::kDataOffset) = 1.f;
    }
    benchmark::ClobberMemory();
    for (void* p : blocks) free(p);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

}  // namespace

int main(int argc, char** argv) {
  ZU::g_fFreqRatio = 1000000.0f;  // as once the engine runs
  // Both rounds register the same names; the thread count that the library appends keeps them
  // apart.
  for (int threads : {1, 4}) {
    benchmark::RegisterBenchmark("Zu/get_release", Cache)
        ->Setup(Start)
        ->Teardown(Stop)
        ->Threads(threads)
        ->UseRealTime()
        ->Repetitions(5)
        ->ReportAggregatesOnly(true);
    benchmark::RegisterBenchmark("Ref/get_release", CLibrary)
        ->Threads(threads)
        ->UseRealTime()
        ->Repetitions(5)
        ->ReportAggregatesOnly(true);
  }
  return ZuRunBenchmarksWithRatios(argc, argv);
}
