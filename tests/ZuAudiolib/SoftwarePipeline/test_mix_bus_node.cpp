// A bus instance's mixing node driven by hand through a frame, as the lower engine drives it: voices
// mixed at their connections' gains and matrices, an object bus carrying objects (reduced to the
// emitter's channels, found again by key), a feedback input one frame late, effects of the tests' own,
// meters, the end of the frame, and what happens without memory.
#include <gtest/gtest.h>

#include <math.h>

#include <memory>
#include <new>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuBehavioralCtx.h"
#include "SoundEngine/ZuAudiolib/Common/ZuPluginRTPCSub.h"
#include "ZU/SoundEngine/Common/ZuAttenuation.h"
#include "ZuTestBehavioralCtx.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuMixConnection.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPL.h"
#include "support/ZuTestSeamCalls.h"
#include "support/ZuTestWatchedBus.h"
#include "ZU/SoundEngine/Common/ZuBusCallbackMgr.h"
#include "ZU/SoundEngine/Common/ZuDecibel.h"
#include "ZU/SoundEngine/Common/ZuRegisteredObj.h"
#include "ZU/SoundEngine/Common/ZuTempAlloc.h"
#include "support/ZuTestBusEffects.h"

namespace {

using namespace ZuTestBusFx;
using ZuTest::MemHooks;

// Plays the part of the engine's frame loop: voices update their connections and offer a buffer,
// each bus mixes its inputs and processes the result, and everything is released at the end.
// Connections are shared between a source and the bus it feeds, so buses must go before voices,
// and both before the contexts they point to. A bus that feeds another has to update its
// connections before the voices do and to be processed before its parent. Results must be read
// before EndFrame, which releases the buffers.
const ZuUInt16 kFrames = 128;
const ZuChannelConfig k51 = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_5POINT1);

// A voice as the mixer sees it: a mixable with its context and this frame's buffer.
struct Voice {
  // The buffer points into samples, which are sized once here. The context is declared before the
  // mixable, so it outlives the mixable that points to it.
  Voice(ZuChannelConfig in_cfg, ZuReal32 in_fVolume) : samples((size_t)kFrames * in_cfg.uNumChannels) {
    mix.m_pContext = &ctx;
    mix.m_gameObjectID = 7;
    mix.m_fBehavioralVolume = in_fVolume;
    buffer.AttachContiguousDeinterleavedData(samples.data(), kFrames, kFrames, in_cfg);
    buffer.eState = ZU_DataReady;
  }
  // Channel c carries a 1 kHz sine of amplitude (c + 1) / 8, shifted by in_uFrame buffers.
  void Sine(ZuUInt32 in_uFrame = 0) {
    // Amplitudes differ per channel, 0.125 for the first and 0.75 for the sixth, so swapped
    // channels show up. Frame 1 continues at sample 128, which keeps the sine unbroken across
    // buffers.
    for (ZuUInt32 c = 0; c < buffer.NumChannels(); ++c)
      for (ZuUInt32 i = 0; i < kFrames; ++i)
        buffer.GetChannel(c)[i] =
            (ZuReal32)(c + 1) / 8.f * sinf(6.2831853f * 1000.f * (ZuReal32)(in_uFrame * kFrames + i) / 48000.f);
  }
  void Fill(ZuReal32 in_fValue) {
    for (ZuReal32& s : samples) s = in_fValue;
  }
  // The mixable's part of a frame: connections, gains and matrices, then its buffer offered.
  void Frame() {
    // Connections are brought up to date before the gains, which are computed per connection; the
    // buffer is offered last, when both are ready.
    mix.UpdateConnections(true);
    mix.UpdateHDR();
    mix.GetVolumes(&ctx, 1.f, false, nullptr);
    mix.SetMixableBuffer(&buffer);
    // Set after the buffer is offered, so the first frame's gains are computed before the voice
    // counts as started.
    mix.m_bFirstBufferProcessed = true;
  }
  ZuTest::BehavioralCtx ctx;
  CZuVPL3dMixable mix;
  std::vector<ZuReal32> samples;
  ZuAudioBuffer buffer;
};

class MixBusNode : public EffectsTest {
 protected:
  MixBusNode() : EffectsTest(kFrames) {}

  void SetUp() override {
    EffectsTest::SetUp();
    // Counted after the base set-up, so TearDown can tell the scratch blocks gained during the
    // test from those already there.
    m_tempBlocks = MemHooks::LiveCount(ZuMemID_TempAudioRender);
  }

  void TearDown() override {
    m_buses.clear();  // before the voices: each bus removes its inputs from their sources
    m_voices.clear();
    m_ctxs.clear();
    // Blocks of scratch memory (feedback takes some that live two ticks) are the allocator's.
    m_baseline += MemHooks::LiveCount(ZuMemID_TempAudioRender) - m_tempBlocks;
    EffectsTest::TearDown();
  }

  Voice& AddVoice(ZuChannelConfig in_cfg, ZuReal32 in_fVolume = 1.f) {
    // Held through pointers, so the returned reference stays good when the vector grows.
    m_voices.emplace_back(new Voice(in_cfg, in_fVolume));
    return *m_voices.back();
  }
  // A 0 dB bus into a unity device; with in_bEffects it is an instance of the test's bus, whose
  // slots it takes, and it has a behaviour context so that it binds its own outputs.
  // Null when its slot table cannot be had.
  ZuVPL* NewBus(ZuChannelConfig in_cfg, bool in_bEffects = false, bool in_bContext = false) {
    // The bus enters the list before anything can fail, so clearing the list also frees one whose
    // set-up returned null.
    m_buses.emplace_back(new ZuVPL());
    ZuVPL& b = *m_buses.back();
    b.m_BusContext = in_bEffects ? ZU::CZuBusCtx(m_pBus, 1) : ZU::CZuBusCtx((ZuOutputDeviceID)5);
    b.m_cfg = in_cfg;
    b.m_fDownstreamGainDB = 0.f;
    b.m_fBehavioralVolume = 1.f;
    // A bus without effects is marked as already built; with effects the flag stays false, and the
    // first processing creates them.
    b.m_bEffectCreated = !in_bEffects;
    b.SetState(NodeStateIdle);
    if (in_bContext) {
      m_ctxs.emplace_back(new ZuTest::BehavioralCtx());
      // The bus merely points to the context, which m_ctxs owns; m_ctxs must therefore be cleared
      // after m_buses.
      b.m_pContext = m_ctxs.back().get();
    }
    return b.SetupProcessors() == ZU_Success ? &b : nullptr;
  }
  ZuVPL& AddBus(ZuChannelConfig in_cfg, bool in_bEffects = false, bool in_bContext = false) {
    ZuVPL* p = NewBus(in_cfg, in_bEffects, in_bContext);
    EXPECT_NE(nullptr, p);
    // The list entry and not p is returned, so a failed set-up is reported by the expectation
    // without a null reference.
    return *m_buses.back();
  }
  // A connection appended to the output's inputs, as the graph adds one.
  static ZuMixConnection* Link(CZuVPL3dMixable& io_from, ZuVPL& io_to, ZuChannelConfig in_inputCfg) {
    // Null when the connection cannot be allocated, a result the allocation sweep relies on.
    ZuMixConnection* p = CZuMixConnections::Create(&io_from, &io_to, nullptr, ConnectionType_Direct, false);
    if (!p) return nullptr;
    io_to.m_inputs.AddLast(p);
    p->m_objects[0].m_desiredInputCfg = in_inputCfg;
    // Without the skip a new connection could fade in from silence, and the tests expect the full
    // gain from the first sample.
    p->m_objects[0].m_skipNewMxDirectRamp = true;
    return p;
  }
  static void BeginFrame() {
    // Scratch memory of finished ticks is given back before the new tick begins, so this must come
    // before any mixing of the frame.
    ZU::TempAlloc::ReleaseBlocksForThread(ZU::TempAlloc::Type_AudioRender);
    ZU::TempAlloc::BeginTick(ZU::TempAlloc::Type_AudioRender);
  }
  static void MixAndProcess(ZuVPL& io_bus) {
    // An invalid fence means that no work is pending, so the mixed objects can be processed at
    // once.
    EXPECT_FALSE(io_bus.ConsumeInputConnectionsWithNoFeedbackAsync().IsValid()) << "mixed within the call";
    io_bus.ProcessInputAndPushToConnections();
  }
  void EndFrame() {
    // Voices let go of their buffers first, then the buses in the order they were added. Feedback
    // needs its own order and does not use this.
    for (auto& v : m_voices) v->mix.ReleaseBuffer();
    for (auto& b : m_buses) b->ReleaseMixBuffer();
  }
  // One frame of the voices into a single bus.
  void Frame(ZuVPL& io_bus) {
    BeginFrame();
    for (auto& v : m_voices) v->Frame();
    // Mixes one bus. A test with a chain of buses has to order the steps itself, child before
    // parent.
    MixAndProcess(io_bus);
  }
  static const ZuAudioBuffer& Output(ZuVPL& io_bus, ZuUInt32 in_uIndex = 0) {
    return io_bus.GetFinalObjects()[in_uIndex]->buffer;
  }
  static const ZuConnectedObject* FindRay(const ZuMixConnection& in_conn, ZuRayID in_ray) {
    // Searches by ray because the position of an object in the connection changes as rays come and
    // go. The result points into the array and holds until the array changes.
    for (ZuUInt32 i = 0; i < in_conn.m_objects.Length(); ++i)
      if (in_conn.m_objects[i].rayID == in_ray) return &in_conn.m_objects[i];
    return nullptr;
  }
  static void RestoreScratch() {
    // Starts the scratch allocator again with default settings after a test has terminated it,
    // which later frames and TearDown need.
    ZU::TempAlloc::InitSettings s[ZU::TempAlloc::Type_NUM];
    ZU::TempAlloc::GetDefaultSettings(s);
    ASSERT_EQ(ZU_Success, ZU::TempAlloc::Init(s));
  }

  long m_tempBlocks = 0;
  std::vector<std::unique_ptr<Voice>> m_voices;
  std::vector<std::unique_ptr<ZuTest::BehavioralCtx>> m_ctxs;
  std::vector<std::unique_ptr<ZuVPL>> m_buses;
};

// ---- mixing

TEST_F(MixBusNode, A2DVoiceReachesTheOutputAtItsMatrixGainsFromTheFirstBuffer) {
  struct Case {
    const char* name;
    ZuChannelConfig in;
    ZuReal32 gain[2][2];  // output channel x input channel
  };
  // The exact value for -6 dB is 0.501187; this constant is the slightly lower result that dBToLin
  // gives.
  const ZuReal32 g = 0.5006684f;  // -6 dB
  // A mono source goes to both outputs at equal power: 0.7071068 * 0.5006684 is about 0.354.
  const ZuReal32 m = 0.7071068f * g;
  const Case cases[] = {
      {"stereo", kStereo, {{g, 0.f}, {0.f, g}}},
      {"mono", kMono, {{m, 0.f}, {m, 0.f}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Voice& v = AddVoice(c.in, ZuMath::dBToLin(-6.f));
    ZuVPL& bus = AddBus(kStereo);
    ASSERT_NE(nullptr, Link(v.mix, bus, c.in));
    // The second frame shows that the gains hold after the first buffer and do not drift or ramp.
    for (ZuUInt32 frame = 0; frame < 2; ++frame) {
      v.Sine(frame);
      Frame(bus);
      EXPECT_EQ(NodeStatePlay, bus.GetState());
      const ZuAudioBuffer& out = Output(bus);
      ASSERT_EQ(kFrames, out.uValidFrames);
      EXPECT_EQ(ZU_DataReady, out.eState);
      for (ZuUInt32 o = 0; o < 2; ++o)
        for (ZuUInt32 i = 0; i < kFrames; ++i) {
          ZuReal32 expected = 0.f;
          // Sums over the source's own channels, so the unused second column of the mono matrix is
          // not read.
          for (ZuUInt32 k = 0; k < c.in.uNumChannels; ++k) expected += c.gain[o][k] * v.buffer.GetChannel(k)[i];
          ASSERT_NEAR(expected, out.GetChannel(o)[i], 1e-6) << "frame " << frame << " channel " << o << " at " << i;
        }
      EndFrame();
    }
    // Each case starts empty, since Frame runs every voice in the list; the buses go first to
    // detach from the voices.
    m_buses.clear();
    m_voices.clear();
  }
}

TEST_F(MixBusNode, InputsAreSummedAndABusFedByABusMixesItsOutputAtItsGains) {
  Voice& a = AddVoice(kStereo, 0.5f);
  Voice& b = AddVoice(kStereo, 0.25f);
  a.Fill(1.f);
  b.Fill(-1.f);
  ZuVPL& top = AddBus(kStereo);
  ZuVPL& child = AddBus(kStereo, false, true);
  // Applied where the child feeds the top bus: the child's own output stays at 0.25.
  child.m_fBehavioralVolume = 0.5f;
  ASSERT_NE(nullptr, Link(a.mix, child, kStereo));
  ASSERT_NE(nullptr, Link(b.mix, child, kStereo));
  ASSERT_NE(nullptr, Link(child, top, kStereo));
  for (ZuUInt32 frame = 0; frame < 2; ++frame) {
    SCOPED_TRACE(frame);
    BeginFrame();
    child.UpdateConnections(false);  // buses before voices
    a.Frame();
    b.Frame();
    // The top bus reads the child's processed output, so the child has to be finished first.
    MixAndProcess(child);
    MixAndProcess(top);
    for (ZuUInt32 c = 0; c < 2; ++c)
      for (ZuUInt32 i = 0; i < kFrames; ++i) {
        ASSERT_FLOAT_EQ(0.25f, Output(child).GetChannel(c)[i]) << i;  // 0.5 - 0.25
        ASSERT_FLOAT_EQ(0.125f, Output(top).GetChannel(c)[i]) << i;   // at the child's 0.5
      }
    EXPECT_FLOAT_EQ(0.5f, child.m_baseVolume.fNext);
    EndFrame();
  }
}

// ---- object buses

TEST_F(MixBusNode, AnObjectBusCarriesA51SourceReducedToTheEmitterChannelsUnderOneKey) {
  Put(0, kGain);
  Voice& v = AddVoice(k51);
  for (ZuUInt32 c = 0; c < 6; ++c)
    for (ZuUInt32 i = 0; i < kFrames; ++i) v.buffer.GetChannel(c)[i] = (ZuReal32)(c + 1);
  ZuVPL& bus = AddBus(kObjects, true);
  ZuMixConnection* p = Link(v.mix, bus, k51);
  ASSERT_NE(nullptr, p);
  CZuBusFX::Object* pFirst = nullptr;
  const CZuBusFX::FX* pInstance = nullptr;
  for (ZuUInt32 frame = 0; frame < 3; ++frame) {
    SCOPED_TRACE(frame);
    BeginFrame();
    v.Frame();
    // Set after the voice's frame and before the mix, which reads it to choose the channels to
    // keep.
    p->m_objects[0].metadata.positioning.threeD.uEmitterChannelMask =
        ZU_SPEAKER_FRONT_LEFT | ZU_SPEAKER_FRONT_RIGHT | ZU_SPEAKER_LOW_FREQUENCY;
    MixAndProcess(bus);
    ASSERT_EQ(1u, bus.m_arInObjects.Length());
    CZuBusFX::Object* o = bus.m_arInObjects[0];
    EXPECT_EQ(p->m_objects[0].outputKey, o->pMetadata->key) << "keyed as the source's output";
    // The two low bits are front left and right; with the LFE bit three of the six channels
    // remain.
    EXPECT_EQ(0x3u | ZU_SPEAKER_LOW_FREQUENCY, (ZuUInt32)o->buffer.channelConfig.uChannelMask);
    ASSERT_EQ(3u, o->buffer.NumChannels());
    // The object holds just the selected channels by now, so its mask is opened to all bits and a
    // later stage does not reduce it a second time.
    EXPECT_EQ(~(ZuChannelMask)0, o->pMetadata->positioning.threeD.uEmitterChannelMask);
    // Front left, front right and LFE (the source's last plane), through the gain of 0.5.
    EXPECT_EQ(0.5f, o->buffer.GetChannel(0)[5]);
    // Front right is plane value 2, halved to 1; the LFE is plane value 6, halved to 3.
    EXPECT_EQ(1.f, o->buffer.GetChannel(1)[5]);
    EXPECT_EQ(3.f, o->buffer.GetChannel(2)[kFrames - 1]);
    EXPECT_NE(v.buffer.pData, o->buffer.pData) << "a reduced object is a copy";
    // Entry 0 is not an effect slot, so slot 0 is found at index 1.
    CZuBusFX::Processor& gain = *bus.m_aProcessors[1].m_pProcessor;
    ASSERT_EQ(1u, gain.m_aFX.Length());
    if (frame == 0) {
      // Remembered from the first frame; later frames must find the same object and effect by key,
      // or the effect would lose its state.
      pFirst = o;
      pInstance = gain.m_aFX[0];
    } else {
      EXPECT_EQ(pFirst, o) << "found again: no new object";
      EXPECT_EQ(pInstance, gain.m_aFX[0]) << "no new effect instance";
    }
    EndFrame();
  }
}

TEST_F(MixBusNode, AnExclusiveObjectBorrowsTheVoiceSamplesAndASharedOneIsCopied) {
  Voice& v = AddVoice(kStereo);
  v.Fill(0.25f);
  ZuVPL& objects = AddBus(kObjects);
  ASSERT_NE(nullptr, Link(v.mix, objects, kStereo));
  Frame(objects);
  ASSERT_EQ(1u, objects.m_arInObjects.Length());
  EXPECT_EQ(v.buffer.pData, objects.m_arInObjects[0]->buffer.pData) << "borrowed, not copied";
  EndFrame();

  // With a second connection the voice's buffer is no longer the object's alone.
  ZuVPL& other = AddBus(kStereo);
  // The other bus is not mixed in this test: being connected to it is enough to end the sharing of
  // memory.
  ASSERT_NE(nullptr, Link(v.mix, other, kStereo));
  Frame(objects);
  ASSERT_EQ(1u, objects.m_arInObjects.Length());
  const ZuAudioBuffer& copy = objects.m_arInObjects[0]->buffer;
  EXPECT_NE(v.buffer.pData, copy.pData);
  EXPECT_EQ(0.25f, copy.GetChannel(1)[kFrames - 1]);
  EndFrame();
}

TEST_F(MixBusNode, AnObjectWhoseConfigurationChangesEndsAndIsSkippedForAFrame) {
  Voice& v = AddVoice(kStereo);
  ZuVPL& bus = AddBus(kObjects);
  ZuMixConnection* p = Link(v.mix, bus, kStereo);
  Frame(bus);
  EndFrame();
  // The same key now comes in mono.
  v.buffer.channelConfig = kMono;
  p->m_objects[0].m_desiredInputCfg = kMono;
  Frame(bus);
  ASSERT_EQ(1u, bus.m_arInObjects.Length());
  // The old stereo object still holds the key and is marked as ended, so the mono input has to
  // wait until the end of the frame collects it.
  EXPECT_EQ(ZU_NoMoreData, bus.m_arInObjects[0]->buffer.eState);
  EndFrame();
  EXPECT_TRUE(bus.m_arInObjects.IsEmpty()) << "the ended object is collected";
  Frame(bus);
  ASSERT_EQ(1u, bus.m_arInObjects.Length());
  EXPECT_EQ(1u, bus.m_arInObjects[0]->buffer.NumChannels());
  EndFrame();
}

// ---- feedback

TEST_F(MixBusNode, AFeedbackInputArrivesOneFrameLate) {
  Voice& v = AddVoice(kStereo);
  ZuVPL& top = AddBus(kStereo);
  ZuVPL& child = AddBus(kStereo, false, true);
  ASSERT_NE(nullptr, Link(v.mix, child, kStereo));
  ZuMixConnection* pFeedback = Link(child, top, kStereo);
  ASSERT_NE(nullptr, pFeedback);
  // Marked after linking, so the ordinary mixing pass leaves this input to the feedback pass at
  // the end of the frame.
  pFeedback->m_bFeedback = 1;
  for (ZuUInt32 frame = 0; frame < 3; ++frame) {
    SCOPED_TRACE(frame);
    v.Fill((ZuReal32)(frame + 1));
    BeginFrame();
    child.UpdateConnections(false);
    v.Frame();
    MixAndProcess(child);
    MixAndProcess(top);
    // The voice is filled with frame + 1, so frame 1 hears the 1 of frame 0, and frame 2 hears the
    // 2 of frame 1.
    const ZuReal32 expected = (ZuReal32)frame;  // the child's output of the frame before
    if (frame == 0) {
      EXPECT_TRUE(top.m_arInObjects.IsEmpty()) << "nothing yet";
    } else {
      ASSERT_EQ(kFrames, Output(top).uValidFrames);
      EXPECT_FLOAT_EQ(expected, Output(top).GetChannel(0)[0]);
      EXPECT_FLOAT_EQ(expected, Output(top).GetChannel(1)[kFrames - 1]);
    }
    // The end of the frame from the last bus to the first, feedback after each release.
    v.mix.ReleaseBuffer();
    // The top bus releases what it mixed before it takes the feedback input for the next frame,
    // and it takes that input while the child still holds its output. Releasing the child first
    // would leave nothing to read.
    top.ReleaseMixBuffer();
    top.ConsumeInputConnectionsWithFeedback();
    child.ReleaseMixBuffer();
    child.ConsumeInputConnectionsWithFeedback();
  }
}

// ---- effects and the state of the node

TEST_F(MixBusNode, InPlaceAndOutOfPlaceEffectsRunAndAFailingOneIsSkipped) {
  Put(0, kGain);
  Put(2, kFailInit);
  Put(5, kDelay);
  Voice& v = AddVoice(kMono);
  v.Fill(1.f);
  ZuVPL& bus = AddBus(kMono, true);
  ASSERT_NE(nullptr, Link(v.mix, bus, kMono));
  Frame(bus);
  // One leading entry and the three occupied slots; empty slots are packed away, so slots 0, 2 and
  // 5 are entries 1, 2 and 3.
  ASSERT_EQ(4u, bus.m_aProcessors.Length());
  // A failed effect stays in the table with its flag set, and the signal passes on to the next
  // entry.
  EXPECT_TRUE(bus.m_aProcessors[2].m_pProcessor->m_bFailed);
  CZuBusFX::Processor& delay = *bus.m_aProcessors[3].m_pProcessor;
  // An out-of-place effect writes to objects of its own, so the bus's final objects are the
  // delay's and not the mixed input.
  ASSERT_EQ(&delay.m_aFxObject, &bus.GetFinalObjects()) << "the delay's objects leave the bus";
  const ZuAudioBuffer& out = Output(bus);
  // The delay here is one sample: the first is silent and the second is the voice's 1 halved by
  // the gain effect.
  EXPECT_EQ(0.f, out.GetChannel(0)[0]) << "one frame late";
  EXPECT_EQ(0.5f, out.GetChannel(0)[1]) << "halved before";
  EndFrame();
  EXPECT_EQ(NodeStatePlay, bus.GetState());

  // Without inputs the bus goes idle a frame later and its effects stop running.
  v.mix.RemoveAllOutputBusses();
  Frame(bus);
  EndFrame();
  EXPECT_EQ(NodeStateIdle, bus.GetState());
  EXPECT_TRUE(bus.m_arInObjects.IsEmpty());
  EXPECT_TRUE(bus.m_aProcessors[1].m_pProcessor->m_aFX.IsEmpty()) << "the gain's instance went with its object";
}

TEST_F(MixBusNode, AnIdleBusSkipsItsEffects) {
  Put(0, kPassThrough);
  Voice& v = AddVoice(kStereo);
  ZuVPL& bus = AddBus(kStereo, true);
  ASSERT_NE(nullptr, Link(v.mix, bus, kStereo));
  Frame(bus);
  // The pass-through effect records the samples it sees, one per frame of the first buffer.
  EXPECT_EQ((size_t)kFrames, g_knobs.seen.size());
  EndFrame();
  // Nothing comes in: the mixdown object, collected at the end of this frame, still runs the chain.
  v.buffer.uValidFrames = 0;
  // A marker value tells two cases apart: an effect that runs on zero frames empties the list, and
  // one that does not run leaves the single entry.
  g_knobs.seen.assign(1, 42.f);
  Frame(bus);
  EXPECT_TRUE(g_knobs.seen.empty()) << "run on no valid frame";
  EndFrame();
  EXPECT_EQ(NodeStateIdle, bus.GetState());
  g_knobs.seen.assign(1, 42.f);
  Frame(bus);
  EXPECT_EQ(1u, g_knobs.seen.size()) << "idle: skipped";
  EXPECT_EQ(NodeStateIdle, bus.GetState());
  EndFrame();
}

TEST_F(MixBusNode, MeteringAskedByAMixerPluginMeasuresTheOutput) {
  Voice& v = AddVoice(kMono);
  // The sign changes every 8 samples and the magnitude stays 1, so peak and RMS both read the
  // meter's fixed scale.
  for (ZuUInt32 i = 0; i < kFrames; ++i) v.buffer.GetChannel(0)[i] = (i / 8) % 2 ? -1.f : 1.f;
  ZuVPL& bus = AddBus(kMono);
  ASSERT_NE(nullptr, Link(v.mix, bus, kMono));
  bus.EnableMetering((ZuMeteringFlags)(ZU_EnableBusMeter_Peak | ZU_EnableBusMeter_RMS | ZU_EnableBusMeter_KPower));
  Frame(bus);
  const ZuMeterCtx* pMeter = bus.GetFinalObjects()[0]->m_MeterCtxFactory.GetMeter();
  ASSERT_NE(nullptr, pMeter);
  EXPECT_NEAR(1.0009619f, pMeter->m_metering.peak[0], 1e-6);
  EXPECT_NEAR(1.0009619f, pMeter->m_metering.rms[0], 1e-6);
  EXPECT_GT(pMeter->m_metering.fMeanPowerK, 0.f);
  const ZuMeterCtx* pLoudness = bus.m_busLoudnessMeterCtxFactory.GetMeter();
  ASSERT_NE(nullptr, pLoudness) << "the K-power bit asks for the bus loudness";
  // The bus has one mono object, so the loudness of the whole bus equals that object's power.
  EXPECT_EQ(pMeter->m_metering.fMeanPowerK, pLoudness->m_metering.fMeanPowerK);
  EXPECT_EQ(1u, pLoudness->m_channelConfig.uNumChannels);
  EndFrame();

  // Flags of a bus metering callback also meter, and the callback is offered every object's meter
  // and the loudness.
  {
    ZuTest::WatchedBus watched(0x88u);
    ASSERT_EQ(ZU_Success, watched.Watch(ZU_EnableBusMeter_KPower));
    // The callback is looked up by the bus in the context, so the instance poses as the watched
    // bus with game object 1.
    bus.m_BusContext = ZU::CZuBusCtx(watched.pBus, 1);
    // With the plug-in's request withdrawn, the callback's flags are the sole reason to meter.
    bus.EnableMetering(ZU_NoMetering);
    bus.m_eMeteringCallbackFlags = ZU_EnableBusMeter_KPower;
    Frame(bus);
    const ZuMeterCtx* pObjectMeter = bus.GetFinalObjects()[0]->m_MeterCtxFactory.GetMeter();
    ASSERT_NE(nullptr, pObjectMeter);
    // One call for the single object and one for the bus loudness.
    EXPECT_EQ(2u, watched.uMeteringCalls);
    // The last call carries the bus loudness, with the values the meter computed.
    const ZuMeterCtx* pBusMeter = bus.m_busLoudnessMeterCtxFactory.GetMeter();
    ASSERT_NE(nullptr, pBusMeter);
    EXPECT_EQ(&pBusMeter->m_metering, watched.lastMetering.pMetering);
    EXPECT_EQ(pBusMeter->m_metering.fMeanPowerK, watched.lastMetering.pMetering->fMeanPowerK);
    EXPECT_EQ(ZU_EnableBusMeter_KPower, watched.lastMetering.eMeteringFlags);
    EXPECT_EQ(1u, watched.lastMetering.gameObjID);
    EXPECT_EQ(&watched, watched.lastMetering.pCookie);
    EndFrame();
    // Put back before the watched bus goes out of scope, so the instance does not keep a context
    // that refers to it.
    bus.m_BusContext = ZU::CZuBusCtx((ZuOutputDeviceID)5);
  }
  bus.m_eMeteringCallbackFlags = ZU_NoMetering;

  // Without flags the meter goes.
  bus.EnableMetering(ZU_NoMetering);
  Frame(bus);
  EXPECT_EQ(nullptr, bus.GetFinalObjects()[0]->m_MeterCtxFactory.GetMeter());
  EXPECT_EQ(nullptr, bus.m_busLoudnessMeterCtxFactory.GetMeter());
  EndFrame();
}

// ---- the bus's own outputs

TEST_F(MixBusNode, ABusBindsItsOutputToItsConnectionAndAnUnboundObjectIsMixedOnceMore) {
  Voice& v = AddVoice(kStereo);
  v.Fill(1.f);
  ZuVPL& top = AddBus(kObjects);
  ZuVPL& child = AddBus(kObjects, false, true);
  ASSERT_NE(nullptr, Link(v.mix, child, kStereo));
  ZuMixConnection* pOut = Link(child, top, kObjects);
  ASSERT_NE(nullptr, pOut);
  // Stops before EndFrame, so the caller can inspect the bindings while the buffers are still
  // attached. The top bus is not mixed because the connection alone is of interest.
  auto frame = [&] {
    BeginFrame();
    child.UpdateConnections(false);
    v.Frame();
    MixAndProcess(child);
  };
  frame();
  ASSERT_EQ(1u, child.m_arInObjects.Length());
  const ZuAudioObjectID key = child.m_arInObjects[0]->pMetadata->key;
  ASSERT_EQ(1u, pOut->m_objects.Length()) << "the connection's first object was not refreshed";
  EXPECT_EQ(key, pOut->m_objects[0].inputKey);
  // The connection points at the child's object itself, so the binding is good just until the
  // child releases its buffers.
  EXPECT_EQ(&child.m_arInObjects[0]->buffer, pOut->m_objects[0].m_pMixableBuffer);
  EXPECT_TRUE(ZU::ChannelConfig::IsEqual(kStereo, pOut->m_objects[0].m_desiredInputCfg));
  EXPECT_NE(nullptr, pOut->m_objects[0].mxDirect.pMemory) << "its matrices computed";
  EndFrame();
  EXPECT_EQ(nullptr, pOut->m_objects[0].m_pMixableBuffer) << "let go at the end of the frame";

  // A ray appears: the object follows it, and the one of ray 0 is mixed one more frame.
  ZuRayVolumeData* pRay = child.m_pContext->m_arVolumeData.AddLast();
  ASSERT_NE(nullptr, pRay);
  pRay->id = 9;
  frame();
  // For one frame the connection carries both: ray 9 with the current binding, and ray 0, still
  // with a buffer, marked as being in its last frame.
  ASSERT_EQ(2u, pOut->m_objects.Length());
  const ZuConnectedObject* pOld = FindRay(*pOut, 0);
  ASSERT_NE(nullptr, FindRay(*pOut, 9));
  ASSERT_NE(nullptr, pOld);
  EXPECT_TRUE(pOld->m_lastFrame);
  EXPECT_NE(nullptr, pOld->m_pMixableBuffer);
  EndFrame();
  frame();
  // The entry for ray 0 is removed once its last frame has been mixed.
  ASSERT_EQ(1u, pOut->m_objects.Length());
  EXPECT_EQ(9u, pOut->m_objects[0].rayID);
  EndFrame();
  child.m_pContext->m_arVolumeData.Term();
}

TEST_F(MixBusNode, ABusAttachesItsContextMetadataAndOneAttenuationEntryToEachObject) {
  CZuAttenuation* pAttenuation = CZuAttenuation::Create();
  ASSERT_NE(nullptr, pAttenuation);
  // The key is set before the attenuation enters the index, which files it under that number.
  pAttenuation->m_key = 33;
  ASSERT_EQ(ZU_Success, m_index.SetIDToPtr(CZuIndexable::Attenuations, pAttenuation));
  ZuVPL& bus = AddBus(kStereo, false, true);
  CZuBehavioralCtx& ctx = *bus.m_pContext;
  pAttenuation->AddRef();  // the context's reference, let go when it goes
  ctx.m_posParams.settings.m_bEnableAttenuation = true;
  ctx.m_posParams.m_uAttenuationID = 33;
  ctx.m_posParams.m_pAttenuation = pAttenuation;
  // Stands in for a parameter object by its address alone; the test compares the pointer and does
  // not read through it.
  int ownParam = 0;
  // Built in memory from the engine's allocator because the context destroys it and returns the
  // block there.
  void* pSubMem = ZU::MemoryMgr::Malloc(ZuMemID_Object, sizeof(PluginRTPCSub));
  ASSERT_NE(nullptr, pSubMem);
  PluginRTPCSub* pSub = ::new (pSubMem) PluginRTPCSub();
  pSub->Subscribe(reinterpret_cast<IZuPluginParam*>(&ownParam), 0);  // lent, never terminated
  ASSERT_NE(nullptr, ctx.m_customMetadata.AddLast(pSub));  // the context frees it
  BeginFrame();
  // Made directly under key 5, with no voice or mixing, so that the metadata step can be tested
  // alone.
  CZuBusFX::Object* o = bus.CreateInputObject(5, kStereo);
  ASSERT_NE(nullptr, o);
  ZuAudioObject::ArrayCustomMetadata& arr = o->pMetadata->arCustomMetadata;
  ASSERT_NE(nullptr, arr.AddLast(ZuAudioObject::CustomMetadata{0x3850009, 7, nullptr}));  // came with the object
  ASSERT_NE(nullptr, arr.AddLast(ZuAudioObject::CustomMetadata{77, 1, nullptr}));
  bus.PostProcessFx(bus.m_arInObjects);
  // Two entries came with the object; the old attenuation is dropped, then the plug-in's and the
  // bus's own are appended: 2 - 1 + 2 = 3.
  ASSERT_EQ(3u, arr.Length());
  EXPECT_EQ(77u, arr[0].pluginID);
  EXPECT_EQ(0u, arr[1].pluginID) << "a metadata plug-in without settings";
  EXPECT_EQ(reinterpret_cast<IZuPluginParam*>(&ownParam), arr[1].pParam);
  EXPECT_EQ(0x3850009u, arr[2].pluginID) << "the bus's attenuation entry replaces the one that came in";
  EXPECT_EQ(0u, arr[2].contextID);
  EXPECT_EQ(ctx.GetPluginParam(), arr[2].pParam);
  EXPECT_EQ(&ctx, &static_cast<CZuBehavioralCtxParam*>(arr[2].pParam)->Owner()) << "the context itself";
  // One reference from Create and one for the context.
  EXPECT_EQ(2, pAttenuation->GetRefCount()) << "kept by the context";
  // Gives up the creator's reference; the context's keeps the attenuation alive until the context
  // is destroyed.
  pAttenuation->Release();
}

// ---- life and failures

TEST_F(MixBusNode, DestroyingABusDisconnectsEveryInput) {
  Voice& a = AddVoice(kStereo);
  Voice& b = AddVoice(kMono);
  // Kept out of m_buses and deleted by hand, so the destructor runs while both voices are still
  // alive.
  ZuVPL* pBus = new ZuVPL();
  pBus->m_BusContext = ZU::CZuBusCtx((ZuOutputDeviceID)5);
  pBus->m_cfg = kStereo;
  ASSERT_NE(nullptr, Link(a.mix, *pBus, kStereo));
  ASSERT_NE(nullptr, Link(b.mix, *pBus, kMono));
  // The first voice is linked twice, so the bus has three inputs from two sources and must remove
  // both of that voice's connections.
  ASSERT_NE(nullptr, Link(a.mix, *pBus, kStereo));
  delete pBus;
  EXPECT_TRUE(a.mix.m_connections.IsEmpty());
  EXPECT_TRUE(b.mix.m_connections.IsEmpty());
}

TEST_F(MixBusNode, InitWithABusMakesItsContextAndSlotsAndRefusesAMissingGameObject) {
  Put(0, kGain);
  Put(3, kGain);
  {
    ZuVPL bus;
    // The qualified call runs the mixing node's own Init. Refusal must come before a context is
    // attached, as the next check shows.
    EXPECT_EQ(ZU_Fail, bus.CZuVPLMixBusNode::Init(kStereo, kFrames, ZU::CZuBusCtx(m_pBus, 1))) << "no game object";
    EXPECT_EQ(nullptr, bus.m_pContext);
  }
  // Taken from the engine's allocator, since the last Release destroys the object and returns its
  // memory.
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_GameObject, sizeof(CZuRegisteredObj));
  ASSERT_NE(nullptr, p);
  CZuRegisteredObj* pObj = ::new (p) CZuRegisteredObj(77);
  {
    ZuVPL bus;
    ZuTestSeamCalls::Reset();
    ASSERT_EQ(ZU_Success, bus.CZuVPLMixBusNode::Init(kStereo, kFrames, ZU::CZuBusCtx(m_pBus, pObj)));
    ASSERT_NE(nullptr, bus.m_pContext);
    CZuMixBusCtx* pCtx = static_cast<CZuMixBusCtx*>(bus.m_pContext);
    EXPECT_EQ(&bus, pCtx->m_pMixBus);
    EXPECT_EQ(pObj, pCtx->GetGameObj());
    EXPECT_EQ(-1.f, pCtx->m_fMaxDistance) << "prepared as a context that plays directly";
    // One leading entry and the two occupied slots.
    EXPECT_EQ(3u, bus.m_aProcessors.Length());
    EXPECT_EQ(NodeStateIdle, bus.GetState());
    EXPECT_FALSE(bus.m_bEffectCreated) << "built at the first processing";
  }
  // Without memory for the context or the slot table Init says so and the instance leaves nothing.
  const long runs = ZuTest::SweepAllocationFailures([&] {
    // The instance belongs to the run, so its destructor has to clean up whatever a failed Init
    // left.
    ZuVPL bus;
    const ZURESULT e = bus.CZuVPLMixBusNode::Init(kStereo, kFrames, ZU::CZuBusCtx(m_pBus, pObj));
    EXPECT_TRUE(e == ZU_Success || e == ZU_InsufficientMemory) << e;
    return e == ZU_Success;
  });
  EXPECT_GE(runs, 2);
  ZuTestSeamCalls::Reset();
  // The test's own reference goes last, after every instance whose context used the game object.
  pObj->Release();
}

TEST_F(MixBusNode, ASteadyFrameMakesNoHeapAllocation) {
  Put(0, kGain);
  Voice& v = AddVoice(kStereo);
  v.Fill(0.5f);
  ZuVPL& top = AddBus(kStereo);
  ZuVPL& child = AddBus(kStereo, true, true);
  ASSERT_NE(nullptr, Link(v.mix, child, kStereo));
  ASSERT_NE(nullptr, Link(child, top, kStereo));
  auto frame = [&] {
    BeginFrame();
    child.UpdateConnections(false);
    v.Frame();
    MixAndProcess(child);
    MixAndProcess(top);
    EndFrame();
  };
  // The first frames create objects, effects and matrices and let arrays reach their size; from
  // then on a frame has to manage with what it holds.
  for (int i = 0; i < 3; ++i) frame();
  MemHooks::Reset();
  frame();
  EXPECT_EQ(0, MemHooks::AllocationCount());
}

TEST_F(MixBusNode, WithoutScratchMemoryTheMixAndTheBusAreSkipped) {
  Voice& v = AddVoice(kStereo);
  v.Fill(1.f);
  ZuVPL& bus = AddBus(kStereo, false, true);
  ZuVPL& top = AddBus(kStereo);
  ZuMixConnection* pOut = Link(bus, top, kStereo);
  ASSERT_NE(nullptr, Link(v.mix, bus, kStereo));
  BeginFrame();
  bus.UpdateConnections(false);
  v.Frame();
  // Taken away after the voice has offered its buffer, so the mix itself is what finds no memory.
  ZU::TempAlloc::Term();
  MixAndProcess(bus);
  EXPECT_EQ(nullptr, pOut->m_objects[0].m_pMixableBuffer) << "nothing offered downstream";
  // The parent is still run, to show that an input without a buffer does no harm to it.
  MixAndProcess(top);
  EndFrame();
  RestoreScratch();
  Frame(bus);
  EXPECT_EQ(1.f, Output(bus).GetChannel(0)[0]) << "the next frame mixes again";
  EndFrame();
}

TEST_F(MixBusNode, AllocationFailuresDuringAFrameLeakNothing) {
  Put(0, kGain);
  Put(1, kDelay);
  // Clears in the same order as TearDown, within each run, so that a run's objects do not reach
  // the next.
  auto clear = [&] {
    m_buses.clear();
    m_voices.clear();
    m_ctxs.clear();
  };
  const long runs = ZuTest::SweepAllocationFailures([&] {
    Voice& v = AddVoice(kStereo);
    v.Fill(1.f);
    ZuVPL* pBus = NewBus(kObjects, true, true);
    ZuVPL* pTop = NewBus(kStereo);
    // Evaluated left to right and stopped at the first failure, so a null bus is not dereferenced.
    if (!pBus || !pTop || !Link(v.mix, *pBus, kStereo) || !Link(*pBus, *pTop, kStereo)) {
      clear();
      return false;
    }
    ZuVPL& bus = *pBus;
    ZuVPL& top = *pTop;
    // The second frame works on whatever state a failed allocation left after the first.
    for (int i = 0; i < 2; ++i) {
      BeginFrame();
      bus.UpdateConnections(false);
      v.Frame();
      bus.ConsumeInputConnectionsWithNoFeedbackAsync();
      bus.ProcessInputAndPushToConnections();
      top.ConsumeInputConnectionsWithNoFeedbackAsync();
      top.ProcessInputAndPushToConnections();
      EndFrame();
    }
    clear();
    // Reports success once both frames have run, even if an allocation failed inside them: a frame
    // may drop sound, but it must not leak.
    return true;
  });
  EXPECT_GT(runs, 3);
}

}  // namespace
