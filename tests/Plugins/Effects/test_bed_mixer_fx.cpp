// The 3D audio bed mixer over a scripted 3D-audio mixer and an object context that plays the bus:
// its parameters, the capabilities it offers for each device and policy, the mix objects, system
// audio objects kept on the same output object across buffers and ended in the buffer their input
// leaves the list, the rebuild in one buffer on a parameter change, and what happens when memory or
// output objects cannot be had.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "SoundEngine/Plugins/Effects/Zu3DAudioBedMixer/Zu3DAudioBedMixerFX.h"
#include "SoundEngine/Plugins/Effects/Zu3DAudioBedMixer/Zu3DAudioBedMixerFXFactory.h"
#include "SoundEngine/Plugins/Effects/Zu3DAudioBedMixer/Zu3DAudioBedMixerFXParams.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "support/ZuTestPluginHost.h"
#include "support/ZuTestPluginParamWriter.h"

namespace {

using ZuTest::BedMixerBlock;
typedef Zu3DAudioBedMixerFXParams Params;

const ZuChannelConfig kStereo = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO);
const ZuChannelConfig kFiveOne = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_5POINT1);
const ZuChannelConfig kMono = ZU::ChannelConfig::Standard(ZU_SPEAKER_FRONT_CENTER);
const ZuChannelConfig kObjects = ZU::ChannelConfig::Make(0, ZU_ChannelConfigType_Objects, 0);
constexpr ZuUInt16 kFrames = 32;
// The inputs and mixes in these tests do not reach this value, so a sample the effect forgot to
// write shows up instead of passing as silence.
constexpr float kStale = 99.0f;  // what an output buffer holds before the effect writes it

ZuUInt32 Word(ZuChannelConfig in_cfg) { return ZU::ChannelConfig::Serialize(in_cfg); }

// Sorts the inputs by the script: keys named system go to the list while it has room, keys named
// passthrough to the passthrough mix when one is offered and given, everything else is added into
// the main mix, whose planes it writes over the longest input's valid frames only.
class ScriptedMixer : public ZU::IZuPluginService3DAudio::Mixer {
 public:
  // io_system.uNumObjects is the room on entry and the number taken on return. Inputs are tried in
  // order, so with six system keys and room for four the first four are listed and the last two
  // fall through to the main mix; without a main mix such an input is dropped.
  void TriageAndMix(ZuAudioBuffer* in_pMain, ZuAudioBuffer* in_pPassthrough, ZuAudioObjects& io_system,
                    const Zu3DAudioSinkCapabilities& in_caps, const ZuAudioObjects& in_inputs,
                    ZU::IZuMixerPluginContext*) override {
    ++uCalls;
    caps = in_caps;
    // Read before the count below replaces it.
    uRoom = io_system.uNumObjects;
    pMain = in_pMain;
    pPassthrough = in_pPassthrough;
    ZuUInt32 n = 0;
    for (ZuUInt32 i = 0; i < in_inputs.uNumObjects; ++i) {
      const ZuAudioObject& o = *in_inputs.ppObjects[i];
      const ZuAudioBuffer& b = *in_inputs.ppObjectBuffers[i];
      // The offered limit is checked as well as the room, so a list larger than the capabilities
      // allow is not filled beyond them.
      if (system.count(o.key) && n < io_system.uNumObjects && n < in_caps.uMaxSystemAudioObjects) {
        io_system.ppObjectBuffers[n] = in_inputs.ppObjectBuffers[i];
        io_system.ppObjects[n++] = in_inputs.ppObjects[i];
      } else if (passthrough.count(o.key) && in_caps.bPassthrough && in_pPassthrough) {
        Add(b, *in_pPassthrough);
      } else if (in_pMain) {
        Add(b, *in_pMain);
      }
    }
    io_system.uNumObjects = n;
  }
  void CollectGarbage() override { ++uCollections; }

  // Planes start out stale, so the frames that a longer input adds are cleared before anything is
  // summed. Inputs of 20, 32 and 10 frames clear 0 to 19, then 20 to 31, then nothing. Channels
  // are matched by number without any downmix: a mono input reaches channel 0 only.
  static void Add(const ZuAudioBuffer& in_b, ZuAudioBuffer& io_mix) {
    for (ZuUInt32 c = 0; c < io_mix.NumChannels(); ++c)
      for (ZuUInt32 i = io_mix.uValidFrames; i < in_b.uValidFrames; ++i) io_mix.GetChannel(c)[i] = 0.f;
    for (ZuUInt32 c = 0; c < io_mix.NumChannels() && c < in_b.NumChannels(); ++c)
      for (ZuUInt32 i = 0; i < in_b.uValidFrames; ++i) io_mix.GetChannel(c)[i] += in_b.GetChannel(c)[i];
    // Has to follow the clearing, which starts from the old count.
    io_mix.uValidFrames = std::max(io_mix.uValidFrames, in_b.uValidFrames);
  }

  std::set<ZuAudioObjectID> system, passthrough;
  ZuUInt32 uCalls = 0, uCollections = 0, uRoom = 0;
  Zu3DAudioSinkCapabilities caps = {};
  // Kept after the call so that a test can look into the mixes; the buffers belong to the context,
  // which deletes them once their output has ended.
  ZuAudioBuffer* pMain = nullptr;
  ZuAudioBuffer* pPassthrough = nullptr;
};

// Hands out the same mixer every time, so the script and the counters live on across a rebuild,
// and iLive alone tells whether creations and destructions balance.
class ScriptedService : public ZU::IZuPluginService3DAudio {
 public:
  Mixer* CreateMixer(ZuUInt32 in_uCapacity) override {
    // Logged before the failure check, so refused creations appear in the list too.
    capacities.push_back(in_uCapacity);
    if (bFail) return nullptr;
    ++iLive;
    return &mixer;
  }
  void DestroyMixer(Mixer* in_pMixer) override {
    EXPECT_EQ(&mixer, in_pMixer);
    --iLive;
  }
  ScriptedMixer mixer;
  std::vector<ZuUInt32> capacities;
  int iLive = 0;
  bool bFail = false;
};

class TestGlobal : public ZuTest::TestGlobalPluginContext {
 public:
  // Only the 3D-audio type is answered here; a null pService is how a test takes that service
  // away.
  ZU::IZuPluginService* GetPluginService(ZuUInt32 in_uType) const override {
    if (in_uType == PrivatePluginServiceType_3DAudio) return pService;
    return ZuTest::TestGlobalPluginContext::GetPluginService(in_uType);
  }
  ZU::IZuPluginService* pService = nullptr;
};

// One object of the bus: its buffer over its own planes and its record.
struct BusObject {
  // The extra float keeps the vector from being empty for a configuration without channels, so
  // data() still points at storage; stereo takes 2 * 32 + 1 = 65 floats.
  BusObject(ZuAudioObjectID in_key, ZuChannelConfig in_cfg, IZuPluginMemAlloc* in_pAlloc)
      : data((size_t)in_cfg.uNumChannels * kFrames + 1, kStale) {
    object.SetDefaults(in_key, in_pAlloc);
    buffer.AttachContiguousDeinterleavedData(data.data(), kFrames, 0, in_cfg);
  }
  std::vector<float> data;
  ZuAudioBuffer buffer;
  ZuAudioObject object;
};

// The effect's side of the bus: the device answers, the output objects it creates (unique keys from
// 1000, creation failing while a test says so) and the host's end of buffer.
class ObjectContext : public ZuTest::TestEffectContext {
 public:
  ZU::IZuGlobalPluginContext* GlobalContext() const override { return bNoGlobal ? nullptr : &global; }
  // Both answers are filled in whatever the result is, so an effect that ignores eSinkResult would
  // go on with plausible values.
  ZURESULT GetSinkChannelConfig(ZuChannelConfig& out_cfg, Zu3DAudioSinkCapabilities& out_caps) const override {
    out_cfg = sinkConfig;
    out_caps = sinkCaps;
    return eSinkResult;
  }
  // created records each request, granted or not, which lets tests count attempts as well as
  // configurations. Keys only count up, so an output made after another has ended can be told from
  // it.
  ZURESULT CreateOutputObjects(ZuChannelConfig in_cfg, ZuAudioObjects& io) override {
    created.push_back(in_cfg);
    if (iFailCreations != 0) {
      // Only a positive count runs down; -1 is left as it is and so fails for good.
      if (iFailCreations > 0) --iFailCreations;
      return ZU_Fail;
    }
    for (ZuUInt32 k = 0; k < io.uNumObjects; ++k) {
      // Each object has its own heap block, so the pointers handed to the effect hold while the
      // vector grows or other entries are erased.
      outputs.emplace_back(new BusObject(uNextKey++, in_cfg, &alloc));
      io.ppObjectBuffers[k] = &outputs.back()->buffer;
      io.ppObjects[k] = &outputs.back()->object;
    }
    return ZU_Success;
  }
  // Asked in two steps: a call with a count of 0 gets the number of outputs, a second one with
  // arrays of that size gets them filled. Entries past the existing outputs are left untouched.
  void GetOutputObjects(ZuAudioObjects& io) override {
    if (io.uNumObjects == 0) {
      io.uNumObjects = (ZuUInt32)outputs.size();
      return;
    }
    for (ZuUInt32 k = 0; k < io.uNumObjects && k < outputs.size(); ++k) {
      io.ppObjectBuffers[k] = &outputs[k]->buffer;
      io.ppObjects[k] = &outputs[k]->object;
    }
  }

  // A new buffer for every output, as the host hands them out, stale samples and nothing valid.
  void BeginBuffer() {
    // An output the effect does not touch keeps ZU_DataNeeded and 0 frames: Carrier passes it over
    // and EndBuffer keeps it, so a forgotten output stays visible in the list.
    for (auto& o : outputs) {
      std::fill(o->data.begin(), o->data.end(), kStale);
      o->buffer.uValidFrames = 0;
      o->buffer.eState = ZU_DataNeeded;
    }
  }
  // The host ends the outputs that report no more data without frames.
  void EndBuffer() {
    // Both conditions are needed: an output that says no more data but still brings frames stays
    // for another buffer.
    outputs.erase(std::remove_if(outputs.begin(), outputs.end(),
                                 [](const std::unique_ptr<BusObject>& o) {
                                   return o->buffer.eState == ZU_NoMoreData && o->buffer.uValidFrames == 0;
                                 }),
                  outputs.end());
  }
  BusObject* Find(ZuAudioObjectID in_key) {
    for (auto& o : outputs)
      if (o->object.key == in_key) return o.get();
    return nullptr;
  }

  ZuTest::CountingPluginAlloc alloc;  // the outputs' metadata arrays, so made before them
  mutable TestGlobal global;
  bool bNoGlobal = false;
  ZuChannelConfig sinkConfig = kStereo;
  Zu3DAudioSinkCapabilities sinkCaps = {};
  ZURESULT eSinkResult = ZU_Success;
  int iFailCreations = 0;  // that many creations fail; -1 every one
  std::vector<std::unique_ptr<BusObject>> outputs;
  std::vector<ZuChannelConfig> created;
  ZuAudioObjectID uNextKey = 1000;
};

// An input of the bus: every sample of plane c is in_f + c.
struct Input {
  // All 32 frames are filled even when fewer are valid, because Carrier compares whole planes.
  // Inputs of the same shape need different in_f values, or they could not be told apart in the
  // outputs.
  Input(ZuAudioObjectID in_key, ZuChannelConfig in_cfg, float in_f, IZuPluginMemAlloc* in_pAlloc,
        ZuUInt16 in_uValid = kFrames)
      : o(in_key, in_cfg, in_pAlloc) {
    for (ZuUInt32 c = 0; c < in_cfg.uNumChannels; ++c)
      for (ZuUInt32 i = 0; i < kFrames; ++i) o.buffer.GetChannel(c)[i] = in_f + (float)c;
    o.buffer.uValidFrames = in_uValid;
    o.buffer.eState = ZU_DataReady;
  }
  BusObject o;
};

class BedMixer : public ::testing::Test {
 protected:
  void SetUp() override { m_ctx.global.pService = &m_service; }
  // Runs even after a fatal assertion in the test, so Term has to cope with a half-made or already
  // ended effect.
  void TearDown() override {
    Term();
    EXPECT_EQ(0, m_alloc.m_iLive);
    EXPECT_EQ(0, m_service.iLive) << "every mixer destroyed";
  }
  // Goes through a fixed order: parameters, their block, the effect, Init, which may rewrite
  // m_format, then Reset. A failing step returns at once and leaves what was made in the members,
  // where Term finds it; calling Create again without Term would lose those pointers.
  ZURESULT Create(const BedMixerBlock& in_block) {
    m_pParams = CreateZu3DAudioBedMixerFXParams(&m_alloc);
    if (!m_pParams) return ZU_InsufficientMemory;
    const std::vector<uint8_t> b = in_block.Bytes();
    ZURESULT res = m_pParams->Init(&m_alloc, b.data(), (ZuUInt32)b.size());
    if (res != ZU_Success) return res;
    m_pFX = static_cast<Zu3DAudioBedMixerFX*>(CreateZu3DAudioBedMixerFX(&m_alloc));
    if (!m_pFX) return ZU_InsufficientMemory;
    m_format = ZuTest::EffectFormat(48000, kStereo);
    res = m_pFX->Init(&m_alloc, &m_ctx, m_pParams, m_format);
    if (res == ZU_Success) res = m_pFX->Reset();
    return res;
  }
  // The effect goes first because it was given m_pParams at Init. The null checks let this run
  // after a failed Create and a second time from TearDown. The outputs stay in the list; only
  // their objects are terminated.
  void Term() {
    if (m_pFX) m_pFX->Term(&m_alloc);
    if (m_pParams) m_pParams->Term(&m_alloc);
    m_pFX = nullptr;
    m_pParams = nullptr;
    for (auto& o : m_ctx.outputs) o->object.Term();
  }
  Input* AddInput(ZuAudioObjectID in_key, ZuChannelConfig in_cfg, float in_f, ZuUInt16 in_uValid = kFrames) {
    m_inputs.emplace_back(new Input(in_key, in_cfg, in_f, &m_ctx.alloc, in_uValid));
    return m_inputs.back().get();
  }
  void RemoveInput(ZuAudioObjectID in_key) {
    m_inputs.erase(std::remove_if(m_inputs.begin(), m_inputs.end(),
                                  [&](const std::unique_ptr<Input>& i) { return i->o.object.key == in_key; }),
                   m_inputs.end());
  }
  // One buffer as the bus runs it; answers the outputs the effect had when it was called, as keys.
  std::vector<ZuAudioObjectID> Run() {
    // The list passed as out holds the outputs that existed before the call. Those the effect
    // makes during Execute reach it through CreateOutputObjects and first stand in that list in
    // the next buffer.
    m_ctx.BeginBuffer();
    std::vector<ZuAudioBuffer*> inB, outB;
    std::vector<ZuAudioObject*> inO, outO;
    for (auto& i : m_inputs) {
      inB.push_back(&i->o.buffer);
      inO.push_back(&i->o.object);
    }
    std::vector<ZuAudioObjectID> before;
    for (auto& o : m_ctx.outputs) {
      outB.push_back(&o->buffer);
      outO.push_back(&o->object);
      before.push_back(o->object.key);
    }
    const ZuAudioObjects in = {(ZuUInt32)inB.size(), inB.data(), inO.data()};
    const ZuAudioObjects out = {(ZuUInt32)outB.size(), outB.data(), outO.data()};
    m_pFX->Execute(in, out);
    m_lastState.clear();
    // Taken before EndBuffer erases the ended outputs, since afterwards nothing would show how
    // they finished. Outputs made during Execute are included.
    for (auto& o : m_ctx.outputs) m_lastState.push_back({o->object.key, o->buffer.eState, o->buffer.uValidFrames});
    m_ctx.EndBuffer();
    return before;
  }
  // The output carrying the input of in_inputKey: its samples equal the input's.
  BusObject* Carrier(ZuAudioObjectID in_inputKey) {
    // Finds the output by its content, since nothing here records which output belongs to which
    // input. The two mixes are left out because a mix of a single input could hold the very same
    // samples. A null answer means the input is gone or no output carries it.
    const Input* pIn = nullptr;
    for (auto& i : m_inputs)
      if (i->o.object.key == in_inputKey) pIn = i.get();
    if (!pIn) return nullptr;
    for (auto& o : m_ctx.outputs)
      if (o->buffer.eState == ZU_DataReady && o->object.key != MainKey() && o->object.key != PassthroughKey() &&
          o->buffer.uValidFrames == pIn->o.buffer.uValidFrames &&
          o->buffer.NumChannels() == pIn->o.buffer.NumChannels() &&
          memcmp(o->data.data(), pIn->o.data.data(), sizeof(float) * o->buffer.NumChannels() * kFrames) == 0)
        return o.get();
    return nullptr;
  }
  // ~0 means no main mix; the context's keys start at 1000, so it matches no output. It also comes
  // back when the mixer's last buffer is no longer on the bus.
  ZuAudioObjectID MainKey() const { return m_service.mixer.pMain ? KeyOf(m_service.mixer.pMain) : ~0ull; }
  ZuAudioObjectID PassthroughKey() const {
    return m_service.mixer.pPassthrough ? KeyOf(m_service.mixer.pPassthrough) : ~0ull;
  }
  ZuAudioObjectID KeyOf(const ZuAudioBuffer* in_p) const {
    for (auto& o : m_ctx.outputs)
      if (&o->buffer == in_p) return o->object.key;
    return ~0ull;
  }
  struct State {
    ZuAudioObjectID key;
    ZURESULT eState;
    ZuUInt16 uValid;
  };
  const State* LastState(ZuAudioObjectID in_key) const {
    for (const State& s : m_lastState)
      if (s.key == in_key) return &s;
    return nullptr;
  }
  // An output missing from the last buffer counts as not ended, so a wrong key cannot pass.
  bool EndedLastBuffer(ZuAudioObjectID in_key) const {
    const State* s = LastState(in_key);
    return s && s->eState == ZU_NoMoreData && s->uValid == 0;
  }
  void SetFloat(ZuPluginParamID in_id, float in_f) { ASSERT_EQ(ZU_Success, m_pParams->SetParam(in_id, &in_f, 4)); }

  ZuTest::CountingPluginAlloc m_alloc;
  ScriptedService m_service;
  ObjectContext m_ctx;
  IZuPluginParam* m_pParams = nullptr;
  Zu3DAudioBedMixerFX* m_pFX = nullptr;
  ZuAudioFormat m_format{};
  // Declared after m_ctx and so destroyed before it: the inputs were given its allocator.
  std::vector<std::unique_ptr<Input>> m_inputs;
  std::vector<State> m_lastState;
};

// --- Parameters ------------------------------------------------------------------------------------

TEST(BedMixerParams, BlockDefaultsLiveChangesAndChangeBits) {
  ZuTest::CountingPluginAlloc alloc;
  Params* p = static_cast<Params*>(CreateZu3DAudioBedMixerFXParams(&alloc));
  ASSERT_NE(nullptr, p);
  ASSERT_EQ(ZU_Success, p->Init(&alloc, nullptr, 0));
  EXPECT_EQ(0u, Word(p->RTPC.cfgMainMix)) << "no channels: the device's";
  EXPECT_EQ(Params::POL_SAME_AS_AUDIO_DEVICE, p->RTPC.uPassthroughPolicy);
  EXPECT_EQ(Params::POL_SAME_AS_AUDIO_DEVICE, p->RTPC.uSystemObjectPolicy);
  EXPECT_EQ(20u, p->RTPC.uSystemAudioObjectLimit);
  // Every bit starts set, so the first look at the parameters takes them all as new.
  for (ZuUInt32 id = 0; id < 4; ++id) EXPECT_TRUE(p->m_paramChangeHandler.HasChanged(id));

  BedMixerBlock b;
  b.uMainMixConfig = Word(kFiveOne);
  b.uPassthroughPolicy = 1;
  b.uSystemObjectPolicy = 2;
  b.uSystemAudioObjectLimit = 7;
  const std::vector<uint8_t> bytes = b.Bytes();
  // One 4-byte channel word and three 2-byte words.
  ASSERT_EQ(10u, bytes.size());
  ASSERT_EQ(ZU_Success, p->Init(&alloc, bytes.data(), 10));
  EXPECT_EQ(Word(kFiveOne), Word(p->RTPC.cfgMainMix));
  EXPECT_EQ(1u, p->RTPC.uPassthroughPolicy);
  EXPECT_EQ(2u, p->RTPC.uSystemObjectPolicy);
  EXPECT_EQ(7u, p->RTPC.uSystemAudioObjectLimit);
  // Every cut of the block is refused and keeps every value.
  for (size_t cut = 1; cut <= bytes.size(); ++cut) {
    // At cut = 10 the block is empty: Init takes an empty block as a request for defaults,
    // SetParamsBlock refuses it.
    const std::vector<uint8_t> shorter = b.Bytes(cut);
    EXPECT_EQ(ZU_InvalidParameter, p->SetParamsBlock(shorter.data(), (ZuUInt32)shorter.size())) << cut;
    EXPECT_EQ(7u, p->RTPC.uSystemAudioObjectLimit);
    EXPECT_EQ(Word(kFiveOne), Word(p->RTPC.cfgMainMix));
  }
  // A policy word past the last reads as "never".
  BedMixerBlock odd = b;
  odd.uPassthroughPolicy = 0xFFFF;
  const std::vector<uint8_t> oddBytes = odd.Bytes();
  ASSERT_EQ(ZU_Success, p->SetParamsBlock(oddBytes.data(), 10));
  EXPECT_EQ(Params::POL_NEVER, p->RTPC.uPassthroughPolicy);

  // The channel word is taken bit for bit, even where its bits read as a float; the others are
  // floats truncated and saturated.
  p->m_paramChangeHandler.ResetAllParamChanged();
  // 0x3F800000 is the bit pattern of 1.0f; converted as a float it would be stored as 1 and the
  // comparison would fail.
  const ZuUInt32 kWords[] = {Word(kStereo), 0x3F800000u, 0xFFFFFFFFu, 0u};
  for (ZuUInt32 w : kWords) {
    ASSERT_EQ(ZU_Success, p->SetParam(0, &w, 4));
    EXPECT_EQ(w, Word(p->RTPC.cfgMainMix));
  }
  EXPECT_TRUE(p->m_paramChangeHandler.HasChanged(0));
  EXPECT_FALSE(p->m_paramChangeHandler.HasChanged(1));
  struct Live {
    ZuPluginParamID id;
    float f;
    ZuUInt32 want;
  };
  // Fractions are cut off (1.9 gives 1), negative values and NaN give 0, and the top is held at 2
  // for a policy and 65535 for the limit, so 7.5 gives 2 and 1e9 gives 65535.
  const Live kLive[] = {{1, 1.0f, 1},   {1, 1.9f, 1},     {1, NAN, 0},        {1, -4.0f, 0}, {1, 7.5f, 2},
                        {2, 2.0f, 2},   {2, INFINITY, 2}, {3, 4.0f, 4},       {3, 0.5f, 0},  {3, 1e9f, 65535},
                        {3, NAN, 0},    {3, -1.0f, 0},    {3, 65535.0f, 65535}};
  for (const Live& l : kLive) {
    p->m_paramChangeHandler.ResetAllParamChanged();
    ASSERT_EQ(ZU_Success, p->SetParam(l.id, &l.f, 4));
    const ZuUInt32 got = l.id == 1 ? p->RTPC.uPassthroughPolicy
                                   : l.id == 2 ? p->RTPC.uSystemObjectPolicy : p->RTPC.uSystemAudioObjectLimit;
    EXPECT_EQ(l.want, got) << l.id << " " << l.f;
    // Exactly one bit may be set, the one of the parameter just written.
    for (ZuUInt32 id = 0; id < 4; ++id) EXPECT_EQ(id == (ZuUInt32)l.id, p->m_paramChangeHandler.HasChanged(id));
  }
  // Unknown IDs, short values and null change nothing.
  p->m_paramChangeHandler.ResetAllParamChanged();
  // Taken as a whole so that the comparison below also catches a neighbouring field changed by a
  // refused call.
  const Zu3DAudioBedMixerRTPCParams before = p->RTPC;
  const float one = 1.0f;
  for (ZuPluginParamID id : {(ZuPluginParamID)4, (ZuPluginParamID)999, (ZuPluginParamID)-1})
    EXPECT_EQ(ZU_InvalidParameter, p->SetParam(id, &one, 4)) << id;
  for (ZuPluginParamID id = 0; id < 4; ++id) {
    EXPECT_EQ(ZU_InvalidParameter, p->SetParam(id, nullptr, 4));
    for (ZuUInt32 size = 0; size < 4; ++size) EXPECT_EQ(ZU_InvalidParameter, p->SetParam(id, &one, size));
  }
  EXPECT_EQ(0, memcmp(&before, &p->RTPC, sizeof(before)));
  EXPECT_FALSE(p->m_paramChangeHandler.HasAnyChanged());

  Params* clone = static_cast<Params*>(p->Clone(&alloc));
  ASSERT_NE(nullptr, clone);
  EXPECT_EQ(0, memcmp(&p->RTPC, &clone->RTPC, sizeof(before)));
  // The source's bits were cleared above, so the clone does not copy them: it marks everything as
  // changed for whoever reads it first.
  for (ZuUInt32 id = 0; id < 4; ++id) EXPECT_TRUE(clone->m_paramChangeHandler.HasChanged(id));
  clone->Term(&alloc);
  // m_uFailAt is compared with a running count of calls, so the next allocation is number m_uCalls
  // + 1.
  alloc.m_uFailAt = alloc.m_uCalls + 1;
  EXPECT_EQ(nullptr, p->Clone(&alloc));
  p->Term(&alloc);
  EXPECT_EQ(0, alloc.m_iLive);
}

TEST(BedMixerRecord, RecordAndInformation) {
  ASSERT_NE(nullptr, Zu3DAudioBedMixerFX_linkonceonly);
  // The lookup by type and ID has to end at this very record, not at an equal one.
  EXPECT_EQ(Zu3DAudioBedMixerFX_linkonceonly, ZuTest::FindBuiltInPlugin(ZuPluginTypeEffect, 190));
  EXPECT_EQ(0u, Zu3DAudioBedMixerFX_linkonceonly->m_ulCompanyID);
  EXPECT_EQ(nullptr, (void*)Zu3DAudioBedMixerFX_linkonceonly->m_pRegisterCallback);
  ZuTest::CountingPluginAlloc alloc;
  IZuPlugin* p = CreateZu3DAudioBedMixerFX(&alloc);
  ASSERT_NE(nullptr, p);
  ZuPluginInfo info;
  ASSERT_EQ(ZU_Success, p->GetPluginInfo(info));
  EXPECT_EQ(ZuPluginTypeEffect, info.eType);
  EXPECT_EQ(517889u, info.uBuildVersion);
  EXPECT_FALSE(info.bIsInPlace);
  EXPECT_TRUE(info.bCanProcessObjects);
  EXPECT_TRUE(info.bCanRunOnObjectConfig);
  EXPECT_FALSE(info.bCanChangeRate || info.bIsDeviceEffect || info.bUsesGainAttribute);
  p->Term(&alloc);
  alloc.m_uFailAt = alloc.m_uCalls + 1;
  EXPECT_EQ(nullptr, CreateZu3DAudioBedMixerFX(&alloc));
  EXPECT_EQ(0, alloc.m_iLive);
}

// --- Init and the capabilities ---------------------------------------------------------------------

TEST_F(BedMixer, InitFailsWithoutGlobalContextServiceOrDevice) {
  struct Case {
    const char* name;
    bool bNoGlobal, bNoService;
    ZURESULT eSink;
  };
  // Each row breaks one thing and leaves the rest working. The last shows that the device's own
  // code is not passed on: ZU_NotCompatible becomes ZU_Fail.
  const Case kCases[] = {{"no global context", true, false, ZU_Success},
                         {"no 3D-audio service", false, true, ZU_Success},
                         {"device unknown", false, false, ZU_Fail},
                         {"device answers another code", false, false, ZU_NotCompatible}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    m_ctx.bNoGlobal = c.bNoGlobal;
    m_ctx.global.pService = c.bNoService ? nullptr : &m_service;
    m_ctx.eSinkResult = c.eSink;
    EXPECT_EQ(ZU_Fail, Create(BedMixerBlock()));
    // Create overwrites both pointers, so each failed attempt is released before the next.
    Term();
  }
  m_ctx.bNoGlobal = false;
  m_ctx.global.pService = &m_service;
  m_ctx.eSinkResult = ZU_Success;
  ASSERT_EQ(ZU_Success, Create(BedMixerBlock()));
  // Init replaced the stereo format passed in by Create: the output is a set of objects, not a
  // channel bed.
  EXPECT_EQ(Word(kObjects), Word(m_format.channelConfig)) << "objects: 0 channels, type 3, mask 0";
  EXPECT_TRUE(m_pFX->Capabilities().bMultiChannelObjects);
}

TEST_F(BedMixer, CapabilitiesFollowPoliciesAndDevice) {
  Zu3DAudioSinkCapabilities objectDevice = {};
  objectDevice.channelConfig = kFiveOne;
  // Neither 12 nor 9 is expected as a count below: a device that takes objects only switches them
  // on, and the count comes from the limit parameter, 20 in the default block.
  objectDevice.uMaxSystemAudioObjects = 12;
  objectDevice.uAvailableSystemAudioObjects = 9;
  objectDevice.bPassthrough = true;
  const ZuUInt32 kUseDevice = Word(ZU::ChannelConfig::Make(0, ZU_ChannelConfigType_DeviceMain, 0));
  // The mask 0x60F has six bits set while the count says 2, so the word contradicts itself and the
  // device's configuration is used.
  const ZuUInt32 kBadStandard = Word(ZU::ChannelConfig::Make(2, ZU_ChannelConfigType_Standard, 0x60F));
  struct Case {
    const char* name;
    ZuChannelConfig sinkConfig;
    bool bObjectDevice;
    BedMixerBlock block;
    ZuUInt32 wantConfig;
    bool bPassthrough;
    ZuUInt32 uCount;
  };
  // The four numbers of a block are the main-mix word, the passthrough policy, the system-object
  // policy and the limit. Policy 0 follows the device, 1 is always and 2 is never. A device that
  // reports objects as its configuration gives the main mix the one in its capabilities instead,
  // hence 5.1 in the second row.
  const Case kCases[] = {
      {"defaults, plain device", kStereo, false, {0, 0, 0, 20}, Word(kStereo), false, 0},
      {"defaults, object device", kObjects, true, {0, 0, 0, 20}, Word(kFiveOne), true, 20},
      {"passthrough always on a plain device", kStereo, false, {0, 1, 0, 20}, Word(kStereo), true, 0},
      {"passthrough never on a device with it", kObjects, true, {0, 2, 0, 20}, Word(kFiveOne), false, 20},
      {"system objects always, limit 4", kStereo, false, {0, 0, 1, 4}, Word(kStereo), false, 4},
      {"system objects always, limit 0", kStereo, false, {0, 0, 1, 0}, Word(kStereo), false, 0},
      {"system objects never", kObjects, true, {0, 0, 2, 20}, Word(kFiveOne), true, 0},
      {"5.1 on a stereo device", kStereo, false, {Word(kFiveOne), 0, 0, 20}, Word(kFiveOne), false, 0},
      {"mono on an object device", kObjects, true, {Word(kMono), 0, 0, 3}, Word(kMono), true, 3},
      {"an objects word is kept", kStereo, false, {Word(kObjects), 0, 0, 20}, Word(kObjects), false, 0},
      {"the device's own main", kFiveOne, false, {kUseDevice, 0, 0, 20}, Word(kFiveOne), false, 0},
      {"an unknown type", kStereo, false, {0x00000702u, 0, 0, 20}, Word(kStereo), false, 0},
      {"anonymous without channels", kStereo, false, {0x00000000u, 0, 0, 20}, Word(kStereo), false, 0},
      {"all bits set", kFiveOne, false, {0xFFFFFFFFu, 0, 0, 20}, Word(kFiveOne), false, 0},
      {"standard, count not its speakers", kStereo, false, {kBadStandard, 0, 0, 20}, Word(kStereo), false, 0},
      {"anonymous 3", kStereo, false, {0x00000003u, 0, 0, 20}, 0x00000003u, false, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    m_ctx.sinkConfig = c.sinkConfig;
    m_ctx.sinkCaps = c.bObjectDevice ? objectDevice : Zu3DAudioSinkCapabilities();
    // The service logs across cases; only this one's creation may be in the list.
    m_service.capacities.clear();
    ASSERT_EQ(ZU_Success, Create(c.block));
    const Zu3DAudioSinkCapabilities& caps = m_pFX->Capabilities();
    EXPECT_EQ(c.wantConfig, Word(caps.channelConfig));
    EXPECT_EQ(c.bPassthrough, caps.bPassthrough);
    EXPECT_EQ(c.uCount, caps.uMaxSystemAudioObjects);
    EXPECT_EQ(c.uCount, caps.uAvailableSystemAudioObjects);
    EXPECT_TRUE(caps.bMultiChannelObjects);
    EXPECT_EQ(std::vector<ZuUInt32>{c.uCount}, m_service.capacities) << "one mixer, the system-object capacity";
    EXPECT_FALSE(static_cast<Params*>(m_pParams)->m_paramChangeHandler.HasAnyChanged()) << "cleared by Reset";
    Term();
  }
}

// --- Buffers ---------------------------------------------------------------------------------------

TEST_F(BedMixer, DefaultsOnAPlainDeviceMixEveryInputIntoOneMainMix) {
  m_ctx.sinkConfig = kFiveOne;
  ASSERT_EQ(ZU_Success, Create(BedMixerBlock()));
  m_service.mixer.system = {1, 2};  // the device takes none, so the list has no room
  // The order 20, 32, 10 frames has a later input lengthen the mix and another stop short of it.
  AddInput(1, kMono, 0.25f, 20);
  AddInput(2, kStereo, 0.5f);
  AddInput(3, kMono, 1.0f, 10);
  for (int buffer = 0; buffer < 3; ++buffer) {
    SCOPED_TRACE(buffer);
    Run();
    ASSERT_EQ(1u, m_ctx.outputs.size()) << "the main mix only";
    EXPECT_EQ(0u, m_service.mixer.uRoom);
    EXPECT_EQ(nullptr, m_service.mixer.pPassthrough);
    BusObject& main = *m_ctx.outputs[0];
    EXPECT_EQ(&main.buffer, m_service.mixer.pMain);
    EXPECT_EQ(Word(kFiveOne), Word(main.buffer.channelConfig));
    EXPECT_EQ(ZU_DataReady, main.buffer.eState);
    EXPECT_EQ(kFrames, main.buffer.uValidFrames);
    // Channel 0 holds all three, channel 1 the stereo input's second plane.
    for (ZuUInt32 i = 0; i < kFrames; ++i) {
      // Frame 5 adds all three to 1.75, frame 15 the first two to 0.75, and frame 25 has only the
      // stereo input's 0.5.
      const float want0 = 0.5f + (i < 20 ? 0.25f : 0.f) + (i < 10 ? 1.f : 0.f);
      EXPECT_FLOAT_EQ(want0, main.buffer.GetChannel(0)[i]) << i;
      EXPECT_FLOAT_EQ(1.5f, main.buffer.GetChannel(1)[i]) << i;
      for (ZuUInt32 c = 2; c < 6; ++c) EXPECT_EQ(0.f, main.buffer.GetChannel(c)[i]) << c << " " << i;
    }
    EXPECT_EQ(buffer + 1u, m_service.mixer.uCollections) << "garbage collected once per buffer";
  }
  EXPECT_EQ(1u, m_ctx.created.size()) << "the main mix is kept across buffers";
}

TEST_F(BedMixer, PassthroughAlwaysMakesAStereoObjectWithTheMainMix) {
  BedMixerBlock b;
  b.uPassthroughPolicy = 1;
  ASSERT_EQ(ZU_Success, Create(b));
  m_service.mixer.passthrough = {5};
  AddInput(5, kStereo, 0.5f, 12);
  AddInput(6, kStereo, 0.25f);
  Run();
  ASSERT_EQ(2u, m_ctx.created.size());
  EXPECT_EQ(Word(kStereo), Word(m_ctx.created[0]));
  EXPECT_EQ(0x3102u, Word(m_ctx.created[1]));
  ASSERT_NE(nullptr, m_service.mixer.pPassthrough);
  const ZuAudioBuffer& pass = *m_service.mixer.pPassthrough;
  EXPECT_EQ(ZU_DataReady, pass.eState);
  // The mixer reports 12 frames only, so the effect has to see that the rest holds 0 instead of
  // stale values and report a full buffer.
  EXPECT_EQ(kFrames, pass.uValidFrames);
  for (ZuUInt32 i = 0; i < kFrames; ++i) EXPECT_EQ(i < 12 ? 0.5f : 0.f, pass.GetChannel(0)[i]) << i;
  EXPECT_EQ(0.25f, m_service.mixer.pMain->GetChannel(0)[0]);
  Run();
  EXPECT_EQ(2u, m_ctx.created.size()) << "both mixes kept";
  EXPECT_EQ(2u, m_ctx.outputs.size());
}

TEST_F(BedMixer, SystemObjectsAreCarriedOnTheSameOutputsAndEndWhenTheirInputLeaves) {
  BedMixerBlock b;
  b.uSystemObjectPolicy = 1;
  b.uSystemAudioObjectLimit = 4;
  ASSERT_EQ(ZU_Success, Create(b));
  m_service.mixer.system = {1, 2, 3, 4, 5, 6};
  Input* in1 = AddInput(1, kMono, 0.1f);
  AddInput(2, kStereo, 0.2f, 17);
  AddInput(3, kMono, 0.3f);
  AddInput(4, kMono, 0.4f);
  AddInput(5, kMono, 0.5f);
  AddInput(6, kMono, 0.6f);
  ZuAudioObject& meta = in1->o.object;
  meta.positioning.threeD.spread = 0.25f;
  meta.positioning.behavioral.panLR = -0.5f;
  meta.cumulativeGain = ZuRamp(0.5f, 0.75f);
  meta.priority = 80;
  meta.instigatorID = 4242;
  // Static, as the outputs' records still hold the borrowed pointer after this test body ends.
  static const char kName[] = "footsteps";
  meta.objectName.SetBorrowed(kName);
  // Only the address is compared; this test does not call through it.
  IZuPluginParam* pMarker = reinterpret_cast<IZuPluginParam*>(&meta);
  ASSERT_NE(nullptr, meta.arCustomMetadata.AddLast({77, 3, pMarker}));

  Run();
  EXPECT_EQ(4u, m_service.mixer.uRoom) << "six inputs, room for four";
  ASSERT_EQ(5u, m_ctx.outputs.size()) << "the main mix and four system objects";
  std::vector<ZuAudioObjectID> carriers;
  for (ZuAudioObjectID k : {1, 2, 3, 4}) {
    BusObject* c = Carrier(k);
    ASSERT_NE(nullptr, c) << k;
    // Keys are kept rather than pointers, since the host deletes an ended output.
    carriers.push_back(c->object.key);
  }
  EXPECT_EQ(ZU_DataReady, Carrier(2)->buffer.eState);
  EXPECT_EQ(17u, Carrier(2)->buffer.uValidFrames) << "valid frames as the input's";
  EXPECT_EQ(Word(kStereo), Word(Carrier(2)->buffer.channelConfig)) << "made in the input's configuration";
  const ZuAudioObject& copy = Carrier(1)->object;
  EXPECT_EQ(0.25f, copy.positioning.threeD.spread);
  EXPECT_EQ(-0.5f, copy.positioning.behavioral.panLR);
  EXPECT_EQ(0.5f, copy.cumulativeGain.fPrev);
  EXPECT_EQ(0.75f, copy.cumulativeGain.fNext);
  EXPECT_EQ(80, copy.priority);
  EXPECT_EQ(4242u, copy.instigatorID);
  EXPECT_EQ(kName, copy.objectName.Get()) << "the name is shared, not copied";
  EXPECT_FALSE(copy.objectName.IsOwned());
  ASSERT_EQ(1u, copy.arCustomMetadata.Length());
  EXPECT_EQ(77u, copy.arCustomMetadata[0].pluginID);
  EXPECT_EQ(3u, copy.arCustomMetadata[0].contextID);
  EXPECT_EQ(pMarker, copy.arCustomMetadata[0].pParam);
  const ZuAudioObjectID main = MainKey();

  // The same inputs, new samples: the same outputs carry them, nothing is created.
  for (auto& i : m_inputs) i->o.buffer.GetChannel(0)[0] += 1.0f;
  const size_t createdBefore = m_ctx.created.size();
  Run();
  EXPECT_EQ(createdBefore, m_ctx.created.size());
  EXPECT_EQ(main, MainKey());
  for (size_t n = 0; n < 4; ++n) {
    BusObject* c = Carrier((ZuAudioObjectID)n + 1);
    ASSERT_NE(nullptr, c) << n;
    EXPECT_EQ(carriers[n], c->object.key) << "matched to its input across buffers";
  }

  // Input 2 leaves the list (the mixer takes it into the main mix): its output ends in this very
  // buffer; input 5 gets the free room and a new output; the others stay where they were.
  m_service.mixer.system.erase(2);
  // The four places now go to inputs 1, 3, 4 and 5 in list order, and 6 again finds none.
  Run();
  EXPECT_TRUE(EndedLastBuffer(carriers[1])) << "0 frames, no more data";
  EXPECT_EQ(nullptr, m_ctx.Find(carriers[1])) << "and the host let it go";
  for (size_t n : {0, 2, 3}) EXPECT_EQ(carriers[n], Carrier((ZuAudioObjectID)n + 1)->object.key);
  ASSERT_NE(nullptr, Carrier(5));
  EXPECT_EQ(std::count(carriers.begin(), carriers.end(), Carrier(5)->object.key), 0);
  // Frame 1 is read because frame 0 of every input was raised by 1 above.
  EXPECT_FLOAT_EQ(0.2f + 0.6f, m_service.mixer.pMain->GetChannel(0)[1]) << "2 and 6 in the main mix";

  // An input that leaves the bus altogether: the same.
  const ZuAudioObjectID three = Carrier(3)->object.key;
  RemoveInput(3);
  // The place of input 3 goes to input 6, so four system objects are still carried.
  Run();
  EXPECT_TRUE(EndedLastBuffer(three));
  EXPECT_EQ(nullptr, m_ctx.Find(three));
  // Input 2 comes back to the list: a new output, never its old one.
  m_service.mixer.system.insert(2);
  // Inputs 1, 2, 4 and 5 now fill the list, and 6 drops back to the main mix; the total stays at
  // one mix and four objects.
  Run();
  ASSERT_NE(nullptr, Carrier(2));
  EXPECT_NE(carriers[1], Carrier(2)->object.key);
  EXPECT_EQ(5u, m_ctx.outputs.size());
}

TEST_F(BedMixer, AParameterChangeEndsEverythingAndRebuildsInTheSameBuffer) {
  BedMixerBlock b;
  b.uSystemObjectPolicy = 1;
  b.uSystemAudioObjectLimit = 4;
  b.uPassthroughPolicy = 1;
  ASSERT_EQ(ZU_Success, Create(b));
  m_service.mixer.system = {1, 2, 3};
  AddInput(1, kMono, 0.1f);
  AddInput(2, kMono, 0.2f);
  AddInput(3, kMono, 0.3f);
  Run();
  Run();
  ASSERT_EQ(5u, m_ctx.outputs.size());
  std::set<ZuAudioObjectID> old;
  for (auto& o : m_ctx.outputs) old.insert(o->object.key);

  SetFloat(ZU3DAUDIOBEDMIXERPARAMID_SYSTEMAUDIOOBJECTLIMIT, 2.0f);
  Run();
  // The ended outputs and their replacements are on the bus together during this buffer; the keys
  // tell them apart.
  for (ZuAudioObjectID k : old) EXPECT_TRUE(EndedLastBuffer(k)) << k;
  EXPECT_EQ((std::vector<ZuUInt32>{4, 2}), m_service.capacities) << "a new mixer of the new capacity";
  EXPECT_EQ(2u, m_service.mixer.uRoom);
  ASSERT_EQ(4u, m_ctx.outputs.size()) << "new mixes and two system objects, in the same buffer";
  for (auto& o : m_ctx.outputs) EXPECT_EQ(0u, old.count(o->object.key)) << "nothing old carries on";
  EXPECT_NE(nullptr, Carrier(1));
  EXPECT_NE(nullptr, Carrier(2));
  // Input 3 is beyond the new limit of 2 and goes into the main mix.
  EXPECT_EQ(nullptr, Carrier(3));
  EXPECT_EQ(kFrames, m_service.mixer.pMain->uValidFrames);

  // The main-mix word too; it applies from that buffer.
  const ZuUInt32 w = Word(kFiveOne);
  ASSERT_EQ(ZU_Success, m_pParams->SetParam(0, &w, 4));
  Run();
  EXPECT_EQ(Word(kFiveOne), Word(m_service.mixer.pMain->channelConfig));
  // Two mixes and two objects again, so the outputs from before this change are gone from the bus.
  EXPECT_EQ(4u, m_ctx.outputs.size());
}

TEST_F(BedMixer, AnEmptyInputEndsEverythingUntilInputsReturn) {
  BedMixerBlock b;
  b.uSystemObjectPolicy = 1;
  b.uPassthroughPolicy = 1;
  b.uSystemAudioObjectLimit = 3;
  ASSERT_EQ(ZU_Success, Create(b));
  m_service.mixer.system = {1, 2};
  AddInput(1, kMono, 0.1f);
  AddInput(2, kMono, 0.2f);
  AddInput(4, kMono, 0.4f);
  Run();
  ASSERT_EQ(4u, m_ctx.outputs.size());
  std::vector<ZuAudioObjectID> old;
  for (auto& o : m_ctx.outputs) old.push_back(o->object.key);
  m_inputs.clear();
  const ZuUInt32 calls = m_service.mixer.uCalls;
  Run();
  for (ZuAudioObjectID k : old) EXPECT_TRUE(EndedLastBuffer(k));
  EXPECT_TRUE(m_ctx.outputs.empty());
  EXPECT_EQ(calls, m_service.mixer.uCalls) << "nothing to mix";
  // One collection for each of the two buffers, though only the first was mixed.
  EXPECT_EQ(2u, m_service.mixer.uCollections) << "garbage still collected";
  Run();
  // Still the four requests of the first buffer: without inputs not even a main mix is made.
  EXPECT_TRUE(m_ctx.created.size() == 4 && m_ctx.outputs.empty());
  // Every map entry went back: the whole capacity is carried again.
  m_service.mixer.system = {1, 2, 3};
  AddInput(1, kMono, 0.1f);
  AddInput(2, kMono, 0.2f);
  AddInput(3, kMono, 0.3f);
  Run();
  EXPECT_EQ(5u, m_ctx.outputs.size()) << "new mixes and the three system objects";
  for (ZuAudioObjectID k : {1, 2, 3}) EXPECT_NE(nullptr, Carrier(k)) << k;
}

TEST_F(BedMixer, OutputsThatCannotBeMadeAreSkippedAndTriedAgain) {
  BedMixerBlock b;
  b.uSystemObjectPolicy = 1;
  ASSERT_EQ(ZU_Success, Create(b));
  m_service.mixer.system = {1, 2};
  AddInput(1, kMono, 0.1f);
  AddInput(2, kMono, 0.2f);
  AddInput(3, kMono, 0.3f);
  m_ctx.iFailCreations = 2;  // the main mix and the first system object
  Run();
  EXPECT_EQ(nullptr, m_service.mixer.pMain) << "the mixer is told there is no main mix";
  ASSERT_EQ(1u, m_ctx.outputs.size());
  EXPECT_EQ(nullptr, Carrier(1)) << "not carried in this buffer";
  EXPECT_NE(nullptr, Carrier(2));
  Run();
  EXPECT_NE(nullptr, m_service.mixer.pMain);
  // Input 3 was lost in the first buffer, as the mixer had nowhere to add it; now it stands alone
  // in the main mix.
  EXPECT_EQ(0.3f, m_service.mixer.pMain->GetChannel(0)[0]);
  EXPECT_NE(nullptr, Carrier(1));
  EXPECT_EQ(3u, m_ctx.outputs.size());
}

// A host reset forgets every output; those it leaves on the bus are ended rather than left to play
// stale buffers for ever. With no system objects the map has one bucket to look them up in.
TEST_F(BedMixer, OutputsLeftByAHostResetAreEnded) {
  for (ZuUInt16 limit : {(ZuUInt16)3, (ZuUInt16)0}) {
    SCOPED_TRACE(limit);
    BedMixerBlock b;
    b.uSystemObjectPolicy = 1;
    b.uSystemAudioObjectLimit = limit;
    ASSERT_EQ(ZU_Success, Create(b));
    m_service.mixer.system = {1};
    AddInput(1, kMono, 0.1f);
    AddInput(2, kMono, 0.2f);
    Run();
    std::vector<ZuAudioObjectID> old;
    for (auto& o : m_ctx.outputs) old.push_back(o->object.key);
    // With the limit at 0, input 1 finds no room and goes into the main mix with input 2, leaving
    // a single output.
    ASSERT_EQ(limit ? 2u : 1u, old.size());
    ASSERT_EQ(ZU_Success, m_pFX->Reset());
    // The effect has dropped its records here, but the old outputs still arrive in the list passed
    // to Execute, and it has to end them as ones it no longer knows.
    Run();
    for (ZuAudioObjectID k : old) EXPECT_TRUE(EndedLastBuffer(k)) << k;
    EXPECT_EQ(old.size(), m_ctx.outputs.size()) << "made afresh";
    // Term comes before the lists are emptied, because it also terminates the objects of the
    // outputs still in m_ctx.
    Term();
    m_inputs.clear();
    m_ctx.outputs.clear();
  }
}

TEST_F(BedMixer, AllocationFailuresAtResetAndAtARebuild) {
  BedMixerBlock b;
  b.uSystemObjectPolicy = 1;
  b.uSystemAudioObjectLimit = 5;
  bool bReached = false;
  for (unsigned failAt = 1; failAt < 20 && !bReached; ++failAt) {
    SCOPED_TRACE(failAt);
    m_alloc.m_uFailAt = 0;
    m_alloc.m_uCalls = 0;
    m_alloc.m_uFailAt = failAt;
    const ZURESULT res = Create(b);
    // Fewer calls than failAt means the chosen failure was never reached, so every earlier
    // allocation has had its turn and the loop can stop.
    if (m_alloc.m_uCalls < failAt) {
      EXPECT_EQ(ZU_Success, res);
      bReached = true;
    } else {
      // Either code will do; what matters is that the failure is reported and that nothing stays
      // allocated.
      EXPECT_TRUE(res == ZU_InsufficientMemory || res == ZU_Fail) << res;
    }
    m_alloc.m_uFailAt = 0;
    Term();
    EXPECT_EQ(0, m_alloc.m_iLive);
    EXPECT_EQ(0, m_service.iLive);
  }
  EXPECT_TRUE(bReached);
  m_service.bFail = true;
  EXPECT_EQ(ZU_InsufficientMemory, Create(b)) << "no mixer";
  Term();
  m_service.bFail = false;

  // A rebuild that cannot be made ends every output, mixes nothing, and is tried at the next buffer.
  ASSERT_EQ(ZU_Success, Create(b));
  m_service.mixer.system = {1};
  AddInput(1, kMono, 0.1f);
  AddInput(2, kMono, 0.2f);
  Run();
  ASSERT_EQ(2u, m_ctx.outputs.size());
  SetFloat(ZU3DAUDIOBEDMIXERPARAMID_SYSTEMAUDIOOBJECTLIMIT, 3.0f);
  m_service.bFail = true;
  const ZuUInt32 calls = m_service.mixer.uCalls;
  Run();
  EXPECT_TRUE(m_ctx.outputs.empty());
  EXPECT_EQ(calls, m_service.mixer.uCalls);
  Run();
  EXPECT_TRUE(m_ctx.outputs.empty());
  m_service.bFail = false;
  // No parameter is set again before this buffer, so the change must still be pending after two
  // failed attempts.
  Run();
  EXPECT_EQ(2u, m_ctx.outputs.size());
  EXPECT_NE(nullptr, Carrier(1));
  EXPECT_EQ(3u, m_service.mixer.caps.uMaxSystemAudioObjects);
}

}  // namespace

namespace {

// With FENVO_FUZZ_SEED_DIR set, writes seeds of fuzz_plugin_params for the bed mixer (entry 22 of its
// table; bit 2 of the high nibble picks an object device): a block from the writer,
// then live changes of a 2-byte ID and a 4-byte value.
TEST(BedMixerSeeds, WritesFuzzSeedsWhenAsked) {
  const char* dir = getenv("FENVO_FUZZ_SEED_DIR");
  if (!dir) GTEST_SKIP() << "no seed folder asked for";
  BedMixerBlock always, device;
  always.uMainMixConfig = Word(kFiveOne);
  always.uPassthroughPolicy = 1;
  always.uSystemObjectPolicy = 1;
  always.uSystemAudioObjectLimit = 3;
  int n = 0;
  for (const BedMixerBlock& b : {always, device}) {
    // 4 is bit 2 alone, the object device. Two blocks times three layouts make six files, numbered
    // 0 to 5.
    for (uint8_t layout : {0, 1, 4}) {
      ZuTest::ByteWriter w;
      const std::vector<uint8_t> block = b.Bytes();
      // The block is preceded by its length in one byte, 10 here.
      w.U8(ZuTest::FuzzPluginPick(22, layout)).U8((uint32_t)block.size());
      for (uint8_t x : block) w.U8(x);
      // Parameter 0 is written as a raw word because it is taken bit for bit; the others are
      // floats. Each change takes 6 bytes, so a seed is 2 + 10 + 24 = 36 bytes long.
      w.U16(3).F32(1.0f).U16(1).F32(2.0f).U16(0).U32(Word(kStereo)).U16(2).F32(1.0f);
      const std::vector<uint8_t> bytes = w.Bytes();
      const std::string path = std::string(dir) + "/bed_mixer_" + std::to_string(n++);
      FILE* f = fopen(path.c_str(), "wb");
      ASSERT_NE(nullptr, f);
      fwrite(bytes.data(), 1, bytes.size(), f);
      fclose(f);
    }
  }
}

}  // namespace
