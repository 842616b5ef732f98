// Mono sources mixed into stereo float at 48 kHz, 1024 frames a render: our ramped 1->2 mixes plus
// one stereo interleave against OpenAL Soft's loopback device rendering the same number of playing
// sources (no HRTF). Reported for scale, not a like-for-like race: the peer also pans and resamples.
#include <benchmark/benchmark.h>
#include <math.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuMixer.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "ZuBenchOpenAL.h"
#include "ZuBenchRatio.h"

namespace {

const ZuUInt32 kFrames = 1024;
const int kRate = 48000;

std::vector<float> Random(size_t in_n, unsigned in_seed) {
  std::mt19937 rng(in_seed);
  std::uniform_real_distribution<float> d(-0.1f, 0.1f);
  std::vector<float> v(in_n);
  for (float& f : v) f = d(rng);
  return v;
}

void OursCase(benchmark::State& state, ZuUInt32 in_uSources) {
  ZuMixer::InitMixerFunctTable();
  std::vector<float> sources = Random(in_uSources * kFrames, 1);
  std::vector<float> mix(2 * kFrames), device(2 * kFrames);
  std::vector<float> prev(4 * in_uSources), next(4 * in_uSources);
  for (ZuUInt32 s = 0; s < in_uSources; ++s) {
    const float angle = 3.14159265f * s / in_uSources;  // a spread of constant-power pans, slightly moving
    prev[4 * s] = cosf(angle * 0.5f);
    prev[4 * s + 1] = sinf(angle * 0.5f);
    next[4 * s] = cosf(angle * 0.5f + 0.01f);
    next[4 * s + 1] = sinf(angle * 0.5f + 0.01f);
  }
  float* outs[] = {&mix[0], &mix[kFrames]};
  ZuAudioBuffer bm, bd;
  bm.AttachContiguousDeinterleavedData(mix.data(), kFrames, kFrames, ZU::ChannelConfig::Standard(0x3));
  bd.AttachContiguousDeinterleavedData(device.data(), kFrames, kFrames, ZU::ChannelConfig::Standard(0x3));
  for (auto _ : state) {
    memset(mix.data(), 0, mix.size() * sizeof(float));
    for (ZuUInt32 s = 0; s < in_uSources; ++s) {
      float* in = &sources[s * kFrames];
      const float* pv = &prev[4 * s];
      const float* nv = &next[4 * s];
      ZuRamp att(0.8f, 0.9f);
      ZuMixer::ProcessMix(&in, outs, &att, &pv, &nv, kFrames, 1, 2);
    }
    ZuMixer::ApplyGainAndInterleave(&bm, &bd, ZuRamp(1.f, 1.f), false);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}

void OpenALCase(benchmark::State& state, ZuUInt32 in_uSources) {
  ZuBenchOpenAL al;
  if (!al.Open(kRate, (ALCint)in_uSources)) {
    state.SkipWithError("no loopback device");
    return;
  }
  std::vector<float> pcm = Random(kRate, 2);
  ALuint buffer;
  alGenBuffers(1, &buffer);
  alBufferData(buffer, AL_FORMAT_MONO_FLOAT32, pcm.data(), (ALsizei)(pcm.size() * sizeof(float)), kRate);
  std::vector<ALuint> sources(in_uSources);
  alGenSources((ALsizei)in_uSources, sources.data());
  for (ZuUInt32 s = 0; s < in_uSources; ++s) {
    const float angle = 3.14159265f * s / in_uSources;
    alSourcei(sources[s], AL_BUFFER, (ALint)buffer);
    alSourcei(sources[s], AL_LOOPING, AL_TRUE);
    alSource3f(sources[s], AL_POSITION, cosf(angle), 0.f, -sinf(angle));
    alSourcef(sources[s], AL_GAIN, 0.85f);
  }
  alSourcePlayv((ALsizei)in_uSources, sources.data());
  std::vector<float> out(2 * kFrames);
  const bool ok = alGetError() == AL_NO_ERROR;
  for (auto _ : state) {
    al.Render(out.data(), kFrames);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
  if (!ok) state.SkipWithError("sources did not start");
  alSourceStopv((ALsizei)in_uSources, sources.data());
  alDeleteSources((ALsizei)in_uSources, sources.data());
  alDeleteBuffers(1, &buffer);
  al.Close();
}

}  // namespace

int main(int argc, char** argv) {
  for (ZuUInt32 n : {64u, 256u}) {
    const std::string name = "mono sources into stereo float/" + std::to_string(n);
    benchmark::RegisterBenchmark(("Zu/" + name).c_str(), [n](benchmark::State& s) { OursCase(s, n); });
    benchmark::RegisterBenchmark(("Ref/" + name).c_str(), [n](benchmark::State& s) { OpenALCase(s, n); });
  }
  return ZuRunBenchmarksWithRatios(argc, argv);
}
