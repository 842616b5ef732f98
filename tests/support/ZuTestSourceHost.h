// Drives a built-in source plug-in as the voice pipeline would: a source context whose loops,
// playing ID and MIDI event a test sets, the plug-in and its parameters created through a counting
// allocator, and an output buffer of the source's format that is not cleared between buffers.
#pragma once

#include <string.h>

#include <vector>

#include "support/ZuTestPluginHost.h"

namespace ZuTest {

class TestVoiceInfo : public ZU::IZuVoicePluginInfo {
 public:
  ZuPlayingID GetPlayingID() const override { return m_uPlayingID; }
  ZuPriority GetPriority() const override { return 50; }
  ZuPriority ComputePriorityWithDistance(ZuReal32) const override { return 50; }
  ZuPlayingID m_uPlayingID = 0;
};

class TestSourceContext : public ZU::IZuSourcePluginContext {
 public:
  TestSourceContext() { memset(&m_midiEvent, 0, sizeof(m_midiEvent)); }

  ZU::IZuGlobalPluginContext* GlobalContext() const override { return &m_global; }
  TestGlobalPluginContext& Global() { return m_global; }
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
  ZU::IZuVoicePluginInfo* GetVoiceInfo() override { return &m_voice; }
  ZuMIDIEvent GetMidiEvent() const override { return m_midiEvent; }
  void* GetCookie() const override { return nullptr; }

  void SetPlayingID(ZuPlayingID in_uID) { m_voice.m_uPlayingID = in_uID; }
  void SetNoteOn(ZuUInt8 in_uNote, ZuUInt8 in_uVelocity) {
    m_midiEvent.byType = 0x90;
    m_midiEvent.NoteOnOff.byNote = in_uNote;
    m_midiEvent.NoteOnOff.byVelocity = in_uVelocity;
  }

  ZuInt16 m_iNumLoops = 1;
  ZuMIDIEvent m_midiEvent;

 private:
  mutable TestGlobalPluginContext m_global;
  TestVoiceInfo m_voice;
};

// A float format of the given rate and channels, as the pipeline proposes it to a source.
inline ZuAudioFormat SourceFormat(ZuUInt32 in_uRate, ZuChannelConfig in_config) {
  ZuAudioFormat f{};
  f.SetAll(in_uRate, in_config, 32, 4 * in_config.uNumChannels, 1, 0);
  return f;
}

class SourceUnderTest {
 public:
  SourceUnderTest(CountingPluginAlloc& io_alloc, ZuUInt32 in_uPluginID) : m_alloc(io_alloc) {
    m_pRecord = FindBuiltInPlugin(ZuPluginTypeSource, in_uPluginID);
  }
  ~SourceUnderTest() { Term(); }

  // Creates both objects, runs the parameter Init with the block, then the source's Init (which may
  // change the format) and Reset; allocates the output buffer for the resulting format.
  ZURESULT Create(const std::vector<ZuUInt8>& in_block, ZuAudioFormat in_format = SourceFormat(48000, ZU::ChannelConfig::Anonymous(1))) {
    if (!m_pRecord) return ZU_PluginNotRegistered;
    m_pParams = m_pRecord->m_pCreateParamFunc(&m_alloc);
    if (!m_pParams) return ZU_InsufficientMemory;
    ZURESULT res = m_pParams->Init(&m_alloc, in_block.data(), (ZuUInt32)in_block.size());
    if (res != ZU_Success) return res;
    m_pSource = static_cast<IZuSourcePlugin*>(m_pRecord->m_pCreateFunc(&m_alloc));
    if (!m_pSource) return ZU_InsufficientMemory;
    m_format = in_format;
    res = m_pSource->Init(&m_alloc, &m_context, m_pParams, m_format);
    if (res == ZU_Success) res = m_pSource->Reset();
    return res;
  }
  void Term() {
    if (m_pSource) m_pSource->Term(&m_alloc);
    if (m_pParams) m_pParams->Term(&m_alloc);
    m_pSource = nullptr;
    m_pParams = nullptr;
  }
  ZURESULT SetFloat(ZuPluginParamID in_id, float in_f) { return m_pParams->SetParam(in_id, &in_f, 4); }

  // One buffer of in_uFrames: the host's stale bytes are a pattern that no source writes (a NaN), so
  // a frame the source leaves alone shows. The frames it wrote are appended per channel.
  ZuAudioBuffer& Run(ZuUInt16 in_uFrames) {
    const ZuUInt32 uChannels = m_format.channelConfig.uNumChannels;
    const size_t uBytes = (size_t)in_uFrames * (m_format.uBlockAlign ? m_format.uBlockAlign : 1);
    m_bytes.assign(uBytes + 1, 0xFF);
    m_buffer.AttachContiguousDeinterleavedData(m_bytes.data(), in_uFrames, 0, m_format.channelConfig);
    m_buffer.eState = ZU_DataNeeded;
    m_pSource->Execute(&m_buffer);
    if (m_out.size() < uChannels) m_out.resize(uChannels);
    if (m_format.uTypeID == 1 && m_buffer.uValidFrames <= in_uFrames)
      for (ZuUInt32 c = 0; c < uChannels; ++c)
        m_out[c].insert(m_out[c].end(), m_buffer.GetChannel(c), m_buffer.GetChannel(c) + m_buffer.uValidFrames);
    return m_buffer;
  }
  // Buffers until the source ends (or in_uMaxBuffers); the number of buffers run.
  unsigned RunToEnd(ZuUInt16 in_uFrames, unsigned in_uMaxBuffers = 100000) {
    unsigned n = 0;
    while (n < in_uMaxBuffers) {
      ++n;
      if (Run(in_uFrames).eState != ZU_DataReady) break;
    }
    return n;
  }

  IZuSourcePlugin* Source() { return m_pSource; }
  IZuPluginParam* Params() { return m_pParams; }
  TestSourceContext& Context() { return m_context; }
  const ZuAudioFormat& Format() const { return m_format; }
  ZuAudioBuffer& Buffer() { return m_buffer; }
  // Every frame written so far, per channel.
  std::vector<std::vector<float>>& Out() { return m_out; }
  const ZU::PluginRegistration* Record() const { return m_pRecord; }

 private:
  CountingPluginAlloc& m_alloc;
  const ZU::PluginRegistration* m_pRecord = nullptr;
  IZuPluginParam* m_pParams = nullptr;
  IZuSourcePlugin* m_pSource = nullptr;
  TestSourceContext m_context;
  ZuAudioFormat m_format{};
  std::vector<ZuUInt8> m_bytes;
  ZuAudioBuffer m_buffer;
  std::vector<std::vector<float>> m_out;
};

}  // namespace ZuTest
