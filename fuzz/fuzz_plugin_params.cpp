// The built-in effects and sources over arbitrary parameter blocks and live changes. Byte 0 picks the
// plug-in (low nibble, from the table below, plus 16 with the top bit) and the channel layout (bits
// 4-6; for sources also the loops, skip and stop; for the bed mixer bit 6 an object device); byte 1 is the block's length; then the block;
// for sources 8 bytes of the audio-input host's format (rate and gain, channels, bits, block align and
// type); then records of a 2-byte parameter ID and a 4-byte value, applied between buffers (of noise,
// for effects). A non-finite sample in any output is a crash. The recorder writes into memory streams
// only: no file is ever opened.
#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <vector>

#include "SoundEngine/Plugins/Effects/ZuCompressor/ZuCompressorFXFactory.h"
#include "SoundEngine/Plugins/Effects/ZuExpander/ZuExpanderFXFactory.h"
#include "SoundEngine/Plugins/Effects/ZuFDNReverb/ZuFDNReverbFXFactory.h"
#include "SoundEngine/Plugins/Effects/ZuFlanger/ZuFlangerFXFactory.h"
#include "SoundEngine/Plugins/Effects/ZuGain/ZuGainFXFactory.h"
#include "SoundEngine/Plugins/Effects/ZuGuitarDistortion/ZuGuitarDistortionFXFactory.h"
#include "SoundEngine/Plugins/Effects/ZuHarmonizer/ZuHarmonizerFXFactory.h"
#include "SoundEngine/Plugins/Effects/ZuMeter/ZuMeterFXFactory.h"
#include "SoundEngine/Plugins/Effects/ZuMeter/ZuMeterManager.h"
#include "SoundEngine/Plugins/Effects/ZuParametricEQ/ZuParametricEQFXFactory.h"
#include "SoundEngine/Plugins/Effects/ZuPeakLimiter/ZuPeakLimiterFXFactory.h"
#include "SoundEngine/Plugins/Effects/ZuPitchShifter/ZuPitchShifterFXFactory.h"
#include "SoundEngine/Plugins/Effects/ZuRecorder/ZuRecorderFXFactory.h"
#include "SoundEngine/Plugins/Effects/ZuRecorder/ZuRecorderManager.h"
#include "SoundEngine/Plugins/Effects/ZuRiriDeve/ZuRiriDeveFXFactory.h"
#include "SoundEngine/Plugins/Effects/ZuStereoDelay/ZuStereoDelayFXFactory.h"
#include "SoundEngine/Plugins/Effects/ZuTimeStretch/ZuTimeStretchFXFactory.h"
#include "SoundEngine/Plugins/Effects/ZuTremolo/ZuTremoloFXFactory.h"
#include "SoundEngine/Plugins/Effects/Zu3DAudioBedMixer/Zu3DAudioBedMixerFXFactory.h"
#include "ZU/SoundEngine/Common/IZuPluginServices.h"
#include "ZU/SoundEngine/Common/ZuAudioObject.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "samples/Plugins/ZuDelay/Sources/AudioEngineFX/ZuDelayFXFactory.h"
#include "SoundEngine/Plugins/Sources/ZuSilenceSource/ZuFXSrcSilenceFactory.h"
#include "SoundEngine/Plugins/Sources/ZuZevedUvu/ZuZevedUvuFactory.h"
#include "ZuFuzzSourceHost.h"
#include "samples/Plugins/ZuAudioInput/Sources/AudioEngineFX/ZuFXSrcAudioInputFactory.h"
#include "samples/Plugins/ZuSineTone/Sources/AudioEngineFX/ZuFXSrcSineFactory.h"
#include "samples/Plugins/ZuToneGenerator/Sources/AudioEngineFX/ZuToneGenFactory.h"
#include "support/ZuTestMemoryStreams.h"
#include "support/ZuTestPluginHost.h"

namespace {

// A plug-in allocator over the C heap. The parameters, their clone and the plug-in come from it
// and are terminated through it, so it must outlive them.
class MallocAlloc : public IZuPluginMemAlloc {
 public:
  void* Malloc(size_t in_uSize, const char*, ZuUInt32) override { return malloc(in_uSize); }
  void Free(void* in_p) override { free(in_p); }
  // C's aligned_alloc wants a size that is a multiple of the alignment, so the size is rounded up:
  // 20 becomes 35, then 32 once the low four bits are cleared. The alignment is 16 whatever the
  // caller asks for, and plain free can release the block.
  void* Malign(size_t in_uSize, ZuUInt32, const char*, ZuUInt32) override { return aligned_alloc(16, (in_uSize + 15) & ~(size_t)15); }
  // This and the aligned form below answer as a failed reallocation does: null comes back and the
  // old block stays where it was, still owned by the caller.
  void* Realloc(void*, size_t, const char*, ZuUInt32) override { return nullptr; }
  void* ReallocAligned(void*, size_t, ZuUInt32, const char*, ZuUInt32) override { return nullptr; }
};

// One plug-in and how to drive it. The create functions return base pointers that the harness
// casts with static_cast, so nothing checks at run time that a flag matches the real interface.
// bSource is tested first, then bObjectMixer, then bObjects, then bOutOfPlace; with none of them
// set the effect runs in place on one buffer.
struct Entry {
  IZuPlugin* (*create)(IZuPluginMemAlloc*);
  IZuPluginParam* (*createParams)(IZuPluginMemAlloc*);
  bool bObjects;  // an in-place object effect
  bool bSource = false;  // a source plug-in, run by the small source host
  bool bOutOfPlace = false;  // run through the out-of-place driver below
  bool bStreams = false;  // runs with a context whose stream manager opens memory streams
  bool bObjectMixer = false;  // an out-of-place object effect, run on the object bus below
};
// Later built-in effects append here.
const Entry kPlugins[] = {{CreateZuGainFX, CreateZuGainFXParams, false},
                          {CreateZuDelayFX, CreateZuDelayFXParams, false},
                          {CreateZuParametricEQFX, CreateZuParametricEQFXParams, true},
                          {CreateZuTremoloFX, CreateZuTremoloFXParams, false},
                          {CreateZuFlangerFX, CreateZuFlangerFXParams, false},
                          {CreateZuGuitarDistortionFX, CreateZuGuitarDistortionFXParams, false},
                          {CreateZuCompressorFX, CreateZuCompressorFXParams, true},
                          {CreateZuExpanderFX, CreateZuExpanderFXParams, true},
                          {CreateZuPeakLimiterFX, CreateZuPeakLimiterFXParams, false},
                          {CreateZuStereoDelayFX, CreateZuStereoDelayFXParams, false},
                          {CreateZuMeterFX, CreateZuMeterFXParams, true},
                          {CreateZuMatrixReverbFX, CreateZuMatrixReverbFXParams, false},
                          {CreateSineSource, CreateSineSourceParams, false, true},
                          {CreateZuSilenceSource, CreateZuSilenceSourceParams, false, true},
                          {CreateAudioInputSource, CreateAudioInputSourceParams, false, true},
                          {ZuCreateToneSource, ZuCreateToneSourceParams, false, true},
                          {CreateZuRiriDeveFX, CreateZuRiriDeveFXParams, false},
                          {CreateZuTimeStretchFX, CreateZuTimeStretchFXParams, false, false, true},
                          {CreateZuPitchShifterFX, CreateZuPitchShifterFXParams, false},
                          {CreateZuHarmonizerFX, CreateZuHarmonizerFXParams, false},
                          {CreateZuRecorderFX, CreateZuRecorderFXParams, false, false, false, true},
                          {CreateZuZevedUvu, CreateZuZevedUvuParams, false, true},
                          {CreateZu3DAudioBedMixerFX, CreateZu3DAudioBedMixerFXParams, false, false, false, false, true}};
// With 23 entries, index bytes giving 23 to 31 wrap to entries 0 to 8. Inserting in the middle
// renumbers the later entries, and even an append takes over index 23, so saved inputs can change
// their plug-in.
const size_t kNumPlugins = sizeof(kPlugins) / sizeof(kPlugins[0]);

// Maps the three layout bits to a configuration. Picks 6 and 7 wrap round to stereo and 5.1, and
// pick 4 falls to the default, a layout with no channels at all, which the buffers and loops below
// must bear.
ZuChannelConfig Layout(unsigned in_uPick) {
  switch (in_uPick % 6) {
    case 0: return ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO);
    case 1: return ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_5POINT1);
    case 2: return ZU::ChannelConfig::Standard(ZU_SPEAKER_LOW_FREQUENCY);
    case 3: return ZU::ChannelConfig::Anonymous(1);
    case 5: return ZU::ChannelConfig::Make(9, ZU_ChannelConfigType_Ambisonic, 0);
    default: return ZU::ChannelConfig::Anonymous(0);
  }
}

// Hands the input buffer to an out-of-place effect until it is consumed (a bounded number of calls),
// collecting output buffers as the pipeline's node does; every produced sample must be finite.
void ExecuteOutOfPlace(IZuOutOfPlaceEffectPlugin* in_pFX, ZuAudioBuffer& io_in, ZuAudioBuffer& io_out) {
  // Frames of the input already used. The effect lowers uValidFrames by what it takes, so the
  // offset grows by the difference: if a call takes 53 of 67 frames, 14 stay valid and the next
  // call starts at offset 53.
  ZuUInt32 uOffset = 0;
  // The bound ends the loop for an effect that neither uses its input nor finishes its output.
  for (int call = 0; call < 64; ++call) {
    const ZuUInt32 uBefore = io_in.uValidFrames;
    in_pFX->Execute(&io_in, uOffset, &io_out);
    // An effect may take input but not add to it, and may not claim more output than the buffer
    // holds. This comes before the sample scan, which trusts uValidFrames as its limit.
    if (io_in.uValidFrames > uBefore || io_out.uValidFrames > io_out.uMaxFrames) __builtin_trap();
    uOffset += uBefore - io_in.uValidFrames;
    for (ZuUInt32 c = 0; c < io_out.NumChannels(); ++c)
      for (ZuUInt32 i = 0; i < io_out.uValidFrames; ++i)
        if (!isfinite(io_out.GetChannel(c)[i])) __builtin_trap();
    const bool bComplete = io_out.eState == ZU_DataReady || io_out.eState == ZU_NoMoreData;
    // A finished output buffer is emptied, as if its reader had taken it. A partly filled one
    // keeps its frames, so the next call, even one for the next input buffer, can go on filling
    // it.
    if (bComplete) io_out.uValidFrames = 0;
    // Used-up input ends the loop unless it was the last input. In that case the effect is called
    // again with no frames, so that it can give its tail until it reports ZU_NoMoreData or the
    // bound is reached.
    if (io_out.eState == ZU_NoMoreData || (io_in.uValidFrames == 0 && io_in.eState != ZU_NoMoreData)) break;
  }
}

// An object bus for the effects that make their own output objects: a device whose configuration and
// 3D-audio offer come from the input, output objects that a creation may refuse, a 3D-audio mixer
// that sends odd keys to the system-object list while it has room and adds the rest into the mixes,
// and the host's end of buffer.
struct BusObject {
  // The buffer points into samples, so samples must be built first and the object must stay in
  // place; its users hold it by unique_ptr. The extra float keeps the storage non-empty for a
  // layout with no channels. The buffer starts with no valid frames, and the fill is non-zero so
  // that stale memory does not look like silence.
  BusObject(ZuAudioObjectID in_key, ZuChannelConfig in_cfg, ZuUInt16 in_uFrames)
      : samples((size_t)in_cfg.uNumChannels * in_uFrames + 1, 7.0f) {
    object.key = in_key;
    buffer.AttachContiguousDeinterleavedData(samples.data(), in_uFrames, 0, in_cfg);
  }
  std::vector<float> samples;
  ZuAudioBuffer buffer;
  ZuAudioObject object;
};

class FakeMixer : public ZU::IZuPluginService3DAudio::Mixer {
 public:
  // On entry io_system.uNumObjects is the room in the system list, and on return it is the number
  // used. With room for 2, a device limit of 1 and keys 1, 3 and 4, the first object takes slot 0
  // and the other two are mixed.
  void TriageAndMix(ZuAudioBuffer* in_pMain, ZuAudioBuffer* in_pPassthrough, ZuAudioObjects& io_system,
                    const Zu3DAudioSinkCapabilities& in_caps, const ZuAudioObjects& in_inputs,
                    ZU::IZuMixerPluginContext*) override {
    ZuUInt32 n = 0;
    for (ZuUInt32 i = 0; i < in_inputs.uNumObjects; ++i) {
      ZuAudioBuffer* b = in_inputs.ppObjectBuffers[i];
      if ((in_inputs.ppObjects[i]->key & 1) && n < io_system.uNumObjects && n < in_caps.uMaxSystemAudioObjects) {
        // The slot gets the input's own pointers, not a copy, so the system list is valid just as
        // long as the inputs are.
        io_system.ppObjectBuffers[n] = b;
        io_system.ppObjects[n++] = in_inputs.ppObjects[i];
      } else {
        // The choice goes by the position in the input list, not by how many were mixed: with
        // passthrough on, positions 0, 3 and 6 go there if they were not taken as system objects.
        Add(*b, in_caps.bPassthrough && in_pPassthrough && i % 3 == 0 ? in_pPassthrough : in_pMain);
      }
    }
    io_system.uNumObjects = n;
  }
  void CollectGarbage() override {}
  // Adds a buffer into a mix, channel by channel by index. Input channels past the mix's count are
  // dropped, and frames past its capacity are cut. A mix that is absent or has no data is left
  // alone.
  static void Add(const ZuAudioBuffer& in_b, ZuAudioBuffer* io_pMix) {
    if (!io_pMix || !io_pMix->HasData()) return;
    const ZuUInt32 frames = in_b.uValidFrames < io_pMix->uMaxFrames ? in_b.uValidFrames : io_pMix->uMaxFrames;
    // Frames past the mix's valid end hold old values, so they are cleared before the sum. If the
    // mix has 60 valid frames and the input 67, frames 60 to 66 are zeroed, in the mix channels
    // the input lacks too.
    for (ZuUInt32 c = 0; c < io_pMix->NumChannels(); ++c)
      for (ZuUInt32 i = io_pMix->uValidFrames; i < frames; ++i) io_pMix->GetChannel(c)[i] = 0.f;
    for (ZuUInt32 c = 0; c < io_pMix->NumChannels() && c < in_b.NumChannels(); ++c)
      for (ZuUInt32 i = 0; i < frames; ++i) io_pMix->GetChannel(c)[i] += in_b.GetChannel(c)[i];
    // The valid length grows but does not shrink, so a short input cannot cut off what a longer
    // one added.
    if (frames > io_pMix->uValidFrames) io_pMix->uValidFrames = (ZuUInt16)frames;
  }
};

class FakeService : public ZU::IZuPluginService3DAudio {
 public:
  // The mixer is a member of the service, so the caller gets a borrowed pointer and DestroyMixer
  // has nothing to free. The service must outlive the effect that uses it.
  Mixer* CreateMixer(ZuUInt32) override { return bFail ? nullptr : &mixer; }
  void DestroyMixer(Mixer*) override {}
  FakeMixer mixer;
  bool bFail = false;
};

class FakeGlobal : public ZuTest::TestGlobalPluginContext {
 public:
  // Types other than 3D audio get null, as from an engine without that service.
  ZU::IZuPluginService* GetPluginService(ZuUInt32 in_uType) const override {
    return in_uType == PrivatePluginServiceType_3DAudio ? pService : nullptr;
  }
  ZU::IZuPluginService* pService = nullptr;
};

// The host side of the object bus. It owns the output objects, which an effect asks for through
// CreateOutputObjects and finds again through GetOutputObjects; the main loop resets, checks and
// removes them.
class FakeObjectContext : public ZuTest::TestEffectContext {
 public:
  ZU::IZuGlobalPluginContext* GlobalContext() const override { return &global; }
  ZURESULT GetSinkChannelConfig(ZuChannelConfig& out_cfg, Zu3DAudioSinkCapabilities& out_caps) const override {
    out_cfg = sinkConfig;
    out_caps = sinkCaps;
    return ZU_Success;
  }
  ZURESULT CreateOutputObjects(ZuChannelConfig in_cfg, ZuAudioObjects& io) override {
    // The shift comes before the test, so counting starts at 1 and bit 0 has no effect. With
    // uRefuse 4 the first creation succeeds, the second fails and the third succeeds. A refusal
    // creates nothing and leaves io untouched.
    if ((uRefuse >>= 1) & 1) return ZU_Fail;
    for (ZuUInt32 k = 0; k < io.uNumObjects; ++k) {
      // The vector may grow while the effect still holds pointers to earlier outputs. They stay
      // good because the vector moves the unique_ptrs, not the objects.
      outputs.emplace_back(new BusObject(uNextKey++, in_cfg, uFrames));
      io.ppObjectBuffers[k] = &outputs.back()->buffer;
      io.ppObjects[k] = &outputs.back()->object;
    }
    return ZU_Success;
  }
  void GetOutputObjects(ZuAudioObjects& io) override {
    // A count of zero asks how many outputs there are. The loop then fills the arrays, in order of
    // creation, if the caller gave them; a count above the number of outputs is not lowered.
    if (io.uNumObjects == 0) io.uNumObjects = (ZuUInt32)outputs.size();
    for (ZuUInt32 k = 0; k < io.uNumObjects && k < outputs.size() && io.ppObjects; ++k) {
      io.ppObjectBuffers[k] = &outputs[k]->buffer;
      io.ppObjects[k] = &outputs[k]->object;
    }
  }

  // Mutable because GlobalContext is const but must return a pointer to a non-const context.
  mutable FakeGlobal global;
  ZuChannelConfig sinkConfig = {};
  Zu3DAudioSinkCapabilities sinkCaps = {};
  ZuUInt32 uRefuse = 0;  // bit k: the k-th creation from now fails
  ZuUInt16 uFrames = 67;
  // Starts far above the input keys, which run from 0 to 4, so an output's key does not match an
  // input's.
  ZuAudioObjectID uNextKey = 1000;
  std::vector<std::unique_ptr<BusObject>> outputs;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* in_pData, size_t in_uSize) {
  if (in_uSize < 2 || in_uSize > 4096) return 0;
  // Entries past the sixteenth: the top bit of byte 0 adds 16 to the low nibble.
  const Entry& entry = kPlugins[((in_pData[0] & 15u) | ((in_pData[0] & 0x80u) >> 3)) % kNumPlugins];
  // For example, 0x96 gives low nibble 6 plus 16, entry 22, the bed mixer, and layout pick 1, 5.1.
  const unsigned uPick = (in_pData[0] >> 4) & 7u;  // the top bit belongs to the index
  const ZuChannelConfig config = Layout(uPick);
  // The length byte is cut to what the input has: with 10 bytes in all and a length byte of 200,
  // the block is 8 bytes and no records follow.
  size_t blockSize = in_pData[1];
  if (blockSize > in_uSize - 2) blockSize = in_uSize - 2;
  // Exact-size copies: any read past the block or a value is caught.
  const std::vector<uint8_t> block(in_pData + 2, in_pData + 2 + blockSize);
  // These locals are declared before the plug-in is made and live until the function returns, so
  // its memory, streams and context are still there when it is terminated.
  MallocAlloc alloc;
  ZuTest::MemoryStreamMgr streams;
  ZuTest::TestEffectContext context;
  context.Global().m_pStreamMgr = &streams;
  IZuPluginParam* pParams = entry.createParams(&alloc);
  if (!pParams) return 0;
  pParams->Init(&alloc, block.empty() ? nullptr : block.data(), (ZuUInt32)block.size());
  // The plug-in runs on the clone, and live changes go to the clone as well, so a member that
  // Clone fails to carry over shows up in the run. The original is kept to the end and terminated
  // apart from it.
  IZuPluginParam* pClone = pParams->Clone(&alloc);
  if (entry.bSource) {
    IZuSourcePlugin* pSource = static_cast<IZuSourcePlugin*>(entry.create(&alloc));
    if (pClone && pSource) {
      // The audio input's host answers a format from the input: rate, channels, bits, block align, type.
      size_t at = 2 + blockSize;
      // Every source skips these 8 bytes, whether or not it uses the host's format, so records
      // start at the same place. With fewer than 8 left the format stays as it was, and the bytes
      // can still be read as a record.
      if (at + 8 <= in_uSize) {
        uint32_t uRate;
        memcpy(&uRate, in_pData + at, 4);
        ZuFuzz::Input().format.SetAll(uRate % 200000, ZU::ChannelConfig::Anonymous(in_pData[at + 4] % 9), in_pData[at + 5] & 63,
                                      (in_pData[at + 6] | (in_pData[at + 7] << 8)) & 1023, in_pData[at + 7] >> 7, 1);
        // The gain is read from the same four bytes as the rate, taken as the bits of a float, so
        // it can be huge, negative or not a number.
        memcpy(&ZuFuzz::Input().fGain, in_pData + at, 4);
        at += 8;
      }
      // The lambda holds the read position by reference, so each call goes on from the last one
      // and takes up to three records until fewer than 6 bytes are left.
      ZuFuzz::RunSource(pSource, &alloc, pClone, config, uPick, [&]() {
        for (int r = 0; r < 3 && at + 6 <= in_uSize; ++r, at += 6) {
          ZuInt16 id;
          memcpy(&id, in_pData + at, 2);
          const std::vector<uint8_t> value(in_pData + at + 2, in_pData + at + 6);
          // The value is set twice. The first call claims a size from 0 to 4 taken from the
          // value's own first byte (7 gives 2), to try short sizes; the second gives the full 4
          // bytes. The copy holds exactly 4.
          pClone->SetParam(id, value.data(), (ZuUInt32)(in_pData[at + 2] % 5));
          pClone->SetParam(id, value.data(), 4);
        }
      });
    }
    // The source was given the clone to run on, so it is terminated before the clone.
    if (pSource) pSource->Term(&alloc);
    if (pClone) pClone->Term(&alloc);
    pParams->Term(&alloc);
    return 0;
  }
  IZuEffectPlugin* pFX = static_cast<IZuEffectPlugin*>(entry.create(&alloc));
  if (pClone && pFX && entry.bObjectMixer) {
    FakeService service;
    FakeObjectContext ctx;
    ctx.global.pService = &service;
    // The device's layout may differ from the effect's own format, which keeps config: pick 6
    // gives an object device while the format is stereo.
    ctx.sinkConfig = uPick & 4 ? ZU::ChannelConfig::Make(0, ZU_ChannelConfigType_Objects, 0) : config;
    ctx.sinkCaps.channelConfig = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_5POINT1);
    // Byte 1 serves twice, as the block's length and as the device's offer. A length of 10 offers
    // 2 system objects and passthrough.
    ctx.sinkCaps.uMaxSystemAudioObjects = in_pData[1] & 7;
    ctx.sinkCaps.bPassthrough = (in_pData[1] & 8) != 0;
    ZuAudioFormat format{};
    format.SetAll(48000, config, 32, 4 * config.uNumChannels, 1, 1);
    if (pFX->Init(&alloc, &ctx, pClone, format) == ZU_Success) {
      pFX->Reset();
      std::vector<std::unique_ptr<BusObject>> inputs;
      // A fixed seed, so the same input gives the same run and a crash can be repeated.
      uint32_t noise = 777;
      size_t at = 2 + blockSize;
      for (int buffer = 0; buffer < 8; ++buffer) {
        for (int r = 0; r < 2 && at + 6 <= in_uSize; ++r, at += 6) {
          ZuInt16 id;
          memcpy(&id, in_pData + at, 2);
          const std::vector<uint8_t> value(in_pData + at + 2, in_pData + at + 6);
          pClone->SetParam(id, value.data(), (ZuUInt32)(in_pData[at + 2] % 5));
          pClone->SetParam(id, value.data(), 4);
        }
        noise = noise * 1664525u + 1013904223u;
        // The top four bits choose which creations fail in this buffer. The mixer is refused when
        // bits 8 to 11 are all set; bFail is still false during Init, so a refusal can come only
        // from Execute on.
        ctx.uRefuse = noise >> 28;
        service.bFail = (noise & 0xF00) == 0xF00;
        // Inputs come and go: up to six of mono, stereo or no channels, keys from a small set.
        inputs.clear();
        const ZuUInt32 n = (noise >> 8) % 7;
        for (ZuUInt32 i = 0; i < n; ++i) {
          // Three bits decide the object's key, layout, length and state. Pick 6 at position 2
          // gives key 3, mono, 61 frames; pick 3 is empty, pick 5 is ending, and pick 7 has frames
          // but no channels. Two inputs can share a key. The noise moves on as samples are filled,
          // so later picks depend on earlier objects.
          const ZuUInt32 pick = (noise >> (i * 3)) & 7;
          const ZuChannelConfig cfg = pick == 7 ? ZU::ChannelConfig::Make(0, ZU_ChannelConfigType_Objects, 0)
                                                : ZU::ChannelConfig::Anonymous(1 + (pick & 1));
          inputs.emplace_back(new BusObject((ZuAudioObjectID)((pick + i) % 5), cfg, ctx.uFrames));
          BusObject& o = *inputs.back();
          // Read as signed and divided by 2 to the 31st, the noise gives samples from -1 to 1.
          for (float& f : o.samples) f = (float)(int32_t)(noise += 0x9E3779B9u) / 2147483648.0f;
          o.buffer.uValidFrames = (ZuUInt16)(pick == 3 ? 0 : ctx.uFrames - pick);
          o.buffer.eState = pick == 5 ? ZU_NoMoreData : ZU_DataReady;
        }
        std::vector<ZuAudioBuffer*> inB, outB;
        std::vector<ZuAudioObject*> inO, outO;
        for (auto& o : inputs) {
          inB.push_back(&o->buffer);
          inO.push_back(&o->object);
        }
        // Outputs kept from earlier buffers are offered again, empty. Those the effect creates
        // during Execute are not in this list, but the check afterwards walks ctx.outputs and so
        // covers them too.
        for (auto& o : ctx.outputs) {
          o->buffer.uValidFrames = 0;
          o->buffer.eState = ZU_DataNeeded;
          outB.push_back(&o->buffer);
          outO.push_back(&o->object);
        }
        const ZuAudioObjects in = {(ZuUInt32)inB.size(), inB.data(), inO.data()};
        const ZuAudioObjects out = {(ZuUInt32)outB.size(), outB.data(), outO.data()};
        static_cast<IZuOutOfPlaceObjectPlugin*>(pFX)->Execute(in, out);
        for (auto& o : ctx.outputs) {
          const ZuAudioBuffer& b = o->buffer;
          if (b.uValidFrames > b.uMaxFrames) __builtin_trap();
          for (ZuUInt32 c = 0; c < b.NumChannels(); ++c)
            for (ZuUInt32 i = 0; i < b.uValidFrames; ++i)
              if (!isfinite(b.GetChannel(c)[i])) __builtin_trap();
        }
        // The host lets ended outputs go.
        for (size_t k = ctx.outputs.size(); k-- > 0;)
          if (ctx.outputs[k]->buffer.eState == ZU_NoMoreData && ctx.outputs[k]->buffer.uValidFrames == 0)
            ctx.outputs.erase(ctx.outputs.begin() + (long)k);
      }
    }
    // The effect holds pointers to ctx and service, which end with this block, so it is terminated
    // here. Clearing pFX then keeps the general driver and the later Term from using it again.
    pFX->Term(&alloc);
    pFX = nullptr;
  }
  if (pClone && pFX) {
    ZuAudioFormat format{};
    format.SetAll(48000, config, 32, 4 * config.uNumChannels, 1, 1);
    // Effects without bStreams get a null context, so they must initialise without one.
    if (pFX->Init(&alloc, entry.bStreams ? &context : nullptr, pClone, format) == ZU_Success) {
      pFX->Reset();
      const ZuUInt16 kFrames = 67;
      std::vector<float> samples((size_t)config.uNumChannels * kFrames + 1);
      // The output holds 53 frames against up to 67 of input, so an out-of-place effect can fill
      // it before the input is used up.
      std::vector<float> outSamples((size_t)config.uNumChannels * 53 + 1);
      ZuAudioBuffer out;
      out.AttachContiguousDeinterleavedData(outSamples.data(), 53, 0, config);
      uint32_t noise = 12345;
      size_t at = 2 + blockSize;
      for (int buffer = 0; buffer < 6; ++buffer) {
        for (int r = 0; r < 3 && at + 6 <= in_uSize; ++r, at += 6) {
          ZuInt16 id;
          memcpy(&id, in_pData + at, 2);
          const std::vector<uint8_t> value(in_pData + at + 2, in_pData + at + 6);
          pClone->SetParam(id, value.data(), (ZuUInt32)(in_pData[at + 2] % 5));
          pClone->SetParam(id, value.data(), 4);
        }
        // Refilled for each buffer because an in-place effect overwrites its input with its
        // output.
        for (float& f : samples) {
          noise = noise * 1664525u + 1013904223u;
          f = (float)(int32_t)noise / 2147483648.0f;
        }
        ZuAudioBuffer io;
        // Over the six buffers the lengths are 67, 66, 67, 0, 67 and 66. The fourth is empty in
        // mid-stream, and the last two are marked as the end, so an effect is also called again
        // after its input has ended.
        io.AttachContiguousDeinterleavedData(samples.data(), kFrames, buffer == 3 ? 0 : kFrames - (buffer & 1), config);
        io.eState = buffer >= 4 ? ZU_NoMoreData : ZU_DataReady;
        if (entry.bObjects) {
          ZuAudioObject object;
          // The key changes with each buffer, so to an effect that keeps state by key the last
          // object is gone and a new one has come.
          object.key = (ZuAudioObjectID)buffer;
          ZuAudioObject* pObject = &object;
          ZuAudioBuffer* pBuffer = &io;
          ZuAudioObjects objects{1, &pBuffer, &pObject};
          static_cast<IZuInPlaceObjectPlugin*>(pFX)->Execute(objects);
          if (!isfinite(object.cumulativeGain.fPrev) || !isfinite(object.cumulativeGain.fNext)) __builtin_trap();
        } else if (entry.bOutOfPlace) {
          ExecuteOutOfPlace(static_cast<IZuOutOfPlaceEffectPlugin*>(pFX), io, out);
          // The skip grows with the block's length, from 0 up to 255 * 37 + 5 = 9440 frames, so it
          // can be far longer than a buffer.
          ZuUInt32 uSkip = (ZuUInt32)(blockSize * 37 + buffer);
          static_cast<IZuOutOfPlaceEffectPlugin*>(pFX)->TimeSkip(uSkip);
          // ExecuteOutOfPlace has already checked the output, so the scan below, which reads the
          // in-place buffer, is passed over.
          continue;
        } else {
          static_cast<IZuInPlaceEffectPlugin*>(pFX)->Execute(&io);
        }
        // The scan uses the length the effect left in io, so frames it added as a tail are checked
        // as well.
        for (ZuUInt32 c = 0; c < config.uNumChannels; ++c)
          for (ZuUInt32 i = 0; i < io.uValidFrames; ++i)
            if (!isfinite(io.GetChannel(c)[i])) __builtin_trap();
      }
    }
  }
  // Terminated before the clone it runs on, and before the two managers are called, so that they
  // find what it left to them. The recorder's manager ends while alloc and streams still exist.
  if (pFX) pFX->Term(&alloc);
  // The end of the frame: a terminated meter is freed by its manager.
  CZuMeterManager::BehavioralExtension(nullptr, ZuGlobalCallbackLocation_EndRender, nullptr);
  // The engine's termination: the recorder's files are finished and its manager goes.
  CZuRecorderManager::BehavioralExtension(nullptr, ZuGlobalCallbackLocation_Term, nullptr);
  if (pClone) pClone->Term(&alloc);
  pParams->Term(&alloc);
  return 0;
}
