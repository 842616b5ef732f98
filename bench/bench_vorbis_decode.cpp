// Decoding one 44.1 kHz stereo stream (quality 0.4) by DecodeVorbis, by libvorbis (vorbis_synthesis,
// vorbis_synthesis_pcmout) and by Tremor: time per 512 output frames of one stereo voice, as a fraction
// of the 10.67 ms period of 512 frames at 48 kHz and as ratios; then the decode of a setup of about
// 40 books. On a shared machine run it with --benchmark_repetitions=6
// --benchmark_enable_random_interleaving=true: the medians then share the same load.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "SoundEngine/Codecs/ZuVorbisDecoder/ZuVorbisCodebookMgr.h"
#include "SoundEngine/Codecs/ZuVorbisDecoder/ZuVorbisDSP.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "bench/ZuBenchRatio.h"
#include "bench/ZuBenchVorbisRef.h"
#include "fenvo_vorbis_convert/ZuVorbisConvert.h"
#include "tests/support/ZuTestVorbisStreams.h"

using namespace ZuVorbis;

namespace {

// Encodes one synthetic stream, decodes it whole in each iteration with three decoders, and times
// the setup decode on its own. TheStream builds the shared material once; the decoder under test
// reads the converted packets, while the references read the original Ogg bytes. All three
// decoders count items of 512 output frames, which lets main turn the reported rates into
// nanoseconds, shares of the period and ratios. The memory manager has to run before the
// conversion and before any codebook is decoded.
constexpr double kPeriodNs = 512.0 / 48000.0 * 1e9;

// The static makes Init run on the first call only; later calls return that first result, so a
// failure is remembered and not tried again.
bool StartMemory() {
  static const bool started = [] {
    ZuMemSettings settings;
    ZU::MemoryMgr::GetDefaultSettings(settings);
    return ZU::MemoryMgr::Init(&settings) == ZU_Success;
  }();
  return started;
}

struct Stream {
  std::vector<uint8_t> ogg;
  fenvo_vorbis_tool::ConvertedVorbis media;
  std::vector<uint8_t> input;  // every packet, size-prefixed, with the reader's slack
  size_t inputSize = 0;
};

// Built on first use and then shared by every benchmark. A failed conversion is only printed here;
// Zu notices it by the empty packet list, and the references can still run because they need just
// the Ogg bytes.
const Stream& TheStream() {
  static const Stream s = [] {
    Stream x;
    // The converter sizes the setup with the decoder's own reader, which needs the memory manager.
    StartMemory();
    ZuTest::VorbisEncodeParams p;
    p.channels = 2;
    p.rate = 44100;
    p.quality = 0.4f;
    p.seconds = 10.0;
    x.ogg = ZuTest::EncodeOggVorbis(p);
    std::string why;
    if (!fenvo_vorbis_tool::ConvertOggVorbis(x.ogg.data(), x.ogg.size(), x.media, why))
      fprintf(stderr, "stream not converted: %s\n", why.c_str());
    x.input = fenvo_vorbis_tool::SizePrefixed(x.media, 0, x.media.packets.size());
    // The true size is taken before the 8 zero bytes of slack are added, so the decode loop stops
    // at the last packet and never takes the slack for input.
    x.inputSize = x.input.size();
    x.input.resize(x.inputSize + 8, 0);
    return x;
  }();
  return s;
}

// The stream's header fields in the state, and its setup packet over a copy with the reader's slack.
void SetUpState(const Stream& s, ZuVorbisSourceState& state, std::vector<uint8_t>& setup, ogg_packet& op) {
  setup = s.media.setup;
  setup.resize(setup.size() + 8, 0);
  op = ogg_packet();
  // The packet points into the caller's setup vector, which must outlive it and must not be
  // resized while it is in use. The byte count below leaves the slack out.
  op.packet = setup.data();
  op.bytes = long(s.media.setup.size());
  ZuVorbisInfo& vi = state.VorbisInfo;
  vi.dwDecodeAllocSize = s.media.decodeAllocSize;
  vi.uHashCodebook = s.media.hash;
  vi.uBlockSizes[0] = s.media.blockLog2[0];
  vi.uBlockSizes[1] = s.media.blockLog2[1];
  vi.uMaxPacketSize = uint16_t(s.media.maxPacketSize + 8);
  state.TremorInfo.channelConfig.uNumChannels = uint32_t(s.media.channels);
  state.TremorInfo.channelConfig.uChannelMask = ZU_SPEAKER_SETUP_STEREO;
}

void Zu(benchmark::State& st) {
  const Stream& s = TheStream();
  if (!StartMemory() || s.media.packets.empty()) return st.SkipWithError("no stream");
  ZuVorbisSourceState state;
  std::vector<uint8_t> setup;
  ogg_packet op;
  SetUpState(s, state, setup, op);
  ZU::Monitor::ErrorCode error;
  codec_setup_info* csi = g_VorbisCodebookMgr.Decodebook(state, &op, error);
  if (!csi) return st.SkipWithError("setup refused");
  ZuTremorInfo& ti = state.TremorInfo;
  ti.VorbisDSPState.csi = csi;
  vorbis_dsp_init(&ti.VorbisDSPState, 2);
  // A copy, because DecodeVorbis is given a non-const pointer and the shared stream is const.
  std::vector<uint8_t> input = s.input;
  float* out = nullptr;
  uint32_t outSize = 0;
  uint64_t frames = 0;
  for (auto _ : st) {
    // Each iteration decodes the stream from its start, so the state left by the previous pass has
    // to be reset first. The whole stream is in memory, hence no more packets are announced from
    // the outset.
    vorbis_dsp_restart(&ti.VorbisDSPState, 0, s.media.lastGranuleExtra);
    ti.ReturnInfo.eDecoderState = PACKET_STREAM;
    ti.bNoMoreInputPackets = true;
    for (size_t offset = 0; offset < s.inputSize;) {
      ti.uInputDataSize = uint32_t(s.inputSize - offset);
      DecodeVorbis(&ti, state.VorbisInfo.uMaxPacketSize, input.data() + offset, out, outSize);
      // Frames and offset are added before the status is tested, so that output from the final
      // call still counts when its status ends the loop.
      frames += ti.ReturnInfo.uFramesProduced;
      offset += ti.ReturnInfo.uInputBytesConsumed;
      if (ti.ReturnInfo.eDecoderStatus != ZU_DataReady) break;
    }
    benchmark::DoNotOptimize(out);
  }
  // Dividing the total once, after all iterations, loses less than one item: 441000 frames give
  // 861 items, with 168 frames dropped.
  st.SetItemsProcessed(int64_t(frames / 512));
  // The out pointer and its size are kept across all calls, so the buffer left in them is freed
  // once, here, and only if there is one.
  if (out) ZU::MemoryMgr::Free(ZuMemID_Processing, out);
  // The DSP state holds a pointer to the codebook, so it is cleared before the codebook is
  // released.
  vorbis_dsp_clear(&ti.VorbisDSPState);
  g_VorbisCodebookMgr.ReleaseCodebook(state);
}

void RunReference(benchmark::State& st, ZuBench::VorbisReference* (*create)(const std::vector<uint8_t>&)) {
  std::unique_ptr<ZuBench::VorbisReference> ref(create(TheStream().ogg));
  if (!ref) return st.SkipWithError("reference decoder not available");
  uint64_t frames = 0;
  for (auto _ : st) frames += ref->DecodeAll();
  st.SetItemsProcessed(int64_t(frames / 512));
}

void RefLibvorbis(benchmark::State& st) { RunReference(st, ZuBench::CreateLibvorbisReference); }
void RefTremor(benchmark::State& st) { RunReference(st, ZuBench::CreateTremorReference); }

// A fresh decode of the stream's setup (its book count is printed as a counter).
void ZuSetup(benchmark::State& st) {
  const Stream& s = TheStream();
  if (!StartMemory()) return st.SkipWithError("no memory manager");
  ZuVorbisSourceState state;
  std::vector<uint8_t> setup;
  ogg_packet op;
  SetUpState(s, state, setup, op);
  for (auto _ : st) {
    ZU::Monitor::ErrorCode error;
    codec_setup_info* csi = g_VorbisCodebookMgr.Decodebook(state, &op, error);
    if (!csi) return st.SkipWithError("setup refused");
    // Released inside the loop, so the measured time covers both the decode and the release.
    g_VorbisCodebookMgr.ReleaseCodebook(state);
  }
  // The first setup byte holds the book count less one: a byte of 39 means 40 books.
  st.counters["books"] = double(s.media.setup[0] + 1);
  st.SetItemsProcessed(int64_t(st.iterations()));
}

}  // namespace

BENCHMARK(Zu)->Name("Zu/decode_stereo_44k_q0.4")->Unit(benchmark::kMillisecond);
BENCHMARK(RefLibvorbis)->Name("Ref/decode_stereo_44k_q0.4")->Unit(benchmark::kMillisecond);
BENCHMARK(RefTremor)->Name("Tremor/decode_stereo_44k_q0.4")->Unit(benchmark::kMillisecond);
BENCHMARK(ZuSetup)->Name("Zu/setup_decode")->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  ZuRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto& rates = reporter.Rates();
  // A benchmark that did not run, for instance because of a filter, gives 0; the tests below then
  // skip its lines and avoid dividing by zero.
  auto rate = [&](const char* name) {
    auto it = rates.find(name);
    return it == rates.end() ? 0.0 : it->second;
  };
  const double zu = rate("Zu/decode_stereo_44k_q0.4"), lv = rate("Ref/decode_stereo_44k_q0.4"),
               tr = rate("Tremor/decode_stereo_44k_q0.4"), setup = rate("Zu/setup_decode");
  printf("\nper 512 output frames of one stereo voice (period %.2f ms):\n", kPeriodNs / 1e6);
  // Rates are items per second: 100000 gives 10000 ns per item, or 0.094 % of the period.
  if (zu > 0) printf("  DecodeVorbis  %8.1f ns  %.3f %% of the period\n", 1e9 / zu, 100 * 1e9 / zu / kPeriodNs);
  if (lv > 0) printf("  libvorbis     %8.1f ns  %.3f %% of the period\n", 1e9 / lv, 100 * 1e9 / lv / kPeriodNs);
  if (tr > 0) printf("  Tremor        %8.1f ns  %.3f %% of the period\n", 1e9 / tr, 100 * 1e9 / tr / kPeriodNs);
  // Time is the inverse of the rate, so the rates are divided the other way round: 100000 for
  // DecodeVorbis against 80000 gives 0.8, meaning it needs less time.
  if (zu > 0 && lv > 0) printf("  time ratio DecodeVorbis / libvorbis: %.3f\n", lv / zu);
  if (zu > 0 && tr > 0) printf("  time ratio DecodeVorbis / Tremor:    %.3f\n", tr / zu);
  if (setup > 0) printf("  setup decode (%d books): %.1f us\n", TheStream().media.setup[0] + 1, 1e6 / setup);
  benchmark::Shutdown();
  return 0;
}
