// The Compressor, Expander and Peak limiter on a stereo buffer of 512 frames with linked channels,
// each against LADSPA peers of the same kind loaded with dlopen: the RMS compressor sc4_1882 and
// expander se4_1883, and for the limiter fast_lookahead_limiter_1913 and tap_limiter (budget 0.1 %
// of the period each). The Recorder's conversion and queueing of a stereo buffer (with the manager's
// pass at the beginning of each render, into memory streams) against libsndfile's sf_writef_short
// of the same 16-bit frames into a file in memory, when libsndfile is installed (budget 0.05 %).
// The Meter, peak and RMS, over 16 mono objects of an object bus and over a stereo buffer (budget
// 0.03 %), against libebur128's sample-peak mode on the same planes, when libebur128 is installed;
// and the meter manager's end of frame over 64 meters in 16 groups.
// Printed as the ratio of throughputs and as each of ours' share of the 10.67 ms period.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "SoundEngine/Plugins/Effects/Common/ZuRmsDynamicsFXParams.h"
#include "SoundEngine/Plugins/Effects/ZuMeter/ZuMeterFXParams.h"
#include "SoundEngine/Plugins/Effects/ZuMeter/ZuMeterManager.h"
#include "SoundEngine/Plugins/Effects/ZuPeakLimiter/ZuPeakLimiterFXParams.h"
#include "SoundEngine/Plugins/Effects/ZuRecorder/ZuRecorderFXFactory.h"
#include "SoundEngine/Plugins/Effects/ZuRecorder/ZuRecorderFXParams.h"
#include "SoundEngine/Plugins/Effects/ZuRecorder/ZuRecorderManager.h"
#include "bench/ZuBenchLadspa.h"
#include "bench/ZuBenchRatio.h"
#include "support/ZuTestMemoryStreams.h"
#include "support/ZuTestPluginHost.h"
#if FENVO_BENCH_SNDFILE
#include <sndfile.h>
#endif
#if FENVO_BENCH_EBUR128
#include <ebur128.h>
#endif

namespace {

using ZuBench::MallocAlloc;
using ZuBench::Noise;

const ZuUInt16 kFrames = 512;
const double kPeriodNs = 512.0 / 48000.0 * 1e9;
std::string Lib(const char* in_psz) { return ZuBench::LadspaLib(in_psz); }

void Ours(benchmark::State& state, ZuUInt32 in_uPluginID, std::vector<std::pair<ZuPluginParamID, float>> in_values,
          bool in_bObjects) {
  ZuBench::RunOurEffect(state, in_uPluginID, in_values, in_bObjects, kFrames);
}
void Peer(benchmark::State& state, const char* in_pszLib, const char* in_pszLabel,
          std::map<unsigned long, float> in_controls) {
  ZuBench::RunLadspaPeer(state, in_pszLib, in_pszLabel, in_controls, kFrames);
}

// Threshold -20 dB, ratio 4, attack 10 ms, release 100 ms, linked; the peers at the same settings
// (RMS detection, the narrowest knee, no makeup or attenuation).
const std::vector<std::pair<ZuPluginParamID, float>> kRmsValues = {
    {ZURMSDYNAMICSPARAMID_THRESHOLD, -20.f}, {ZURMSDYNAMICSPARAMID_RATIO, 4.f}, {ZURMSDYNAMICSPARAMID_ATTACK, 0.01f},
    {ZURMSDYNAMICSPARAMID_RELEASE, 0.1f}, {ZURMSDYNAMICSPARAMID_CHANNELLINK, 1.f}};
const std::map<unsigned long, float> kRmsPeerControls = {{0, 0.f},   {1, 10.f}, {2, 100.f}, {3, -20.f},
                                                         {4, 4.f},   {5, 1.f},  {6, 0.f}};
void ZuCompressor(benchmark::State& s) { Ours(s, 108, kRmsValues, true); }
void RefCompressor(benchmark::State& s) { Peer(s, Lib("sc4_1882.so").c_str(), "sc4", kRmsPeerControls); }
// The expander works below its threshold: at -6 dB the noise (about -10.8 dB RMS) is expanded, so the
// gain computer runs its full path rather than the unity one.
const std::vector<std::pair<ZuPluginParamID, float>> kExpanderValues = {
    {ZURMSDYNAMICSPARAMID_THRESHOLD, -6.f}, {ZURMSDYNAMICSPARAMID_RATIO, 4.f}, {ZURMSDYNAMICSPARAMID_ATTACK, 0.01f},
    {ZURMSDYNAMICSPARAMID_RELEASE, 0.1f}, {ZURMSDYNAMICSPARAMID_CHANNELLINK, 1.f}};
const std::map<unsigned long, float> kExpanderPeerControls = {{0, 0.f}, {1, 10.f}, {2, 100.f}, {3, -6.f},
                                                              {4, 4.f}, {5, 1.f},  {6, 0.f}};
void ZuExpander(benchmark::State& s) { Ours(s, 109, kExpanderValues, true); }
void RefExpander(benchmark::State& s) { Peer(s, Lib("se4_1883.so").c_str(), "se4", kExpanderPeerControls); }
// Threshold -6 dB, 5 ms look-ahead, release 200 ms, linked; the peers limit at -6 dB.
void ZuLimiter(benchmark::State& s) {
  Ours(s, 110,
       {{ZUPEAKLIMITERPARAMID_THRESHOLD, -6.f}, {ZUPEAKLIMITERPARAMID_LOOKAHEAD, 0.005f},
        {ZUPEAKLIMITERPARAMID_RELEASE, 0.2f}, {ZUPEAKLIMITERPARAMID_CHANNELLINK, 1.f}},
       false);
}
void RefFastLookahead(benchmark::State& s) {
  Peer(s, Lib("fast_lookahead_limiter_1913.so").c_str(), "fastLookaheadLimiter", {{0, 0.f}, {1, -6.f}, {2, 0.2f}});
}
void RefTapLimiter(benchmark::State& s) { Peer(s, Lib("tap_limiter.so").c_str(), "tap_limiter", {{0, -6.f}, {1, 0.f}}); }

// A stereo recording of noise written as a WAVE file into memory streams.
void ZuRecorder(benchmark::State& s) {
  MallocAlloc alloc;
  ZuTest::MemoryStreamMgr streams;
  ZuTest::TestEffectContext context;
  context.Global().m_pStreamMgr = &streams;
  context.Global().m_uMaxBufferLength = kFrames;
  IZuPluginParam* params = CreateZuRecorderFXParams(&alloc);
  params->Init(&alloc, nullptr, 0);
  const char path[] = "\0\0\0\0bench.wav";
  params->SetParam(ZURECORDERPARAMID_FILENAME, path, sizeof path);
  IZuInPlaceEffectPlugin* fx = static_cast<IZuInPlaceEffectPlugin*>(CreateZuRecorderFX(&alloc));
  const ZuChannelConfig st = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO);
  ZuAudioFormat format{};
  format.SetAll(48000, st, 32, 8, 1, 1);
  if (fx->Init(&alloc, &context, params, format) != ZU_Success) {
    s.SkipWithError("init failed");
    return;
  }
  std::vector<float> samples(2 * kFrames);
  Noise(samples);
  ZuAudioBuffer buffer;
  for (auto _ : s) {
    CZuRecorderManager::BehavioralExtension(nullptr, ZuGlobalCallbackLocation_BeginRender, nullptr);
    for (ZuTest::MemoryStdStream& m : streams.m_streams) {
      m.m_status = ZU_StmStatusCompleted;
      m.m_pos = 0;  // the memory file stays one buffer long
      m.m_file.clear();
    }
    buffer.AttachContiguousDeinterleavedData(samples.data(), kFrames, kFrames, st);
    buffer.eState = ZU_DataReady;
    fx->Execute(&buffer);
    benchmark::DoNotOptimize(samples.data());
  }
  s.SetItemsProcessed(s.iterations());
  fx->Term(&alloc);
  CZuRecorderManager::BehavioralExtension(nullptr, ZuGlobalCallbackLocation_Term, nullptr);
  params->Term(&alloc);
}

#if FENVO_BENCH_SNDFILE
// libsndfile over a file in memory: the bytes are copied into a 128 KiB buffer that wraps, as ours
// keeps them in 128 KiB buffers until the stream takes them.
struct MemoryFile {
  sf_count_t pos = 0, size = 0;
  std::vector<char> bytes = std::vector<char>(131072);
  static sf_count_t Length(void* p) { return static_cast<MemoryFile*>(p)->size; }
  static sf_count_t Seek(sf_count_t off, int whence, void* p) {
    MemoryFile* f = static_cast<MemoryFile*>(p);
    f->pos = whence == SEEK_SET ? off : (whence == SEEK_CUR ? f->pos + off : f->size + off);
    return f->pos;
  }
  static sf_count_t Read(void*, sf_count_t, void*) { return 0; }
  static sf_count_t Write(const void* in, sf_count_t n, void* p) {
    MemoryFile* f = static_cast<MemoryFile*>(p);
    for (sf_count_t done = 0; done < n;) {
      const sf_count_t at = (f->pos + done) % (sf_count_t)f->bytes.size();
      const sf_count_t k = std::min(n - done, (sf_count_t)f->bytes.size() - at);
      memcpy(f->bytes.data() + at, static_cast<const char*>(in) + done, (size_t)k);
      done += k;
    }
    f->pos += n;
    if (f->pos > f->size) f->size = f->pos;
    return n;
  }
  static sf_count_t Tell(void* p) { return static_cast<MemoryFile*>(p)->pos; }
};

void RefRecorder(benchmark::State& s) {
  SF_VIRTUAL_IO io = {MemoryFile::Length, MemoryFile::Seek, MemoryFile::Read, MemoryFile::Write, MemoryFile::Tell};
  MemoryFile file;
  SF_INFO info = {};
  info.samplerate = 48000;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* sf = sf_open_virtual(&io, SFM_WRITE, &info, &file);
  if (!sf) {
    s.SkipWithError("libsndfile refused the file");
    return;
  }
  std::vector<float> samples(2 * kFrames);
  Noise(samples);
  std::vector<short> frames(2 * kFrames);
  for (ZuUInt32 n = 0; n < kFrames; ++n)
    for (ZuUInt32 c = 0; c < 2; ++c) frames[2 * n + c] = (short)(samples[c * kFrames + n] * 32767.0f);
  for (auto _ : s) {
    sf_writef_short(sf, frames.data(), kFrames);
    benchmark::DoNotOptimize(frames.data());
  }
  s.SetItemsProcessed(s.iterations());
  sf_close(sf);
}
#endif


// Game parameters set by the meter manager are counted, not applied.
class CountingGlobal : public ZuTest::TestGlobalPluginContext {
 public:
  void SetRTPCValueSync(ZuRtpcID, ZuRtpcValue in_value, ZuGameObjectID, ZuTimeMs, ZuCurveInterpolation,
                        bool) override {
    ++m_uCalls;
    m_fLast = in_value;
  }
  ZuUInt64 m_uCalls = 0;
  ZuReal32 m_fLast = 0.0f;
};

class MeterEffectContext : public ZuTest::TestEffectContext {
 public:
  ZU::IZuGlobalPluginContext* GlobalContext() const override { return m_pGlobal; }
  CountingGlobal* m_pGlobal = nullptr;
};

// Meters made from the record with a mode and a game parameter, on one context of kFrames.
class Meters {
 public:
  explicit Meters(ZuChannelConfig in_cfg) : m_cfg(in_cfg) {
    m_context.m_pGlobal = &m_global;
    m_global.m_uMaxBufferLength = kFrames;
    for (const ZU::PluginRegistration* p = g_pZUPluginList; p; p = p->pNext)
      if (p->m_eType == ZuPluginTypeEffect && p->m_ulCompanyID == 0 && p->m_ulPluginID == 129) m_pRecord = p;
  }
  ~Meters() {
    for (auto& m : m_meters) {
      m.second->Term(&m_alloc);
      m.first->Term(&m_alloc);
    }
    // Terminated meters leave at the next end of frame, then the manager goes.
    CZuMeterManager::BehavioralExtension(&m_global, ZuGlobalCallbackLocation_Term, nullptr);
  }
  IZuInPlaceObjectPlugin* Add(ZuMeterMode in_eMode, ZuUInt32 in_uGameParam) {
    if (!m_pRecord) return nullptr;
    IZuPluginParam* params = m_pRecord->m_pCreateParamFunc(&m_alloc);
    params->Init(&m_alloc, nullptr, 0);
    const float fMode = (float)in_eMode;
    params->SetParam(ZUMETERPARAMID_MODE, &fMode, 4);
    params->SetParam(ZUMETERPARAMID_GAMEPARAMID, &in_uGameParam, 4);
    IZuInPlaceObjectPlugin* fx = static_cast<IZuInPlaceObjectPlugin*>(m_pRecord->m_pCreateFunc(&m_alloc));
    ZuAudioFormat format{};
    format.SetAll(48000, m_cfg, 32, 8, 1, 1);
    m_meters.emplace_back(params, fx);
    if (fx->Init(&m_alloc, &m_context, params, format) != ZU_Success) return nullptr;
    fx->Reset();
    return fx;
  }
  void EndFrame() { CZuMeterManager::BehavioralExtension(&m_global, ZuGlobalCallbackLocation_EndRender, nullptr); }
  CountingGlobal m_global;

 private:
  MallocAlloc m_alloc;
  MeterEffectContext m_context;
  ZuChannelConfig m_cfg;
  const ZU::PluginRegistration* m_pRecord = nullptr;
  std::vector<std::pair<IZuPluginParam*, IZuInPlaceObjectPlugin*>> m_meters;
};

const ZuUInt32 kMeterObjects = 16;

// kMeterObjects mono planes of noise, or one stereo buffer, with their objects at unity gain.
struct MeterInput {
  explicit MeterInput(bool in_bObjects) {
    const ZuUInt32 uBuffers = in_bObjects ? kMeterObjects : 1;
    const ZuChannelConfig cfg =
        ZU::ChannelConfig::Standard(in_bObjects ? ZU_SPEAKER_SETUP_MONO : ZU_SPEAKER_SETUP_STEREO);
    samples.resize((size_t)uBuffers * cfg.uNumChannels * kFrames);
    Noise(samples);
    buffers.resize(uBuffers);
    objects.reset(new ZuAudioObject[uBuffers]);
    for (ZuUInt32 k = 0; k < uBuffers; ++k) {
      buffers[k].AttachContiguousDeinterleavedData(samples.data() + (size_t)k * cfg.uNumChannels * kFrames, kFrames,
                                                   kFrames, cfg);
      buffers[k].eState = ZU_DataReady;
      pBuffers.push_back(&buffers[k]);
      pObjects.push_back(&objects[k]);
    }
  }
  ZuAudioObjects Objects() { return ZuAudioObjects{(ZuUInt32)pBuffers.size(), pBuffers.data(), pObjects.data()}; }
  std::vector<float> samples;
  std::vector<ZuAudioBuffer> buffers;
  std::unique_ptr<ZuAudioObject[]> objects;  // not copyable
  std::vector<ZuAudioBuffer*> pBuffers;
  std::vector<ZuAudioObject*> pObjects;
};

// One meter's buffer and the manager's end of frame that sets its game parameter.
void ZuMeter(benchmark::State& s, ZuMeterMode in_eMode, bool in_bObjects) {
  Meters meters(in_bObjects ? ZU::ChannelConfig::Make(0, ZU_ChannelConfigType_Objects, 0)
                            : ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO));
  IZuInPlaceObjectPlugin* fx = meters.Add(in_eMode, 1);
  if (!fx) {
    s.SkipWithError("init failed");
    return;
  }
  MeterInput input(in_bObjects);
  for (auto _ : s) {
    fx->Execute(input.Objects());
    meters.EndFrame();
    benchmark::DoNotOptimize(meters.m_global.m_fLast);
  }
  s.SetItemsProcessed(s.iterations());
}
void ZuMeterPeakObjects(benchmark::State& s) { ZuMeter(s, ZuMeterMode_Peak, true); }
void ZuMeterRmsObjects(benchmark::State& s) { ZuMeter(s, ZuMeterMode_RMS, true); }
void ZuMeterPeakStereo(benchmark::State& s) { ZuMeter(s, ZuMeterMode_Peak, false); }
void ZuMeterRmsStereo(benchmark::State& s) { ZuMeter(s, ZuMeterMode_RMS, false); }

// 64 meters, peak and RMS by turns, in 16 groups of four on one game parameter each: their buffers
// (stereo, measured outside the timing) and the manager's end of frame.
void ZuMeterManagerFrame(benchmark::State& s) {
  Meters meters(ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO));
  MeterInput input(false);
  for (ZuUInt32 k = 0; k < 64; ++k) {
    IZuInPlaceObjectPlugin* fx = meters.Add(k % 2 ? ZuMeterMode_RMS : ZuMeterMode_Peak, 1 + k / 4);
    if (!fx) {
      s.SkipWithError("init failed");
      return;
    }
    fx->Execute(input.Objects());
  }
  for (auto _ : s) {
    meters.EndFrame();
    benchmark::DoNotOptimize(meters.m_global.m_fLast);
  }
  s.SetItemsProcessed(s.iterations());
  if (meters.m_global.m_uCalls != 16 * (ZuUInt64)s.iterations()) s.SkipWithError("not one call per group");
}

#if FENVO_BENCH_EBUR128
// libebur128's sample peak of each plane: one mono state per object, or one stereo state over the
// same frames interleaved (outside the timing).
void RefMeter(benchmark::State& s, bool in_bObjects) {
  MeterInput input(in_bObjects);
  const unsigned uStates = in_bObjects ? kMeterObjects : 1, uChannels = in_bObjects ? 1 : 2;
  std::vector<ebur128_state*> states(uStates);
  std::vector<std::vector<float>> frames(uStates, std::vector<float>((size_t)uChannels * kFrames));
  for (unsigned k = 0; k < uStates; ++k) {
    states[k] = ebur128_init(uChannels, 48000, EBUR128_MODE_SAMPLE_PEAK);
    if (!states[k]) {
      s.SkipWithError("libebur128 refused the state");
      return;
    }
    for (unsigned c = 0; c < uChannels; ++c)
      for (unsigned n = 0; n < kFrames; ++n) frames[k][(size_t)n * uChannels + c] = input.buffers[k].GetChannel(c)[n];
  }
  double fPeak = 0.0;
  for (auto _ : s) {
    for (unsigned k = 0; k < uStates; ++k) {
      ebur128_add_frames_float(states[k], frames[k].data(), kFrames);
      for (unsigned c = 0; c < uChannels; ++c) {
        double v = 0.0;
        ebur128_prev_sample_peak(states[k], c, &v);
        fPeak = v > fPeak ? v : fPeak;
      }
    }
    benchmark::DoNotOptimize(fPeak);
  }
  s.SetItemsProcessed(s.iterations());
  for (ebur128_state*& st : states) ebur128_destroy(&st);
}
void RefMeterObjects(benchmark::State& s) { RefMeter(s, true); }
void RefMeterStereo(benchmark::State& s) { RefMeter(s, false); }
#endif

BENCHMARK(ZuCompressor)->Name("Zu/compressor_stereo_linked_512");
BENCHMARK(RefCompressor)->Name("Ref/compressor_stereo_linked_512");
BENCHMARK(ZuExpander)->Name("Zu/expander_stereo_linked_512");
BENCHMARK(RefExpander)->Name("Ref/expander_stereo_linked_512");
BENCHMARK(ZuLimiter)->Name("Zu/limiter_stereo_linked_512_vs_fast_lookahead");
BENCHMARK(RefFastLookahead)->Name("Ref/limiter_stereo_linked_512_vs_fast_lookahead");
BENCHMARK(ZuLimiter)->Name("Zu/limiter_stereo_linked_512_vs_tap_limiter");
BENCHMARK(RefTapLimiter)->Name("Ref/limiter_stereo_linked_512_vs_tap_limiter");
BENCHMARK(ZuRecorder)->Name("Zu/recorder_stereo_512");
#if FENVO_BENCH_SNDFILE
BENCHMARK(RefRecorder)->Name("Ref/recorder_stereo_512");
#endif
BENCHMARK(ZuMeterPeakObjects)->Name("Zu/meter_peak_16_objects_512");
BENCHMARK(ZuMeterRmsObjects)->Name("Zu/meter_rms_16_objects_512");
BENCHMARK(ZuMeterPeakStereo)->Name("Zu/meter_peak_stereo_512");
BENCHMARK(ZuMeterRmsStereo)->Name("Zu/meter_rms_stereo_512");
BENCHMARK(ZuMeterManagerFrame)->Name("Zu/meter_manager_frame_64_meters");
#if FENVO_BENCH_EBUR128
BENCHMARK(RefMeterObjects)->Name("Ref/meter_peak_16_objects_512");
BENCHMARK(RefMeterObjects)->Name("Ref/meter_rms_16_objects_512");
BENCHMARK(RefMeterStereo)->Name("Ref/meter_peak_stereo_512");
BENCHMARK(RefMeterStereo)->Name("Ref/meter_rms_stereo_512");
#endif

}  // namespace

int main(int argc, char** argv) { return ZuRunBenchmarksWithBufferFractions(argc, argv, kPeriodNs); }
