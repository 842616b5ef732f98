// The AAudio sink's data callback for 192-frame bursts, and a ring push and pop of 512-frame stereo
// float refills, each against a plain memcpy of the same bytes. Prints the ratio of throughput,
// ours / reference, and the output latency the default settings give.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "SoundEngine/ZuAudiolib/Android/ZuSinkAAudio.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "ZuBenchRatio.h"

namespace {

const ZuUInt32 kRefill = 512;
const ZuUInt32 kBurst = 192;
const ZuUInt32 kFrameBytes = 2 * sizeof(float);

void EnsureMemory() {
  if (ZU::MemoryMgr::IsInitialized()) return;
  ZuMemSettings settings;
  ZU::MemoryMgr::GetDefaultSettings(settings);
  ZU::MemoryMgr::Init(&settings);
}

void ZuOnAudioReady(benchmark::State& state) {
  EnsureMemory();
  CZuAAudioLibrary library;  // not loaded: the optimizer's queries answer 0
  CZuSinkAAudio::SubStreamMix sub(ZU_ANDROID_STREAM_MAIN, &library, nullptr, 33);
  sub.AllocBuffer(kRefill, 4 * kRefill, kFrameBytes);
  std::vector<float> out(kBurst * 2);
  for (auto _ : state) {
    // The audio thread's refill whenever a burst would run short; once the ring holds only zeros it
    // only publishes, so it adds a reservation and an atomic add every few callbacks.
    if (sub.Ring().FramesReady() < kBurst) sub.PassSilence();
    benchmark::DoNotOptimize(sub.OnAudioReady(nullptr, out.data(), kBurst));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

void RefOnAudioReady(benchmark::State& state) {
  std::vector<float> ring(4 * kRefill * 2), out(kBurst * 2);
  ZuUInt32 head = 0;
  for (auto _ : state) {
    memcpy(out.data(), ring.data() + head * 2, kBurst * kFrameBytes);
    head = (head + kBurst) % (3 * kRefill);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

void ZuRingPushPop(benchmark::State& state) {
  EnsureMemory();
  CZuAAudioBuffer ring;
  ring.Allocate(4 * kRefill, kFrameBytes, 0);
  const ZuChannelConfig stereo = ZU::ChannelConfig::Deserialize(0x3102);
  std::vector<float> in(kRefill * 2, 0.5f), out(kRefill * 2);
  for (auto _ : state) {
    ZuAudioBuffer* p = ring.ReserveFramesForWriting(kRefill, stereo);
    memcpy(p->pData, in.data(), kRefill * kFrameBytes);
    ring.PushReservedFrames();
    benchmark::DoNotOptimize(ring.PopFrames(out.data(), kRefill));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

void RefRingPushPop(benchmark::State& state) {
  std::vector<float> ring(4 * kRefill * 2), in(kRefill * 2, 0.5f), out(kRefill * 2);
  ZuUInt32 head = 0;
  for (auto _ : state) {
    memcpy(ring.data() + head * 2, in.data(), kRefill * kFrameBytes);
    memcpy(out.data(), ring.data() + head * 2, kRefill * kFrameBytes);
    head = (head + kRefill) % (4 * kRefill);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(ZuOnAudioReady)->Name("Zu/OnAudioReady_192");
BENCHMARK(RefOnAudioReady)->Name("Ref/OnAudioReady_192");
BENCHMARK(ZuRingPushPop)->Name("Zu/RingPushPop_512");
BENCHMARK(RefRingPushPop)->Name("Ref/RingPushPop_512");

}  // namespace

int main(int argc, char** argv) {
  ZuRunBenchmarksWithRatios(argc, argv);
  // The default platform settings: 4 refills of 512 frames kept ahead of a 192-frame burst.
  const ZuUInt32 uLevel = 4 * kRefill;
  printf("\noutput latency: ring level %u + burst %u frames = %.1f ms at 48 kHz\n", uLevel, kBurst,
         (uLevel + kBurst) * 1000.0 / 48000);
  return 0;
}
