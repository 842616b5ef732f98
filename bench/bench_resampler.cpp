// The resampler against libsamplerate's linear converter and speexdsp at quality 0: 44.1 -> 48 kHz
// and +700 cents, mono and stereo, float and 16-bit input, 1024 output frames per call.
#include <math.h>
#include <samplerate.h>
#include <speex/speex_resampler.h>
#include <string.h>

#include <string>
#include <vector>

#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuResampler.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZuBenchRatio.h"

namespace {

const ZuUInt32 kOut = 1024;
// The largest need is at +700 cents, 1024 x 1.4983 or about 1534 input frames; 44.1 to 48 kHz
// takes about 941.
const ZuUInt32 kIn = 4096;  // more than any case consumes per call

struct Case {
  const char* name;
  ZuUInt32 uSrcRate;  // 48000 with +700 cents, else 44100 at pitch 0
  float fPitch;
  ZuUInt32 uChannels;
  bool bI16;
};
const Case kCases[] = {
    {"44k1to48k/mono/f32", 44100, 0.f, 1, false},   {"44k1to48k/stereo/f32", 44100, 0.f, 2, false},
    {"44k1to48k/mono/i16", 44100, 0.f, 1, true},    {"44k1to48k/stereo/i16", 44100, 0.f, 2, true},
    {"+700c/mono/f32", 48000, 700.f, 1, false},     {"+700c/stereo/f32", 48000, 700.f, 2, false},
    {"+700c/mono/i16", 48000, 700.f, 1, true},      {"+700c/stereo/i16", 48000, 700.f, 2, true},
};

// Input rate over output rate of a case.
double InOverOut(const Case& c) { return c.uSrcRate / 48000.0 * pow(2.0, c.fPitch / 1200.0); }

// One sine in three layouts, so each resampler reads the form it takes without a conversion of
// layout in the timed loop. The 16-bit copy is interleaved; only the float planes are not.
struct Signal {
  std::vector<float> interleaved, planes;
  std::vector<ZuInt16> i16;
  explicit Signal(ZuUInt32 n) : interleaved(kIn * n), planes(kIn * n), i16(kIn * n) {
    for (ZuUInt32 f = 0; f < kIn; ++f)
      for (ZuUInt32 c = 0; c < n; ++c) {
        // Channel c is shifted by c radians, so stereo does not carry two equal channels. At half
        // scale the 16-bit copy peaks near 16383 and cannot overflow.
        const float v = 0.5f * sinf(0.01f * f + c);
        interleaved[f * n + c] = v;
        // Channel c starts kIn floats after the one before it, the same kIn that Ours passes when
        // it attaches the planes.
        planes[c * kIn + f] = v;
        i16[f * n + c] = static_cast<ZuInt16>(v * 32767.f);
      }
  }
};

void Ours(benchmark::State& state, Case c) {
  ZuAudioLibSettings::SetAudioBufferSettings(48000, kOut);
  Signal sig(c.uChannels);
  std::vector<float> out(kOut * c.uChannels);
  CZuResampler r;
  ZuAudioFormat fmt;
  memset(&fmt, 0, sizeof(fmt));
  fmt.uSampleRate = c.uSrcRate;
  fmt.channelConfig.uNumChannels = c.uChannels;
  // The sample width tells 16-bit input from float. Rate and pitch go in separately here, while
  // the two peers get them folded into one ratio by InOverOut.
  fmt.uBitsPerSample = c.bI16 ? 16 : 32;
  r.Init(&fmt, 48000);
  r.SetPitch(c.fPitch, false);
  r.SetRequestedFrames(kOut);
  ZuAudioBuffer in, ob;
  for (auto _ : state) {
    // Every pass attaches the full input and an empty output again, so each call does the same
    // work from the same start.
    r.ResetOffsets();
    if (c.bI16)
      in.AttachContiguousDeinterleavedData(sig.i16.data(), kIn, kIn, fmt.channelConfig);
    else
      in.AttachContiguousDeinterleavedData(sig.planes.data(), kIn, kIn, fmt.channelConfig);
    ob.AttachContiguousDeinterleavedData(out.data(), kOut, 0, fmt.channelConfig);
    benchmark::DoNotOptimize(r.Execute(&in, &ob));
    benchmark::ClobberMemory();
  }
  r.Term();
  state.SetItemsProcessed(state.iterations() * kOut);
}

void LibSamplerate(benchmark::State& state, Case c) {
  Signal sig(c.uChannels);
  std::vector<float> conv(kIn * c.uChannels), out(kOut * c.uChannels);
  int err = 0;
  SRC_STATE* src = src_new(SRC_LINEAR, static_cast<int>(c.uChannels), &err);
  // Input frames for one call, rounded down plus 2 spare: 940 + 2 = 942 from 44.1 kHz, 1534 + 2 =
  // 1536 at +700 cents.
  const ZuUInt32 uNeed = static_cast<ZuUInt32>(kOut * InOverOut(c)) + 2;
  SRC_DATA d;
  memset(&d, 0, sizeof(d));
  // libsamplerate wants output over input, the inverse of InOverOut: about 1.088 for 44.1 to 48
  // kHz.
  d.src_ratio = 1.0 / InOverOut(c);
  for (auto _ : state) {
    // libsamplerate reads only floats, so the 16-bit cases pay for this conversion inside the
    // timing. The length is in samples, hence the channel count.
    if (c.bI16) src_short_to_float_array(sig.i16.data(), conv.data(), static_cast<int>(uNeed * c.uChannels));
    d.data_in = c.bI16 ? conv.data() : sig.interleaved.data();
    d.input_frames = uNeed;
    d.data_out = out.data();
    d.output_frames = kOut;
    benchmark::DoNotOptimize(src_process(src, &d));
    benchmark::ClobberMemory();
  }
  src_delete(src);
  state.SetItemsProcessed(state.iterations() * kOut);
}

void Speex(benchmark::State& state, Case c) {
  Signal sig(c.uChannels);
  std::vector<float> out(kOut * c.uChannels);
  std::vector<ZuInt16> out16(kOut * c.uChannels);
  int err = 0;
  // speexdsp takes whole rates, so the pitch becomes part of the input rate: +700 cents gives
  // 71919 Hz, and the 44.1 kHz cases stay at 44100.
  const spx_uint32_t uInRate = static_cast<spx_uint32_t>(lround(48000.0 * InOverOut(c)));
  SpeexResamplerState* sp = speex_resampler_init(c.uChannels, uInRate, 48000, 0, &err);
  speex_resampler_skip_zeros(sp);
  for (auto _ : state) {
    // Both lengths are per channel and are overwritten with the frames consumed and written, so
    // they must be set again before each call.
    spx_uint32_t inLen = kIn, outLen = kOut;
    if (c.bI16)
      speex_resampler_process_interleaved_int(sp, sig.i16.data(), &inLen, out16.data(), &outLen);
    else
      speex_resampler_process_interleaved_float(sp, sig.interleaved.data(), &inLen, out.data(), &outLen);
    benchmark::ClobberMemory();
  }
  speex_resampler_destroy(sp);
  state.SetItemsProcessed(state.iterations() * kOut);
}

}  // namespace

int main(int argc, char** argv) {
  // Runs before any case, since the cases that execute CZuResampler come later, inside
  // ZuRunBenchmarksWithRatios.
  CZuResampler::InitDSPFunctTable();
  for (const Case& c : kCases) {
    benchmark::RegisterBenchmark((std::string("Zu/") + c.name).c_str(), Ours, c);
    benchmark::RegisterBenchmark((std::string("Ref/") + c.name).c_str(), LibSamplerate, c);
    // Ours a second time under the speex names, so that the ratio is printed for both peers.
    benchmark::RegisterBenchmark((std::string("Zu/speex/") + c.name).c_str(), Ours, c);
    benchmark::RegisterBenchmark((std::string("Ref/speex/") + c.name).c_str(), Speex, c);
  }
  return ZuRunBenchmarksWithRatios(argc, argv);
}
