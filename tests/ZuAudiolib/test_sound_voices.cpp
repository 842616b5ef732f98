// The sound node's voices on the whole engine, from banks written here and rendered offline: stops,
// pauses, seeks, mutes and volume changes aimed at one sound, or at an actor-mixer or bus above it, checked
// sample for sample on what the device receives against the sources scaled by the gains those
// requests give; the other requests, walks, recalculations and limit changes on the voices' own
// state between buffers.
#include <gtest/gtest.h>
#include <math.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuBus.h"
#include "SoundEngine/ZuAudiolib/Common/ZuDevice.h"
#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuLEngine.h"
#include "SoundEngine/ZuAudiolib/Common/ZuURenderer.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuBusCtx.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLMixBusNode.h"
#include "ZU/SoundEngine/Common/ZuAction.h"
#include "ZU/SoundEngine/Common/ZuAudioBuffer.h"
#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuAudioMgr.h"
#include "ZU/SoundEngine/Common/ZuBankFormat.h"
#include "ZU/SoundEngine/Common/ZuBanks.h"
#include "ZU/SoundEngine/Common/ZuGlobalLock.h"
#include "ZU/SoundEngine/Common/ZuNotifParams.h"
#include "ZU/SoundEngine/Common/ZuOfflineRendering.h"
#include "ZU/SoundEngine/Common/ZuRegistryMgr.h"
#include "ZU/SoundEngine/Common/ZuSoundEngine.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineEvents.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineGameObjects.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineOutputs.h"
#include "support/ZuTestBankWriter.h"
#include "support/ZuTestEngine.h"
#include "support/ZuTestHircWriter.h"
#include "support/ZuTestMediaWriter.h"
#include "support/ZuTestOfflineRender.h"

namespace {

using namespace ZuTest;

const ZuUInt32 kMasterBus = 900;
const ZuUInt32 kOtherBus = 901;
const ZuGameObjectID kObject = 7;
const ZuGameObjectID kOtherObject = 8;
const ZuUInt32 kPcmCodec = 0x00010001;
const ZuUInt32 kFrames = 1024;  // a buffer
const ZuUInt32 kSoundFrames = 48 * kFrames;

std::vector<ZuUInt8> AfterID(const std::vector<ZuUInt8>& in_body) { return {in_body.begin() + 4, in_body.end()}; }

// Interleaved stereo 16-bit noise from a seed, each sound its own.
std::vector<ZuInt16> Noise(ZuUInt32 in_seed) {
  std::vector<ZuInt16> pcm;
  ZuUInt32 x = in_seed;
  for (ZuUInt32 i = 0; i < 2 * kSoundFrames; ++i) {
    x = x * 1664525u + 1013904223u;
    pcm.push_back((ZuInt16)(((ZuInt32)(x >> 16) - 32768) / 4));
  }
  return pcm;
}

std::vector<ZuUInt8> MediaOf(const std::vector<ZuInt16>& in_pcm) {
  std::vector<ZuUInt8> bytes;
  for (ZuInt16 s : in_pcm) {
    bytes.push_back((ZuUInt8)(s & 0xFF));
    bytes.push_back((ZuUInt8)((ZuUInt16)s >> 8));
  }
  return Media::File({Media::FmtChunk(Media::Format::Pcm16(2, 48000)), Media::DataChunk(bytes)});
}

class SoundVoices : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, m_engine.StartHost());
    ASSERT_TRUE(InitOffline(m_engine, kFrames));
    ASSERT_EQ(ZU_Success, ZU::SoundEngine::RegisterGameObj(kObject));
    ASSERT_EQ(ZU_Success, ZU::SoundEngine::RegisterGameObj(kOtherObject));
    m_a = Noise(1);
    m_b = Noise(2);
  }
  void TearDown() override {
    ZU::SoundEngine::UnregisterCaptureCallback(AppendCapturedFrame, 0, &m_out);
    ZU::SoundEngine::StopAll();
    for (int i = 0; i < 4; ++i) ZU::SoundEngine::RenderAudio(false);
    ZU::SoundEngine::ClearBanks();
    m_engine.Term();
    CZuEffectsMgr::Term();
    EXPECT_EQ(0, m_engine.LiveBlocks());
    EXPECT_TRUE(m_engine.StopHost());
  }

  // Sounds 11 and 12 (media 21, 22), looping, under actor-mixer 30 on the master bus (a
  // background-music bus when asked; bus 901 below it); sound 11 keeps at most 4 instances. Event 41
  // plays 11, 42 plays 12; in_extra adds actions and events.
  void LoadBanks(const std::vector<HircItemSpec>& in_extra = {}, bool in_bBackgroundMusic = false) {
    HircBus master;
    master.id = kMasterBus;
    if (in_bBackgroundMusic) master.flags = 0x08;
    master.deviceShareset = ZuDevice::kSystemShareSet;
    HircBus other;
    other.id = kOtherBus;
    other.parent = kMasterBus;
    BankWriter init;
    init.Header().Hierarchy({{ZuBank::HIRCType_Bus, master.id, AfterID(WriteBusBody(master))},
                             {ZuBank::HIRCType_Bus, other.id, AfterID(WriteBusBody(other))}});
    ZuBankID id = 0;
    ASSERT_EQ(ZU_Success, ZU::SoundEngine::LoadBankMemoryCopy(init.Bytes().data(), (ZuUInt32)init.Bytes().size(), id));

    m_mediaA = MediaOf(m_a);
    m_mediaB = MediaOf(m_b);
    HircNodeBase mixer;
    mixer.overrideBus = kMasterBus;
    std::vector<HircItemSpec> items = {
        {ZuBank::HIRCType_ActorMixer, 30, AfterID(WriteActorMixerBody(30, mixer, {11, 12}))},
        {ZuBank::HIRCType_Sound, 11, SoundItem(21, m_mediaA, 4)},
        {ZuBank::HIRCType_Sound, 12, SoundItem(22, m_mediaB, 0)},
        Action(31, ZuActionType_Play, 11, {4, 0, 0, 0, 0, 0, 0, 0, 0}),
        Action(32, ZuActionType_Play, 12, {4, 0, 0, 0, 0, 0, 0, 0, 0}),
        {ZuBank::HIRCType_Event, 41, AfterID(WriteEventBody(41, {31}))},
        {ZuBank::HIRCType_Event, 42, AfterID(WriteEventBody(42, {32}))}};
    items.insert(items.end(), in_extra.begin(), in_extra.end());
    BankHeaderSpec h;
    h.uBankID = 2;
    BankWriter demo;
    demo.Header(h).Media({{21, m_mediaA, 0}, {22, m_mediaB, 0}});
    demo.Hierarchy(items);
    ASSERT_EQ(ZU_Success, ZU::SoundEngine::LoadBankMemoryCopy(demo.Bytes().data(), (ZuUInt32)demo.Bytes().size(), id));
    ZU::SoundEngine::RenderAudio(false);  // the main device
    ASSERT_EQ(ZU_Success, ZU::SoundEngine::RegisterCaptureCallback(AppendCapturedFrame, 0, &m_out));
  }
  static std::vector<ZuUInt8> SoundItem(ZuUInt32 in_media, const std::vector<ZuUInt8>& in_file, ZuUInt16 in_uMax) {
    HircNodeBase node;
    node.parent = 30;
    node.props = {{ZuPropID_Loop, 0}};
    node.maxInstances = in_uMax;
    node.advBits = 0x04;  // one limit for every game object
    ByteWriter sound;
    sound.Raw(BankWriter::SourceRecord(kPcmCodec, ZuBank::SourceType_Data, in_media, (ZuUInt32)in_file.size(), 0));
    WriteNodeBase(sound, node);
    return sound.Bytes();
  }
  static HircItemSpec Action(ZuUInt32 in_id, ZuUInt16 in_type, ZuUInt32 in_target,
                             const std::vector<ZuUInt8>& in_params, std::vector<HircProp> in_props = {},
                             bool in_bTargetIsBus = false) {
    HircAction a;
    a.bTargetIsBus = in_bTargetIsBus;
    a.id = in_id;
    a.type = in_type;
    a.target = in_target;
    a.params = in_params;
    a.props = in_props;
    return {ZuBank::HIRCType_Action, in_id, AfterID(WriteActionBody(a))};
  }

  // Both sounds started together, sound 12 on in_objB, two buffers played; their voices.
  void StartBoth(ZuGameObjectID in_objB = kObject) {
    m_out.clear();
    m_idA = ZU::SoundEngine::PostEvent(41, kObject);
    m_idB = ZU::SoundEngine::PostEvent(42, in_objB);
    ASSERT_NE(0u, m_idA);
    ASSERT_NE(0u, m_idB);
    Render(2);
    m_pA = m_pB = nullptr;
    for (CZuPBI* p : CZuURenderer::GetVoices()) (p->GetPlayingID() == m_idA ? m_pA : m_pB) = p;
    ASSERT_TRUE(m_pA && m_pB);
  }
  static CZuParameterNodeBase* NodeRef(ZuUniqueID in_id, bool in_bBus = false) {
    return static_cast<CZuParameterNodeBase*>(
        g_pIndex->GetPtrAndAddRef(in_bBus ? CZuIndexable::Busses : CZuIndexable::AudioNode, in_id));
  }
  void StopBoth() {
    ZU::SoundEngine::StopAll();
    Render(2);
    ASSERT_TRUE(CZuURenderer::GetVoices().IsEmpty());
  }

  // Renders in_uBuffers buffers, one per call.
  void Render(ZuUInt32 in_uBuffers) { ASSERT_TRUE(RenderBuffers(in_uBuffers)); }

  Engine m_engine;
  std::vector<ZuInt16> m_a, m_b;
  std::vector<ZuUInt8> m_mediaA, m_mediaB;
  std::vector<float> m_out;
  ZuPlayingID m_idA = 0, m_idB = 0;
  CZuPBI* m_pA = nullptr;
  CZuPBI* m_pB = nullptr;
};

// One voice's part of one buffer: the source frame at the buffer's first frame (-1: silent) and the
// gains at the buffer's start and end. Between them the mix moves by (end - start) / frames a frame,
// so frame k has start + (k + 1) x step. A ramp, and a gain that went through the decibel
// conversion, may differ from the closed form in the last bits: each part says how much.
struct Part {
  long src;
  double g0, g1;
  double tol;  // allowed error of the gain
};
typedef std::vector<Part> Track;  // one part per buffer

Part Full(long in_uBuffer) { return {in_uBuffer * (long)kFrames, 1.0, 1.0, 0.0}; }
Part Silent() { return {-1, 0.0, 0.0, 0.0}; }
Part Ramp(long in_src, double in_g0, double in_g1) { return {in_src, in_g0, in_g1, 1e-5}; }

// A voice playing from buffer 0 for in_uBuffers buffers at full gain.
Track Playing(ZuUInt32 in_uBuffers) {
  Track t;
  for (ZuUInt32 j = 0; j < in_uBuffers; ++j) t.push_back(Full(j));
  return t;
}

// Eight buffers: played, out within buffer 2, silent in 3 and 4, back within buffer 5 from source
// buffer in_uBackAt on.
Track OutAndBack(long in_uBackAt) {
  Track t = Playing(2);
  t.push_back(Ramp(2 * kFrames, 1, 0));
  t.push_back(Silent());
  t.push_back(Silent());
  t.push_back(Ramp(in_uBackAt * kFrames, 0, 1));
  t.push_back(Full(in_uBackAt + 1));
  t.push_back(Full(in_uBackAt + 2));
  return t;
}

// The device's stereo output computed from the sources and their tracks, compared with what it
// received: exact where every gain is 0 or 1, else within the parts' tolerances.
::testing::AssertionResult MatchesTracks(const std::vector<float>& in_out,
                                         const std::vector<std::pair<const std::vector<ZuInt16>*, Track>>& in_voices) {
  const size_t uBuffers = in_voices.front().second.size();
  if (in_out.size() < uBuffers * kFrames * 2)
    return ::testing::AssertionFailure() << in_out.size() / 2 << " frames captured, " << uBuffers * kFrames
                                         << " expected";
  for (size_t j = 0; j < uBuffers; ++j)
    for (ZuUInt32 k = 0; k < kFrames; ++k)
      for (int c = 0; c < 2; ++c) {
        double expected = 0, tol = 0;
        for (const auto& v : in_voices) {
          const Part& p = v.second[j];
          if (p.src < 0) continue;
          const double x = (*v.first)[2 * (p.src + k) + c] / 32768.0;
          const double g = p.g0 == p.g1 ? p.g0 : p.g0 + (k + 1) * (p.g1 - p.g0) / kFrames;
          expected += x * g;
          tol += fabs(x) * p.tol;
        }
        const float got = in_out[2 * (j * kFrames + k) + c];
        const bool ok = tol == 0 ? got == (float)expected : fabs(got - expected) <= tol + 1e-7;
        if (!ok)
          return ::testing::AssertionFailure() << "buffer " << j << " frame " << k << " channel " << c << ": got "
                                               << got << ", expected " << expected;
      }
  return ::testing::AssertionSuccess();
}

const ZuUInt32 kBuffers = 26;

// A stop on one sound leaves the other playing; on the actor-mixer or the bus above both it stops
// both. Without a fade the voice goes within the next buffer; a 400 ms linear fade takes 20 buffers
// of 21 ms (the buffer tick counts whole milliseconds), each ramping to the next twentieth.
TEST_F(SoundVoices, TargetedStopsEndTheirVoicesWithAndWithoutAFade) {
  struct Case {
    const char* what;
    ZuUInt32 target;
    bool bTargetIsBus;
    ZuInt32 fadeMs;
    bool bStopsB;
  } cases[] = {
      {"one sound, at once", 11, false, 0, false},
      {"one sound, 400 ms", 11, false, 400, false},
      {"the actor-mixer, at once", 30, false, 0, true},
      {"the bus, 400 ms", kMasterBus, true, 400, true},
  };
  std::vector<HircItemSpec> extra;
  for (ZuUInt32 i = 0; i < 4; ++i) {
    std::vector<HircProp> props;
    if (cases[i].fadeMs) props.push_back({ZuPropID_TransitionTime, (uint32_t)cases[i].fadeMs});
    extra.push_back(Action(50 + i, ZuActionType_Stop_E, cases[i].target, {4, 0, 0}, props, cases[i].bTargetIsBus));
    extra.push_back({ZuBank::HIRCType_Event, 60 + i, AfterID(WriteEventBody(60 + i, {50 + i}))});
  }
  LoadBanks(extra);
  for (ZuUInt32 i = 0; i < 4; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    StartBoth();
    ASSERT_NE(0u, ZU::SoundEngine::PostEvent(60 + i, kObject));
    Render(kBuffers - 2);
    Track stopped = Playing(2);
    if (c.fadeMs == 0) {
      stopped.push_back(Ramp(2 * kFrames, 1, 0));
    } else {
      for (long t = 0; t < 20; ++t) stopped.push_back(Ramp((2 + t) * kFrames, 1 - t / 20.0, 1 - (t + 1) / 20.0));
    }
    while (stopped.size() < kBuffers) stopped.push_back(Silent());
    EXPECT_TRUE(MatchesTracks(m_out, {{&m_a, stopped}, {&m_b, c.bStopsB ? stopped : Playing(kBuffers)}}));
    EXPECT_EQ(c.bStopsB ? 0u : 1u, CZuURenderer::GetVoices().Length()) << "stopped voices ended";
    StopBoth();
  }
}

// A paused voice ramps out within the buffer, is silent while paused, and resumes where it stopped,
// ramping in; a pause on the actor-mixer holds both sounds.
TEST_F(SoundVoices, PauseAndResumeHoldTheVoiceWhereItWas) {
  const ZuUInt32 targets[] = {11, 30};
  std::vector<HircItemSpec> extra;
  for (ZuUInt32 i = 0; i < 2; ++i) {
    extra.push_back(Action(50 + 2 * i, ZuActionType_Pause_E, targets[i], {4, 0, 0}));
    extra.push_back(Action(51 + 2 * i, ZuActionType_Resume_E, targets[i], {4, 0, 0}));
    extra.push_back({ZuBank::HIRCType_Event, 60 + 2 * i, AfterID(WriteEventBody(60 + 2 * i, {50 + 2 * i}))});
    extra.push_back({ZuBank::HIRCType_Event, 61 + 2 * i, AfterID(WriteEventBody(61 + 2 * i, {51 + 2 * i}))});
  }
  LoadBanks(extra);
  for (ZuUInt32 i = 0; i < 2; ++i) {
    SCOPED_TRACE(targets[i]);
    StartBoth();
    ASSERT_NE(0u, ZU::SoundEngine::PostEvent(60 + 2 * i, kObject));
    Render(3);
    ASSERT_NE(0u, ZU::SoundEngine::PostEvent(61 + 2 * i, kObject));
    Render(3);
    // Played up to the end of buffer 2; three buffers later it goes on from there.
    const Track paused = OutAndBack(3);
    EXPECT_TRUE(MatchesTracks(m_out, {{&m_a, paused}, {&m_b, i == 0 ? Playing(8) : paused}}));
    StopBoth();
  }
}

// A mute of the bus the sounds play on, its own or the background-music mute, reaches their voices:
// out within a buffer, and back within a buffer on the unmute, the voices having played on meanwhile.
TEST_F(SoundVoices, ABusMuteReachesTheVoicesBelowIt) {
  LoadBanks({}, true);
  struct Case {
    const char* what;
    void (*mute)(CZuBus*);
    void (*unmute)(CZuBus*);
  } cases[] = {
      {"the bus's mute",
       [](CZuBus* b) {
         CZuFunctionCritical lock;
         b->Mute(nullptr, ZuCurveInterpolation_Linear, 0);
       },
       [](CZuBus* b) {
         CZuFunctionCritical lock;
         b->Unmute(nullptr, ZuCurveInterpolation_Linear, 0);
       }},
      // From another thread, as the phone's audio focus asks: applied by the next queue pass.
      {"background music", [](CZuBus*) { CZuBus::MuteBackgroundMusic(); },
       [](CZuBus*) { CZuBus::UnmuteBackgroundMusic(); }},
  };
  CZuBus* pBus = static_cast<CZuBus*>(NodeRef(kMasterBus, true));
  ASSERT_NE(nullptr, pBus);
  ASSERT_TRUE(pBus->IsBackgroundMusicBus());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartBoth();
    c.mute(pBus);
    Render(3);
    c.unmute(pBus);
    Render(3);
    const Track muted = OutAndBack(5);
    EXPECT_TRUE(MatchesTracks(m_out, {{&m_a, muted}, {&m_b, muted}}));
    StopBoth();
  }
  pBus->Release();
}

// A node's own volume changed while its voices play reaches them at once, the actor-mixer's both
// sounds, a sound's only its own: a ramp to the new gain within the buffer, then that gain. The
// engine's decibel conversion is a fast one, within 0.2 % of 10^(dB / 20).
TEST_F(SoundVoices, AVolumeChangeDuringPlayReachesTheVoicesBelow) {
  LoadBanks();
  const double g = pow(10.0, -6.0 / 20.0);
  for (ZuUInt32 node : {30u, 11u}) {
    SCOPED_TRACE(node);
    StartBoth();
    CZuParameterNodeBase* pNode = NodeRef(node);
    ASSERT_NE(nullptr, pNode);
    {
      CZuFunctionCritical lock;
      pNode->SetZuProp(ZuPropID_Volume, -6.f, 0.f, 0.f);
    }
    Render(4);
    Track changed = Playing(2);
    changed.push_back({2 * kFrames, 1, g, 2e-3});
    for (long j = 3; j < 6; ++j) changed.push_back({j * (long)kFrames, g, g, 2e-3});
    EXPECT_TRUE(MatchesTracks(m_out, {{&m_a, changed}, {&m_b, node == 30 ? changed : Playing(6)}}));
    {
      CZuFunctionCritical lock;
      pNode->SetZuProp(ZuPropID_Volume, 0.f, 0.f, 0.f);
    }
    pNode->Release();
    StopBoth();
  }
}

// A seek on one sound moves its voice at once, the other plays on: 500 ms is frame 24000, half the
// sound frame 24576.
TEST_F(SoundVoices, ASeekOnOneSoundMovesOnlyItsVoice) {
  struct Case {
    const char* what;
    bool bRelative;
    float fPosition;
    long uFrame;
  } cases[] = {{"500 ms", false, 500.f, 24000}, {"half", true, 0.5f, (long)kSoundFrames / 2}};
  std::vector<HircItemSpec> extra;
  for (ZuUInt32 i = 0; i < 2; ++i) {
    ByteWriter seek;
    seek.U8(cases[i].bRelative ? 1 : 0).F32(cases[i].fPosition).F32(0.f).F32(0.f).U8(0).VarU32(0);
    extra.push_back(Action(50 + i, ZuActionType_Seek_E, 11, seek.Bytes()));
    extra.push_back({ZuBank::HIRCType_Event, 60 + i, AfterID(WriteEventBody(60 + i, {50 + i}))});
  }
  LoadBanks(extra);
  for (ZuUInt32 i = 0; i < 2; ++i) {
    SCOPED_TRACE(cases[i].what);
    StartBoth();
    ASSERT_NE(0u, ZU::SoundEngine::PostEvent(60 + i, kObject));
    Render(4);
    Track moved = Playing(2);
    for (long j = 0; j < 4; ++j) moved.push_back({cases[i].uFrame + j * (long)kFrames, 1, 1, 0});
    EXPECT_TRUE(MatchesTracks(m_out, {{&m_a, moved}, {&m_b, Playing(6)}}));
    StopBoth();
  }
}

// ---- what reaches which voice, on the engine's own voices between buffers

// Requests on the actor-mixer above both sounds, each naming a game object, a playing ID or neither,
// reach only the voices they name: sound 11 plays on object 7, sound 12 on object 8.
TEST_F(SoundVoices, RequestsFromAboveReachTheVoicesTheyName) {
  LoadBanks();
  struct Case {
    const char* what;
    void (*request)(CZuParameterNodeBase* io_pMixer, CZuRegisteredObj* in_pA, CZuRegisteredObj* in_pB,
                    ZuPlayingID in_idA, ZuPlayingID in_idB);
    bool (*reached)(const CZuPBI* in_p);
    bool bA, bB;
  } cases[] = {
      {"break, object 7",
       [](CZuParameterNodeBase* m, CZuRegisteredObj* a, CZuRegisteredObj*, ZuPlayingID, ZuPlayingID) {
         ActionParams p = ZuMakeActionParams(ActionParamType_Break, a, 0, 0, ZuCurveInterpolation_Linear);
         m->ExecuteAction(p);
       },
       [](const CZuPBI* p) { return p->m_LoopCount == 1; }, true, false},
      {"seek 500 ms, playing ID of 12",
       [](CZuParameterNodeBase* m, CZuRegisteredObj*, CZuRegisteredObj*, ZuPlayingID, ZuPlayingID b) {
         SeekActionParams p{};
         static_cast<ActionParams&>(p) =
             ZuMakeActionParams(ActionParamType_Seek, nullptr, b, 0, ZuCurveInterpolation_Linear);
         p.iSeekTime = 500;
         m->ExecuteAction(p);
       },
       [](const CZuPBI* p) { return p->m_bSeekDirty && !p->m_bSeekRelativeToDuration && p->m_uSeekPosition == 24000; },
       false, true},
      {"seek to half, everyone",
       [](CZuParameterNodeBase* m, CZuRegisteredObj*, CZuRegisteredObj*, ZuPlayingID, ZuPlayingID) {
         SeekActionParams p{};
         static_cast<ActionParams&>(p) =
             ZuMakeActionParams(ActionParamType_Seek, nullptr, 0, 0, ZuCurveInterpolation_Linear);
         p.bIsSeekRelativeToDuration = true;
         p.fSeekPercent = 0.5f;
         m->ExecuteAction(p);
       },
       [](const CZuPBI* p) { return p->m_bSeekDirty && p->m_bSeekRelativeToDuration && p->m_fSeekPercent == 0.5f; },
       true, true},
      {"release: for modulators, no voice stops",
       [](CZuParameterNodeBase* m, CZuRegisteredObj*, CZuRegisteredObj*, ZuPlayingID, ZuPlayingID) {
         ActionParams p = ZuMakeActionParams(ActionParamType_Release, nullptr, 0, 0, ZuCurveInterpolation_Linear);
         m->ExecuteAction(p);
       },
       [](const CZuPBI* p) { return p->m_bWasStopped || p->m_bWasPreStopped; }, false, false},
      {"play to the end, object 8",
       [](CZuParameterNodeBase* m, CZuRegisteredObj*, CZuRegisteredObj* b, ZuPlayingID, ZuPlayingID) {
         m->PlayToEnd(b, m, 0);
       },
       [](const CZuPBI* p) { return p->m_LoopCount == 1; }, false, true},
      {"play to the end, playing ID of 11",
       [](CZuParameterNodeBase* m, CZuRegisteredObj*, CZuRegisteredObj*, ZuPlayingID a, ZuPlayingID) {
         m->PlayToEnd(nullptr, m, a);
       },
       [](const CZuPBI* p) { return p->m_LoopCount == 1; }, true, false},
      {"mute of object 7",
       [](CZuParameterNodeBase* m, CZuRegisteredObj* a, CZuRegisteredObj*, ZuPlayingID, ZuPlayingID) {
         ZuMutedMapItem item;
         item.m_Identifier = m;
         item.m_bIsGlobal = 0;
         item.m_bIsPersistent = 0;
         item.m_eReason = ZuDelta_Mute;
         m->MuteNotification(0.25f, a, item, false);
       },
       [](const CZuPBI* p) { return p->m_EffectiveParams.fFadeRatio == 0.25f; }, true, false},
      {"mute of everyone",
       [](CZuParameterNodeBase* m, CZuRegisteredObj*, CZuRegisteredObj*, ZuPlayingID, ZuPlayingID) {
         ZuMutedMapItem item;
         item.m_Identifier = m;
         item.m_bIsGlobal = 1;
         item.m_bIsPersistent = 0;
         item.m_eReason = ZuDelta_Mute;
         m->MuteNotification(0.25f, item, false);
       },
       [](const CZuPBI* p) { return p->m_EffectiveParams.fFadeRatio == 0.25f; }, true, true},
      {"centre percentage of object 8",
       [](CZuParameterNodeBase* m, CZuRegisteredObj*, CZuRegisteredObj* b, ZuPlayingID, ZuPlayingID) {
         m->PropagatePositioningNotification(40.f, (ZuRtpcPropID)ZuPropID_Positioning_CenterPercent, b);
       },
       [](const CZuPBI* p) { return p->m_BasePosParams.m_fCenterPCT == 40.f; }, false, true},
      {"pitch change of object 7",
       [](CZuParameterNodeBase* m, CZuRegisteredObj* a, CZuRegisteredObj*, ZuPlayingID, ZuPlayingID) {
         NotifParams p;
         p.eParamID = ZuPropID_Pitch;
         p.nodeID = m->ID();
         p.fValue = 1200.f;
         p.fDelta = 1200.f;
         p.pGameObj = a;
         m->ParamNotification(p);
       },
       [](const CZuPBI* p) { return p->m_EffectiveParams.fPitch == 1200.f; }, true, false},
  };
  CZuParameterNodeBase* pMixer = NodeRef(30);
  ASSERT_NE(nullptr, pMixer);
  CZuRegisteredObj* pObjA = g_pRegistryMgr->GetObj(kObject);
  CZuRegisteredObj* pObjB = g_pRegistryMgr->GetObj(kOtherObject);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartBoth(kOtherObject);
    ASSERT_FALSE(c.reached(m_pA) || c.reached(m_pB));
    {
      CZuFunctionCritical lock;
      c.request(pMixer, pObjA, pObjB, m_idA, m_idB);
    }
    EXPECT_EQ(c.bA, c.reached(m_pA));
    EXPECT_EQ(c.bB, c.reached(m_pB));
    Render(1);
    EXPECT_EQ(2u, CZuURenderer::GetVoices().Length());
    StopBoth();
  }
  pMixer->Release();
}

// A walk over the voices from above visits those whose key matches the given one field by field;
// a key that names a voice visits it once, though the walk passes both sounds.
TEST_F(SoundVoices, AVoiceWalkVisitsTheVoicesTheKeyMatches) {
  LoadBanks();
  StartBoth(kOtherObject);
  CZuParameterNodeBase* pMixer = NodeRef(30);
  ASSERT_NE(nullptr, pMixer);
  struct Case {
    const char* what;
    ZuRTPCKey key;
    std::vector<CZuPBI*> visited;
  };
  ZuRTPCKey any, objB, idA, named, channel, note;
  objB.pGameObj = g_pRegistryMgr->GetObj(kOtherObject);
  idA.playingID = m_idA;
  named.pPBI = m_pB;
  channel.midiChannel = 3;  // neither voice came from a MIDI event
  note.midiTargetID = 12;
  const Case cases[] = {{"any", any, {m_pA, m_pB}},        {"object 8", objB, {m_pB}},
                        {"playing ID of 11", idA, {m_pA}}, {"named voice", named, {m_pB}},
                        {"MIDI channel 3", channel, {}},   {"MIDI target", note, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<CZuPBI*> visited;
    {
      CZuFunctionCritical lock;
      pMixer->ForAllPBI(
          [](CZuPBI* p, const ZuRTPCKey&, void* v) { static_cast<std::vector<CZuPBI*>*>(v)->push_back(p); }, c.key,
          &visited);
    }
    std::sort(visited.begin(), visited.end());
    std::vector<CZuPBI*> expected = c.visited;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, visited);
  }
  pMixer->Release();
  StopBoth();
}

// Requests for one playing ID among many voices of one sound, whose IDs share the node's buckets by
// their low bits: each reaches that ID's voice and no other, also after others ended. With 300 voices
// the node moves its voices to larger tables twice while they start; IDs that shared a bucket before
// (0, 64, 256 apart) are among those stopped.
TEST_F(SoundVoices, RequestsForOnePlayingIDAmongManyVoicesReachOnlyIt) {
  LoadBanks();
  struct Case {
    ZuUInt32 uVoices;
    std::vector<ZuUInt32> stops;
  };
  const Case cases[] = {{40, {0, 16, 32, 1, 17, 39, 33}}, {300, {0, 64, 256, 1, 65, 299, 128, 4}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uVoices);
    std::vector<ZuPlayingID> ids;
    for (ZuUInt32 i = 0; i < c.uVoices; ++i) {
      ids.push_back(ZU::SoundEngine::PostEvent(42, kObject));
      ASSERT_NE(0u, ids.back());
    }
    Render(1);
    ASSERT_EQ(c.uVoices, CZuURenderer::GetVoices().Length());
    CZuParameterNodeBase* pSound = NodeRef(12);
    ASSERT_NE(nullptr, pSound);
    CZuRegisteredObj* pObj = g_pRegistryMgr->GetObj(kObject);
    // Play to the end first: the voice stays, its loop count becomes 1.
    const ZuUInt32 toEnd = 3;
    {
      CZuFunctionCritical lock;
      pSound->PlayToEnd(pObj, pSound, ids[toEnd]);
    }
    for (CZuPBI* p : CZuURenderer::GetVoices())
      EXPECT_EQ(p->GetPlayingID() == ids[toEnd] ? 1 : 0, p->m_LoopCount) << p->GetPlayingID();
    std::vector<ZuPlayingID> stopped;
    for (ZuUInt32 k : c.stops) {
      SCOPED_TRACE(k);
      {
        CZuFunctionCritical lock;
        ActionParams p = ZuMakeActionParams(ActionParamType_Stop, pObj, ids[k], 0, ZuCurveInterpolation_Linear);
        pSound->ExecuteAction(p);
      }
      stopped.push_back(ids[k]);
      Render(1);  // the stopped voice ends
      std::vector<ZuPlayingID> left;
      for (CZuPBI* p : CZuURenderer::GetVoices()) left.push_back(p->GetPlayingID());
      std::vector<ZuPlayingID> expected;
      for (ZuPlayingID id : ids)
        if (std::find(stopped.begin(), stopped.end(), id) == stopped.end()) expected.push_back(id);
      std::sort(left.begin(), left.end());
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(expected, left);
    }
    pSound->Release();
    StopBoth();
  }
}

// Changes that make playing voices recompute: a new output bus above them (everything again, the
// graph follows), the parent's priority, and a new instance limit, which takes the voices out of
// the sound's own limiter and the next buffer puts them back.
TEST_F(SoundVoices, RecalculationsAndLimitChangesReachPlayingVoices) {
  LoadBanks();
  StartBoth();
  CZuParameterNodeBase* pMixer = NodeRef(30);
  CZuParameterNodeBase* pSound = NodeRef(11);
  CZuParameterNodeBase* pOther = NodeRef(kOtherBus, true);
  ASSERT_TRUE(pMixer && pSound && pOther);
  ASSERT_EQ(pMixer->ParentBus(), m_pA->GetControlBus());
  {
    CZuFunctionCritical lock;
    ASSERT_EQ(ZU_Success, pOther->AddChildInternal(pMixer));
  }
  for (CZuPBI* p : {m_pA, m_pB}) EXPECT_TRUE(!p->m_bAreParametersValid && p->m_bRefreshAllAfterRtpcChange);
  Render(1);
  for (CZuPBI* p : {m_pA, m_pB}) {
    EXPECT_TRUE(p->m_bAreParametersValid && !p->m_bRefreshAllAfterRtpcChange);
    EXPECT_EQ(pOther, p->GetControlBus());
  }

  {
    CZuFunctionCritical lock;
    pMixer->SetZuProp(ZuPropID_Priority, 80.f, 0.f, 0.f);
  }
  EXPECT_FALSE(m_pA->m_bAreParametersValid || m_pB->m_bAreParametersValid);
  Render(1);
  for (CZuPBI* p : {m_pA, m_pB}) EXPECT_EQ(80.f, p->m_PriorityInfoCurrent.GetCurrent());

  ZuActivityChunk* pChunk = pSound->m_pActivityChunk;
  ASSERT_NE(nullptr, pChunk);
  ASSERT_EQ(1u, pChunk->m_Limiter.Voices().Length());
  ASSERT_EQ(m_pA, pChunk->m_Limiter.Voices()[0].pPBI);
  const ZuUInt32 uLimiters = m_pA->m_LimiterArray.Length();
  const ZuUInt32 uLimitersB = m_pB->m_LimiterArray.Length();
  ASSERT_EQ(uLimitersB + 1, uLimiters) << "the sound's besides the engine's";
  {
    CZuFunctionCritical lock;
    pSound->SetMaxNumInstances(3);
  }
  EXPECT_TRUE(pChunk->m_Limiter.IsEmpty()) << "the node's own limiter let its voice go";
  EXPECT_TRUE(m_pA->m_LimiterArray.IsEmpty());
  EXPECT_EQ(uLimitersB, m_pB->m_LimiterArray.Length()) << "not a voice of the sound";
  Render(1);
  EXPECT_EQ(1u, pSound->m_pActivityChunk->m_Limiter.Voices().Length());
  EXPECT_EQ(uLimiters, m_pA->m_LimiterArray.Length());
  pOther->Release();
  pSound->Release();
  pMixer->Release();
  StopBoth();
}

// A node's own value, changed while its voices play, tells them by kind: a mixed property its delta,
// a 2D pan its delta and the centre percentage its value (the sound overrides positioning), anything
// else a recalculation; setting the value it has tells nothing. The other sound hears nothing.
TEST_F(SoundVoices, ANodesOwnValueChangeTellsItsVoicesByKind) {
  LoadBanks();
  StartBoth();
  CZuParameterNodeBase* pSound = NodeRef(11);
  ASSERT_NE(nullptr, pSound);
  pSound->SetPositioningInfoOverrideParent(true);
  struct Case {
    const char* what;
    void (*change)(CZuParameterNodeBase* io_p);
    bool bRecalc;
    ZuReal32 fVolume, fPanX, fCentre;  // the voice's values after the change, relative to before for the first two
  } cases[] = {
      {"volume", [](CZuParameterNodeBase* p) { p->SetZuProp(ZuPropID_Volume, -3.f, 0.f, 0.f); }, false, -3.f, 0.f,
       -1.f},
      {"the same volume", [](CZuParameterNodeBase* p) { p->SetZuProp(ZuPropID_Volume, -3.f, 0.f, 0.f); }, false, 0.f,
       0.f, -1.f},
      {"2D pan", [](CZuParameterNodeBase* p) { p->SetZuProp((ZuPropID)ZuPropID_Positioning_Pan_X_2D, 25.f, 0.f, 0.f); },
       false, 0.f, 25.f, -1.f},
      {"centre",
       [](CZuParameterNodeBase* p) { p->SetZuProp((ZuPropID)ZuPropID_Positioning_CenterPercent, 40.f, 0.f, 0.f); },
       false, 0.f, 0.f, 40.f},
      {"priority", [](CZuParameterNodeBase* p) { p->SetZuProp(ZuPropID_Priority, 70.f, 0.f, 0.f); }, true, 0.f, 0.f,
       -1.f},
      {"an integer property", [](CZuParameterNodeBase* p) { p->SetZuProp(ZuPropID_Loop, 3, 0, 0); }, true, 0.f, 0.f,
       -1.f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Render(1);
    ASSERT_TRUE(m_pA->m_bAreParametersValid && m_pB->m_bAreParametersValid);
    const ZuReal32 fVolumeA = m_pA->m_EffectiveParams.fVolume, fVolumeB = m_pB->m_EffectiveParams.fVolume;
    const ZuReal32 fPanA = m_pA->m_BasePosParams.m_fPAN_X_2D, fCentreA = m_pA->m_BasePosParams.m_fCenterPCT;
    {
      CZuFunctionCritical lock;
      c.change(pSound);
    }
    EXPECT_EQ(!c.bRecalc, (bool)m_pA->m_bAreParametersValid);
    EXPECT_EQ(fVolumeA + c.fVolume, m_pA->m_EffectiveParams.fVolume);
    EXPECT_EQ(fPanA + c.fPanX, m_pA->m_BasePosParams.m_fPAN_X_2D);
    EXPECT_EQ(c.fCentre < 0 ? fCentreA : c.fCentre, m_pA->m_BasePosParams.m_fCenterPCT);
    EXPECT_TRUE(m_pB->m_bAreParametersValid);
    EXPECT_EQ(fVolumeB, m_pB->m_EffectiveParams.fVolume);
  }
  pSound->Release();
  StopBoth();
}

// A bus instance's audio objects carry the pipeline ID of the instance's behavioural context.
TEST_F(SoundVoices, BusObjectsCarryTheirInstancesPipelineID) {
  LoadBanks();
  StartBoth();
  std::vector<CZuMixBusCtx*> contexts;
  CZuLEngine::ForEachBusCtx(&contexts, [](CZuBehavioralCtx* p, void* v) {
    static_cast<std::vector<CZuMixBusCtx*>*>(v)->push_back(static_cast<CZuMixBusCtx*>(p));
  });
  ASSERT_FALSE(contexts.empty());
  for (CZuMixBusCtx* p : contexts) {
    ASSERT_NE(nullptr, p->m_pMixBus);
    EXPECT_NE(0u, p->m_PipelineID);
    EXPECT_EQ(p->m_PipelineID, p->m_pMixBus->PipelineID());
    CZuBusFX::Object* pObj = p->m_pMixBus->GetMixdownObject();
    ASSERT_NE(nullptr, pObj);
    EXPECT_EQ(p->m_PipelineID, pObj->pMetadata->instigatorID);
  }
  StopBoth();
}

}  // namespace
