// A small source host for the plug-in fuzz target: a source context with a number of loops, a
// playing ID and no MIDI event, and audio-input callbacks that answer a format the input picked
// (absurd ones included) and write noise in it.
#pragma once

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "ZU/SoundEngine/Common/IZuPlugin.h"
#include "ZU/SoundEngine/Common/IZuPluginContext.h"
#include "ZU/SoundEngine/Common/ZuAudioInputCallbacks.h"
#include "ZU/SoundEngine/Common/ZuGlobalPluginContext.h"

namespace ZuFuzz {

class SourceContext : public ZU::IZuSourcePluginContext {
 public:
  ZU::IZuGlobalPluginContext* GlobalContext() const override { return &m_global; }
  ZU::IZuGameObjectPluginInfo* GetGameObjectInfo() override { return nullptr; }
  ZURESULT GetOutputID(ZuUInt64& out_uOutputID, ZuPluginID& out_uDeviceType) const override {
    out_uOutputID = 0;
    out_uDeviceType = 0;
    return ZU_Success;
  }
  void GetPluginMedia(ZuUInt32, ZuUInt8*& out_rpData, ZuUInt32& out_rDataSize) override {
    out_rpData = nullptr;
    out_rDataSize = 0;
  }
  void GetPluginCustomGameData(void*& out_rpData, ZuUInt32& out_rDataSize) override {
    out_rpData = nullptr;
    out_rDataSize = 0;
  }
  ZURESULT PostMonitorData(void*, ZuUInt32) override { return ZU_Fail; }
  bool CanPostMonitorData() override { return false; }
  ZURESULT PostMonitorMessage(const char*, ZuUInt32) override { return ZU_NotCompatible; }
  ZuReal32 GetDownstreamGain() override { return 1.0f; }
  ZURESULT GetParentChannelConfig(ZuChannelConfig& out_channelConfig) const override {
    out_channelConfig = ZuChannelConfig();
    return ZU_Fail;
  }
  ZU::IZuProcessorFeatures* GetProcessorFeatures() override { return nullptr; }
  ZuUniqueID GetAudioNodeID() const override { return 0; }
  ZURESULT GetSinkChannelConfig(ZuChannelConfig& out_sinkConfig, Zu3DAudioSinkCapabilities&) const override {
    out_sinkConfig = ZuChannelConfig();
    return ZU_Fail;
  }
  ZuInt16 GetNumLoops() const override { return m_iNumLoops; }
  ZU::IZuVoicePluginInfo* GetVoiceInfo() override { return nullptr; }
  ZuMIDIEvent GetMidiEvent() const override {
    ZuMIDIEvent e;
    memset(&e, 0, sizeof(e));
    return e;
  }
  void* GetCookie() const override { return nullptr; }

  ZuInt16 m_iNumLoops = 1;

 private:
  mutable CZuGlobalPluginContext m_global;
};

// The audio-input host: the format it answers and the gain it reports, from the fuzz input.
struct InputHost {
  ZuAudioFormat format{};
  float fGain = 1.0f;
  uint32_t uNoise = 1;
};
inline InputHost& Input() {
  static InputHost h;
  return h;
}
inline void InputFormat(ZuUInt32, ZuAudioFormat& io_rFormat) { io_rFormat = Input().format; }
inline float InputGain(ZuUInt32) { return Input().fGain; }
// Writes the whole buffer the host allocated (frames x block align) and claims every frame.
inline void InputExec(ZuUInt32, ZuAudioBuffer* io_pBuffer) {
  const size_t uBytes = (size_t)io_pBuffer->uMaxFrames * Input().format.uBlockAlign;
  uint8_t* p = static_cast<uint8_t*>(io_pBuffer->pData);
  for (size_t i = 0; i + 4 <= uBytes; i += 4) {
    Input().uNoise = Input().uNoise * 1664525u + 1013904223u;
    const float f = (float)(int32_t)Input().uNoise / 2147483648.0f;
    if (Input().format.uTypeID == 1) memcpy(p + i, &f, 4);
    else memcpy(p + i, &Input().uNoise, 4);
  }
  io_pBuffer->uValidFrames = io_pBuffer->uMaxFrames;
  io_pBuffer->eState = ZU_DataReady;
}

// Init with a float format of the layout, then buffers with the live changes the caller applies
// between them; every float sample must be finite and stay inside the host's buffer.
template <typename ApplyChanges>
void RunSource(IZuSourcePlugin* io_pSource, IZuPluginMemAlloc* in_pAlloc, IZuPluginParam* in_pParams,
               ZuChannelConfig in_config, uint8_t in_uPick, ApplyChanges in_apply) {
  static bool bCallbacks = false;
  if (!bCallbacks) {
    SetAudioInputCallbacks(InputExec, InputFormat, InputGain);
    bCallbacks = true;
  }
  SourceContext context;
  context.m_iNumLoops = (ZuInt16)(in_uPick & 3);
  ZuAudioFormat format{};
  format.SetAll(48000, in_config, 32, 4 * in_config.uNumChannels, 1, 0);
  if (io_pSource->Init(in_pAlloc, &context, in_pParams, format) != ZU_Success) return;
  io_pSource->Reset();
  const bool bFloat = format.uTypeID == 1;
  for (int buffer = 0; buffer < 6; ++buffer) {
    in_apply();
    const ZuUInt16 uFrames = (ZuUInt16)(buffer == 3 ? 1 : 67 + buffer);
    if (buffer == 2) {
      ZuUInt32 uSkip = 1000u << (in_uPick >> 4);
      io_pSource->TimeSkip(uSkip);
      if (in_uPick & 8) io_pSource->StopLooping();
      io_pSource->Seek(uSkip);
    }
    // Exactly the host's size: a write past it is caught.
    std::vector<uint8_t> bytes((size_t)uFrames * format.uBlockAlign);
    ZuAudioBuffer io;
    io.AttachContiguousDeinterleavedData(bytes.empty() ? nullptr : bytes.data(), uFrames, 0, format.channelConfig);
    io.eState = ZU_DataNeeded;
    if (bytes.empty()) continue;
    io_pSource->Execute(&io);
    if (io.uValidFrames > uFrames) __builtin_trap();
    if (bFloat)
      for (ZuUInt32 c = 0; c < format.channelConfig.uNumChannels; ++c)
        for (ZuUInt32 i = 0; i < io.uValidFrames; ++i)
          if (!isfinite(io.GetChannel(c)[i])) __builtin_trap();
    if (io.eState != ZU_DataReady) break;
  }
}

}  // namespace ZuFuzz
