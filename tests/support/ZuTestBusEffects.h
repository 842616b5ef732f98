// Effect plug-ins of the tests' own for bus instances, made through the registry: an in-place gain
// of 0.5, a pass-through that records what it saw, an out-of-place one-frame delay to mono, object
// processors in and out of place, and one whose Init fails. Knobs set before a plug-in is made
// choose what it reports.
#pragma once

#include <utility>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuBus.h"
#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuFxBase.h"
#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "support/ZuTestEffectPlugin.h"
#include "support/ZuTestMemHooks.h"

#include <gtest/gtest.h>
#include "support/ZuTestFxSettings.h"

namespace ZuTestBusFx {

const ZuChannelConfig kStereo = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO);
const ZuChannelConfig kMono = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_MONO);
const ZuChannelConfig kObjects = ZU::ChannelConfig::Make(0, ZU_ChannelConfigType_Objects, 0);

enum TestPluginID : ZuUInt32 { kGain = 1, kDelay = 2, kObjectProc = 3, kFailInit = 4, kPassThrough = 5 };
inline ZuUInt32 Key(ZuUInt32 in_id) { return CZuEffectsMgr::GetMergedID(ZuPluginTypeEffect, 0, in_id); }

// What the plug-ins report; tests change them before a plug-in is made.
struct Knobs {
  bool bFailInPlace = true;      // the failing plug-in's kind
  bool bObjectProcInPlace = false;
  bool bObjectProcUsesGain = false;
  std::vector<float> seen;       // first plane of the last buffer the pass-through saw
  int nObjectsSeen = 0;
  int nResets = 0;
  bool bRelocates = false;  // takes another copy of its media when one unloads
  int nRelocations = 0;
};
inline Knobs g_knobs;

template <class Interface>
class Base : public ZuTest::EffectPluginBase<Interface> {
 public:
  ZURESULT Reset() override {
    ++g_knobs.nResets;
    return ZU_Success;
  }
  ZURESULT Init(IZuPluginMemAlloc*, ZU::IZuEffectPluginContext*, IZuPluginParam*, ZuAudioFormat& io_format) override {
    m_format = io_format;
    return InitResult(io_format);
  }
  virtual ZURESULT InitResult(ZuAudioFormat&) { return ZU_Success; }
  bool SupportMediaRelocation() const override { return g_knobs.bRelocates; }
  ZURESULT RelocateMedia(ZuUInt8*, ZuUInt8*) override {
    ++g_knobs.nRelocations;
    return ZU_Success;
  }
  ZuAudioFormat m_format{};
};

class Gain : public Base<IZuInPlaceEffectPlugin> {
 public:
  void Execute(ZuAudioBuffer* io_pBuffer) override {
    for (ZuUInt32 c = 0; c < io_pBuffer->NumChannels(); ++c)
      for (ZuUInt32 i = 0; i < io_pBuffer->uValidFrames; ++i) io_pBuffer->GetChannel(c)[i] *= 0.5f;
  }
  ZURESULT TimeSkip(ZuUInt32) override { return ZU_DataReady; }
};

class PassThrough : public Base<IZuInPlaceEffectPlugin> {
 public:
  void Execute(ZuAudioBuffer* io_pBuffer) override {
    const float* p = io_pBuffer->GetChannel(0);
    g_knobs.seen.assign(p, p + io_pBuffer->uValidFrames);
  }
  ZURESULT TimeSkip(ZuUInt32) override { return ZU_DataReady; }
};

// Out of place, one frame late, mono out of anything (first plane).
class Delay : public Base<IZuOutOfPlaceEffectPlugin> {
 public:
  ZURESULT InitResult(ZuAudioFormat& io_format) override {
    io_format.channelConfig = kMono;
    return ZU_Success;
  }
  void Describe(ZuPluginInfo& io_info) override { io_info.bIsInPlace = false; }
  void Execute(ZuAudioBuffer* in_pIn, ZuUInt32, ZuAudioBuffer* out_pOut) override {
    const float* x = in_pIn->GetChannel(0);
    float* y = out_pOut->GetChannel(0);
    for (ZuUInt32 i = 0; i < in_pIn->uValidFrames; ++i) {
      y[i] = m_last;
      m_last = x[i];
    }
    out_pOut->uValidFrames = in_pIn->uValidFrames;
    out_pOut->eState = in_pIn->eState;
  }
  ZURESULT TimeSkip(ZuUInt32&) override { return ZU_DataReady; }
  float m_last = 0.f;
};

// Sees every object at once; out of place it copies each output's own state, which a test sets.
class ObjectProc : public Base<IZuOutOfPlaceObjectPlugin> {
 public:
  void Describe(ZuPluginInfo& io_info) override {
    io_info.bIsInPlace = g_knobs.bObjectProcInPlace;
    io_info.bCanProcessObjects = true;
    io_info.bUsesGainAttribute = g_knobs.bObjectProcUsesGain;
  }
  void Execute(const ZuAudioObjects& in_objects, const ZuAudioObjects&) override {
    g_knobs.nObjectsSeen = (int)in_objects.uNumObjects;
  }
};
class InPlaceObjectProc : public Base<IZuInPlaceObjectPlugin> {
 public:
  void Describe(ZuPluginInfo& io_info) override {
    io_info.bIsInPlace = true;
    io_info.bCanProcessObjects = true;
    io_info.bUsesGainAttribute = g_knobs.bObjectProcUsesGain;
  }
  void Execute(const ZuAudioObjects& io_objects) override { g_knobs.nObjectsSeen = (int)io_objects.uNumObjects; }
};

class FailInit : public Base<IZuInPlaceEffectPlugin> {
 public:
  void Describe(ZuPluginInfo& io_info) override { io_info.bIsInPlace = g_knobs.bFailInPlace; }
  ZURESULT InitResult(ZuAudioFormat&) override { return ZU_Fail; }
  void Execute(ZuAudioBuffer*) override { ADD_FAILURE() << "a plug-in that failed Init ran"; }
  ZURESULT TimeSkip(ZuUInt32) override { return ZU_DataReady; }
};

using ZuTest::CreateEffectPlugin;
inline IZuPlugin* CreateObjectProc(IZuPluginMemAlloc* in_pAllocator) {
  return g_knobs.bObjectProcInPlace ? CreateEffectPlugin<InPlaceObjectProc>(in_pAllocator)
                                    : CreateEffectPlugin<ObjectProc>(in_pAllocator);
}

// Every plug-in above with its registry ID.
inline std::vector<std::pair<ZuUInt32, ZuCreatePluginCallback>> AllPlugins() {
  return {{kGain, CreateEffectPlugin<Gain>},
          {kDelay, CreateEffectPlugin<Delay>},
          {kObjectProc, CreateObjectProc},
          {kFailInit, CreateEffectPlugin<FailInit>},
          {kPassThrough, CreateEffectPlugin<PassThrough>}};
}

// The object index, the registry with every plug-in above, one effect share set per plug-in (ID 100
// plus the plug-in's) and a bus without effects; what a test leaves allocated is a leak.
class EffectsTest : public ::testing::Test {
 protected:
  explicit EffectsTest(ZuUInt16 in_uFrames) : m_uFrames(in_uFrames) {}
  void SetUp() override {
    ASSERT_EQ(ZU_Success, ZuTest::MemHooks::InitMemoryMgr());
    ASSERT_EQ(ZU_Success, ZuAudioLibSettings::SetAudioBufferSettings(48000, m_uFrames));
    ASSERT_TRUE(m_index.Init());
    g_pIndex = &m_index;
    ASSERT_EQ(ZU_Success, CZuEffectsMgr::Init(nullptr));
    for (const auto& p : AllPlugins()) {
      ASSERT_EQ(ZU_Success, CZuEffectsMgr::RegisterPlugin(ZuPluginTypeEffect, 0, p.first, p.second, nullptr));
      CZuFxBase* pFx = ZuTest::MakeEffect(100 + p.first, true, Key(p.first));
      ASSERT_NE(nullptr, pFx);
      m_fx.push_back(pFx);
    }
    g_knobs = Knobs();
    m_pBus = CZuBus::Create(0);
    ASSERT_NE(nullptr, m_pBus);
    m_baseline = ZuTest::MemHooks::LiveCount();
  }
  void TearDown() override {
    if (m_pBus) m_pBus->m_effectSlots.Term();
    EXPECT_EQ(m_baseline, ZuTest::MemHooks::LiveCount());
    if (m_pBus) m_pBus->Release();
    for (CZuFxBase* p : m_fx) p->Release();
    CZuEffectsMgr::Term();
    g_pIndex = nullptr;
    m_index.Term();
    ZuTest::MemHooks::TermMemoryMgr();
    ZuAudioLibSettings::SetAudioBufferSettings(48000, 1024);
  }

  // Puts the test plug-in into the bus's effect slot.
  void Put(ZuUInt32 in_uSlot, ZuUInt32 in_plugin) {
    ASSERT_EQ(ZU_Success, m_pBus->m_effectSlots.SetFX(in_uSlot, 100 + in_plugin, true, SharedSetOverride_SDK));
  }

  ZuUInt16 m_uFrames;
  CZuAudioLibIndex m_index;
  CZuBus* m_pBus = nullptr;
  std::vector<CZuFxBase*> m_fx;
  long m_baseline = 0;
};

}  // namespace ZuTestBusFx
