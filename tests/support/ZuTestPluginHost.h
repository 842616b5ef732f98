// Drives a built-in plug-in as the host would: finds its record on the list, creates it and its
// parameters through an allocator that counts blocks and can fail its Nth call, and runs it on
// planar buffers.
#pragma once

#include <stdlib.h>

#include <string>
#include <vector>

#include "ZU/SoundEngine/Common/IZuPluginContext.h"
#include "ZU/SoundEngine/Common/ZuGlobalPluginContext.h"
#include "ZU/SoundEngine/Common/ZuPluginRegistration.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "support/ZuTestRandom.h"

namespace ZuTest {

// Counts live blocks and calls; call number m_uFailAt (1-based, 0 for never) and every call after it
// fails while m_bFailAfter is set, else only that one.
class CountingPluginAlloc : public IZuPluginMemAlloc {
 public:
  void* Malloc(size_t in_uSize, const char*, ZuUInt32) override { return Take(malloc(in_uSize ? in_uSize : 1)); }
  void Free(void* in_p) override {
    --m_iLive;
    free(in_p);
  }
  void* Malign(size_t in_uSize, ZuUInt32 in_uAlignment, const char*, ZuUInt32) override {
    if (in_uAlignment < sizeof(void*)) in_uAlignment = sizeof(void*);
    void* p = nullptr;
    if (posix_memalign(&p, in_uAlignment, in_uSize ? in_uSize : 1) != 0) p = nullptr;
    return Take(p);
  }
  void* Realloc(void*, size_t, const char*, ZuUInt32) override { return nullptr; }
  void* ReallocAligned(void*, size_t, ZuUInt32, const char*, ZuUInt32) override { return nullptr; }

  int m_iLive = 0;
  unsigned m_uCalls = 0;
  unsigned m_uFailAt = 0;
  bool m_bFailAfter = false;

 private:
  void* Take(void* in_p) {
    ++m_uCalls;
    const bool bFail = m_uFailAt != 0 && (m_uCalls == m_uFailAt || (m_bFailAfter && m_uCalls > m_uFailAt));
    if (bFail || !in_p) {
      free(in_p);
      return nullptr;
    }
    ++m_iLive;
    return in_p;
  }
};

// The engine's global context (its real services and allocator) with the buffer length, the rate and
// the seed of Random() a test sets; Random() draws by the engine generator's formula from its own state,
// so draws repeat from a seed and no other test's draws move them.
class TestGlobalPluginContext : public CZuGlobalPluginContext {
 public:
  ZuUInt16 GetMaxBufferLength() const override { return m_uMaxBufferLength; }
  ZuUInt16 GetNumOfSamplesPerFrame() const override { return m_uMaxBufferLength; }
  ZuUInt32 GetSampleRate() const override { return m_uSampleRate; }
  ZuUInt32 GetPipelineCoreFrequency() const override { return m_uSampleRate; }
  ZuUInt32 Random() override { return ExpectedDraw(m_uRandomState); }
  void SetRandomSeed(ZuUInt64 in_uSeed) { m_uRandomState = in_uSeed; }
  // A stream manager of the test's instead of the process's (null: the process's).
  ZU::IZuStreamMgr* GetStreamMgr() const override {
    return m_pStreamMgr ? m_pStreamMgr : CZuGlobalPluginContext::GetStreamMgr();
  }

  ZuUInt16 m_uMaxBufferLength = 1024;
  ZuUInt32 m_uSampleRate = 48000;
  ZU::IZuStreamMgr* m_pStreamMgr = nullptr;

 private:
  ZuUInt64 m_uRandomState = 1;
};

// An effect context whose downstream gain and global context's settings a test sets.
class TestEffectContext : public ZU::IZuEffectPluginContext {
 public:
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
  ZURESULT PostMonitorMessage(const char* in_pszText, ZuUInt32 in_eLevel) override {
    m_messages.emplace_back(in_pszText ? in_pszText : "");
    m_uLastMessageLevel = in_eLevel;
    return ZU_Fail;
  }
  ZuReal32 GetDownstreamGain() override { return m_fDownstreamGain; }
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
  bool IsSendModeEffect() const override { return false; }
  ZU::IZuVoicePluginInfo* GetVoiceInfo() override { return nullptr; }
  ZU::IZuMixerPluginContext* GetMixerCtx() override { return nullptr; }
  ZURESULT CreateOutputObjects(ZuChannelConfig, ZuAudioObjects&) override { return ZU_Fail; }
  void GetOutputObjects(ZuAudioObjects&) override {}

  ZuReal32 m_fDownstreamGain = 1.0f;
  std::vector<std::string> m_messages;  // what PostMonitorMessage was given
  ZuUInt32 m_uLastMessageLevel = 0;

 private:
  mutable TestGlobalPluginContext m_global;
};

// The first record on the list for an effect or source of company 0.
inline const ZU::PluginRegistration* FindBuiltInPlugin(ZuPluginType in_eType, ZuUInt32 in_uPluginID) {
  for (const ZU::PluginRegistration* p = g_pZUPluginList; p; p = p->pNext)
    if (p->m_eType == in_eType && p->m_ulCompanyID == 0 && p->m_ulPluginID == in_uPluginID) return p;
  return nullptr;
}

// Planar channels of uMaxFrames samples each, as the pipeline hands them to an effect.
class PlanarBuffer {
 public:
  PlanarBuffer(ZuChannelConfig in_config, ZuUInt16 in_uMaxFrames)
      : m_samples((size_t)in_config.uNumChannels * in_uMaxFrames + 1, 0.0f) {
    m_buffer.AttachContiguousDeinterleavedData(m_samples.data(), in_uMaxFrames, in_uMaxFrames, in_config);
    m_buffer.eState = ZU_DataReady;
  }
  ZuAudioBuffer* operator->() { return &m_buffer; }
  ZuAudioBuffer* Get() { return &m_buffer; }
  float* Channel(ZuUInt32 in_c) { return m_buffer.GetChannel(in_c); }

 private:
  std::vector<float> m_samples;
  ZuAudioBuffer m_buffer;
};

// An effect with its parameter object, created and initialised through one allocator.
class EffectUnderTest {
 public:
  EffectUnderTest(CountingPluginAlloc& io_alloc, ZuUInt32 in_uPluginID) : m_alloc(io_alloc) {
    m_pRecord = FindBuiltInPlugin(ZuPluginTypeEffect, in_uPluginID);
  }
  ~EffectUnderTest() { Term(); }

  // Creates both objects and runs the parameter Init with the block, then the effect's Init.
  ZURESULT Create(const std::vector<ZuUInt8>& in_block, ZuAudioFormat in_format) {
    if (!m_pRecord) return ZU_PluginNotRegistered;
    m_pParams = m_pRecord->m_pCreateParamFunc(&m_alloc);
    if (!m_pParams) return ZU_InsufficientMemory;
    ZURESULT res = m_pParams->Init(&m_alloc, in_block.data(), (ZuUInt32)in_block.size());
    if (res != ZU_Success) return res;
    m_pFX = static_cast<IZuEffectPlugin*>(m_pRecord->m_pCreateFunc(&m_alloc));
    if (!m_pFX) return ZU_InsufficientMemory;
    res = m_pFX->Init(&m_alloc, &m_context, m_pParams, in_format);
    if (res == ZU_Success) res = m_pFX->Reset();
    return res;
  }
  void Term() {
    if (m_pFX) m_pFX->Term(&m_alloc);
    if (m_pParams) m_pParams->Term(&m_alloc);
    m_pFX = nullptr;
    m_pParams = nullptr;
  }
  ZURESULT SetFloat(ZuPluginParamID in_id, float in_f) { return m_pParams->SetParam(in_id, &in_f, 4); }

  IZuInPlaceEffectPlugin* FX() { return static_cast<IZuInPlaceEffectPlugin*>(m_pFX); }
  // For the effects that process audio objects.
  IZuInPlaceObjectPlugin* ObjectFX() { return static_cast<IZuInPlaceObjectPlugin*>(m_pFX); }
  IZuEffectPlugin* Effect() { return m_pFX; }
  IZuPluginParam* Params() { return m_pParams; }
  TestEffectContext& Context() { return m_context; }
  const ZU::PluginRegistration* Record() const { return m_pRecord; }

 private:
  CountingPluginAlloc& m_alloc;
  const ZU::PluginRegistration* m_pRecord = nullptr;
  IZuPluginParam* m_pParams = nullptr;
  IZuEffectPlugin* m_pFX = nullptr;
  TestEffectContext m_context;
};

inline ZuAudioFormat EffectFormat(ZuUInt32 in_uRate, ZuChannelConfig in_config) {
  ZuAudioFormat f{};
  f.SetAll(in_uRate, in_config, 32, 4 * in_config.uNumChannels, 1, 1);
  return f;
}

}  // namespace ZuTest
