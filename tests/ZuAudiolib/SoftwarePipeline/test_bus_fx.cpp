// The effect layer of a bus instance with plug-ins of the test's own registered through the registry:
// the slot table behind the mixing stage, object gains applied before a stage, out-of-place stages
// and their bypass, in-place-only updates, failing plug-ins, object processors with output objects,
// collection, metering flags, output configuration, and allocation failures over chain rebuilds.
#include <gtest/gtest.h>

#include "ZuTestBehavioralCtx.h"

#include <new>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuBehavioralCtx.h"
#include "SoundEngine/ZuAudiolib/Common/ZuBus.h"
#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuFxBase.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuBusFX.h"
#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "support/ZuTestBusEffects.h"
#include "support/ZuTestMemHooks.h"

namespace {

// Exercises the effect chain of a bus instance directly, with inputs filled by hand instead of
// mixed. A test puts effects into the slots of the shared bus, has Start build the processor array
// from them, adds constant-valued input objects, and then checks instances, output objects and
// collect dependencies. Adding an input object already creates the effect instances for it along
// the chain. Entry 0 of the array is the mixing stage, so the effects begin at index 1, in slot
// order. The test plug-ins take their settings from g_knobs and report there what they saw.
const ZuUInt16 kFrames = 64;
using namespace ZuTestBusFx;

class BusFX : public EffectsTest {
 protected:
  BusFX() : EffectsTest(kFrames) {}

  // A bus instance of m_bus with its slot table.
  void Start(CZuBusFX& io_fx, ZuChannelConfig in_cfg) {
    // Every instance stands for game object 1; the slots must be filled by now, as SetupProcessors
    // turns them into stages.
    io_fx.m_BusContext = ZU::CZuBusCtx(m_pBus, 1);
    io_fx.m_cfg = in_cfg;
    ASSERT_EQ(ZU_Success, io_fx.SetupProcessors());
  }
  // An input object whose first plane holds in_fValue, all frames valid.
  static CZuBusFX::Object* Input(CZuBusFX& io_fx, ZuAudioObjectID in_key, ZuChannelConfig in_cfg, float in_fValue) {
    CZuBusFX::Object* o = io_fx.CreateInputObject(in_key, in_cfg);
    // Null stands for a failed object or a failed buffer alike, so callers assert on the result
    // before using it.
    if (!o || o->AllocateTempAudioBuffer() != ZU_Success) return nullptr;
    // The fill covers every channel, so a test may read back any plane.
    for (ZuUInt32 c = 0; c < in_cfg.uNumChannels; ++c)
      for (ZuUInt32 i = 0; i < kFrames; ++i) o->buffer.GetChannel(c)[i] = in_fValue;
    o->buffer.uValidFrames = kFrames;
    o->buffer.eState = ZU_DataReady;
    return o;
  }
  // The index is the place in the chain, not the slot: with slots 0 and 3 filled, index 2 is slot
  // 3. Index 0 is not allowed, as the mixing stage has no processor to dereference.
  static CZuBusFX::Processor& Stage(CZuBusFX& io_fx, ZuUInt32 i) { return *io_fx.m_aProcessors[i].m_pProcessor; }
};

TEST_F(BusFX, EffectSlotsBecomeProcessorsInSlotOrderBehindTheMixingStage) {
  // Filled out of order on purpose: the chain has to come out as 0, 2, 5 all the same.
  Put(5, kGain);
  Put(0, kGain);
  Put(2, kGain);
  CZuBusFX fx;
  Start(fx, kStereo);
  ASSERT_EQ(4u, fx.m_aProcessors.Length());
  EXPECT_TRUE(fx.m_aProcessors[0].m_key.bMixingStage);
  EXPECT_EQ(255u, fx.m_aProcessors[0].m_key.fxSlot);
  EXPECT_EQ(nullptr, fx.m_aProcessors[0].m_pProcessor);
  const ZuUInt8 slots[] = {0, 2, 5};
  for (ZuUInt32 i = 1; i < 4; ++i) {
    EXPECT_EQ(slots[i - 1], fx.m_aProcessors[i].m_key.fxSlot);
    EXPECT_NE(nullptr, fx.m_aProcessors[i].m_pProcessor);
    // A stage whose consumer index is its own has no later stage consuming its objects.
    EXPECT_EQ(i, fx.m_aProcessors[i].m_consumerIdx);
  }

  // Consumer indices keep naming the same stages when a slot comes in or goes before them.
  fx.SetCollectDependency(0, 2);  // slot 2
  fx.SetCollectDependency(1, 3);  // slot 5
  // Slot 1 enters at index 2 and pushes slots 2 and 5 to indices 3 and 4, so the stored
  // dependencies 2 and 3 have to become 3 and 4.
  ASSERT_NE(nullptr, fx.m_aProcessors.Set(CZuBusFX::ProcessorSlotKey{1, false}));
  ASSERT_EQ(5u, fx.m_aProcessors.Length());
  EXPECT_EQ(1u, fx.m_aProcessors[2].m_key.fxSlot);
  EXPECT_EQ(2u, fx.m_aProcessors[2].m_consumerIdx);
  EXPECT_EQ(2u, fx.m_aProcessors[fx.GetCollectDependency(0)].m_key.fxSlot);
  EXPECT_EQ(5u, fx.m_aProcessors[fx.GetCollectDependency(1)].m_key.fxSlot);
  fx.m_aProcessors.Unset(3);  // slot 2: its producer falls back on the removed slot's consumer
  EXPECT_EQ(0u, fx.GetCollectDependency(0));
  // Slot 5 has moved from index 4 to 3, and the dependency has moved with it.
  EXPECT_EQ(5u, fx.m_aProcessors[fx.GetCollectDependency(1)].m_key.fxSlot);
}

TEST_F(BusFX, ObjectGainIsAppliedBeforeAStageThatDoesNotUseIt) {
  struct Case {
    ZuRamp gain;
    ZuUInt16 valid;
    float first, last;  // expected first and last valid sample for an input of 1
  };
  const Case cases[] = {
      {ZuRamp(0.5f, 0.5f), kFrames, 0.5f, 0.5f},
      {ZuRamp(1.f, 1.f), kFrames, 1.f, 1.f},
      {ZuRamp(0.f, 1.f), 13, 0.f, 12.f / 13.f},  // frame k at k/n: starts at fPrev
      {ZuRamp(1.f, 0.5f), 16, 1.f, 1.f - 0.5f * 15.f / 16.f},
  };
  Put(0, kPassThrough);
  for (const Case& c : cases) {
    CZuBusFX fx;
    Start(fx, kStereo);
    CZuBusFX::Object* o = Input(fx, 7, kStereo, 1.f);
    ASSERT_NE(nullptr, o);
    ASSERT_EQ(1u, Stage(fx, 1).m_aFX.Length());
    // Set after Input, which marks all 64 frames valid. The ramp spans the valid frames only, not
    // the whole buffer.
    o->buffer.uValidFrames = c.valid;
    o->pMetadata->cumulativeGain = c.gain;
    fx.ExecuteFx();
    ASSERT_EQ((size_t)c.valid, g_knobs.seen.size());
    EXPECT_FLOAT_EQ(c.first, g_knobs.seen.front()) << c.gain.fPrev << " -> " << c.gain.fNext;
    // The last sample stays one step short of fNext: from 1 to 0.5 over 16 frames it is 1 - 0.5 *
    // 15 / 16 = 0.53125.
    EXPECT_FLOAT_EQ(c.last, g_knobs.seen.back());
    EXPECT_FLOAT_EQ(c.last, o->buffer.GetChannel(1)[c.valid - 1]) << "every plane";
    // Once in the samples, the gain goes back to 1 at both ends, or a later stage would apply it a
    // second time.
    EXPECT_EQ(1.f, o->pMetadata->cumulativeGain.fPrev);
    EXPECT_EQ(1.f, o->pMetadata->cumulativeGain.fNext);
  }

  // An object processor that uses the gain attribute gets the samples and the gain as they are.
  m_pBus->m_effectSlots.Term();
  Put(0, kObjectProc);
  g_knobs.bObjectProcInPlace = true;
  g_knobs.bObjectProcUsesGain = true;
  CZuBusFX fx;
  Start(fx, kObjects);
  CZuBusFX::Object* o = Input(fx, 9, kStereo, 1.f);
  ASSERT_NE(nullptr, o);
  o->pMetadata->cumulativeGain = ZuRamp(0.5f, 0.5f);
  fx.ExecuteFx();
  EXPECT_EQ(1, g_knobs.nObjectsSeen);
  // Sample still 1 and gain still 0.5: the gain travels on beside the samples instead of being
  // multiplied in.
  EXPECT_EQ(1.f, o->buffer.GetChannel(0)[0]);
  EXPECT_EQ(0.5f, o->pMetadata->cumulativeGain.fNext);
}

TEST_F(BusFX, BypassingAnOutOfPlaceStageHandsTheNextStageTheEarlierObjects) {
  Put(0, kDelay);
  Put(1, kGain);
  CZuBusFX fx;
  Start(fx, kStereo);
  CZuBusFX::Object* in = Input(fx, 11, kStereo, 1.f);
  ASSERT_NE(nullptr, in);
  CZuBusFX::Processor& delay = Stage(fx, 1);
  CZuBusFX::Processor& gain = Stage(fx, 2);
  ASSERT_FALSE(delay.m_bIsInPlace);
  ASSERT_EQ(1u, delay.m_aFxObject.Length());
  // Kept to tell a rebuilt delay object from the present one further down.
  const ZuAudioObjectID delayedKey = delay.m_aFxObject[0]->pMetadata->key;
  EXPECT_EQ(1u, fx.GetCollectDependency(0));
  ASSERT_EQ(1u, gain.m_aFX.Length());
  // The gain works on the delay's output object, not on input 11, so its instance carries the
  // delayed object's key.
  EXPECT_EQ(delayedKey, gain.m_aFX[0]->inputObjectKey);
  EXPECT_TRUE(ZU::ChannelConfig::IsEqual(kMono, fx.GetOutputConfig()));
  // The in-place gain makes no objects of its own, so the chain still ends in the delay's list.
  EXPECT_EQ(&delay.m_aFxObject, fx.ExecuteFx());

  fx.SetFxBypass(0, 1);
  // The bypass value is set first and the update then rewires the chain: the mixing stage becomes
  // its own consumer again and the gain moves over to the input.
  fx.SetInsertFxUpdate((ZuUInt32)-1, false);
  EXPECT_EQ(0u, fx.GetCollectDependency(0));
  EXPECT_EQ(1u, fx.GetCollectDependency(1));
  ASSERT_EQ(1u, gain.m_aFX.Length());
  EXPECT_EQ(11u, gain.m_aFX[0]->inputObjectKey) << "the gain now works on the input object";
  EXPECT_TRUE(ZU::ChannelConfig::IsEqual(kStereo, fx.GetOutputConfig()));
  // Read after the update, so the one extra reset counted below falls within ExecuteFx.
  const int nResets = g_knobs.nResets;
  EXPECT_EQ(&fx.m_arInObjects, fx.ExecuteFx());
  // Exactly one halving of 1: in the earlier run the gain worked on the delay's output and left
  // the input alone.
  EXPECT_EQ(0.5f, in->buffer.GetChannel(1)[5]);
  EXPECT_EQ(nResets + 1, g_knobs.nResets) << "the newly bypassed delay is reset once";

  fx.SetFxBypass(0, 0);
  fx.SetInsertFxUpdate((ZuUInt32)-1, false);
  ASSERT_EQ(1u, delay.m_aFxObject.Length()) << "rebuilt";
  // The delay's object was made anew under another key, so the gain's instance has to be bound
  // again as well.
  EXPECT_NE(delayedKey, delay.m_aFxObject[0]->pMetadata->key);
  EXPECT_EQ(1u, fx.GetCollectDependency(0));
  ASSERT_EQ(1u, gain.m_aFX.Length());
  EXPECT_EQ(delay.m_aFxObject[0]->pMetadata->key, gain.m_aFX[0]->inputObjectKey);
  EXPECT_EQ(&delay.m_aFxObject, fx.ExecuteFx());

  // Bypass-all: the input objects leave the chain, in the bus's configuration.
  fx.SetInsertFxBypassAll(1);
  EXPECT_TRUE(fx.m_bBypassChanged);
  EXPECT_TRUE(ZU::ChannelConfig::IsEqual(kStereo, fx.GetOutputConfig()));
  EXPECT_EQ(&fx.m_arInObjects, &fx.GetFinalObjects());
}

TEST_F(BusFX, BypassValuesAreReadAgainFromTheBus) {
  Put(0, kDelay);
  CZuBusFX fx;
  Start(fx, kStereo);
  ASSERT_NE(nullptr, Input(fx, 81, kStereo, 1.f));
  CZuBusFX::Processor& delay = Stage(fx, 1);
  // Running once gives the delay's output object its sample memory, which the reset below is
  // expected to drop.
  fx.ExecuteFx();
  ASSERT_NE(nullptr, delay.m_aFxObject[0]->buffer.pData);

  // Changes the bus alone; the instance learns of it only when it reads the values again.
  ASSERT_EQ(ZU_Success, m_pBus->m_effectSlots.SetBypass(0, true));
  fx.RefreshInsertFxBypass();
  EXPECT_TRUE(fx.m_bBypassChanged);
  EXPECT_NE(0, delay.iBypass);
  EXPECT_EQ(nullptr, delay.m_aFxObject[0]->buffer.pData) << "a newly bypassed out-of-place stage resets its objects";

  // Cleared by hand, so that a mark set by the second refresh would show.
  fx.m_bBypassChanged = false;
  fx.RefreshInsertFxBypass();
  EXPECT_FALSE(fx.m_bBypassChanged) << "no change, no mark";

  ASSERT_EQ(ZU_Success, m_pBus->m_effectSlots.SetBypassAll(true));
  fx.UpdateBypassFx();
  EXPECT_NE(0, fx.m_iBypassAllFX);
  EXPECT_TRUE(fx.m_bBypassChanged);
  // A slot the bus does not have is created only to be bypassed.
  fx.SetFxBypass(7, 0);
  // Two entries are the mixing stage and slot 0: a bypass of 0 for the absent slot 7 adds nothing,
  // while a bypass of 1 adds a third.
  EXPECT_EQ(2u, fx.m_aProcessors.Length());
  fx.SetFxBypass(7, 1);
  EXPECT_EQ(3u, fx.m_aProcessors.Length());
}

// A change of bypass changes what shapes the output: the context pans again at the next gains.
TEST_F(BusFX, ABypassChangeMakesTheContextsPanningStale) {
  Put(0, kDelay);
  CZuBusFX fx;
  Start(fx, kStereo);
  ZuTest::BehavioralCtx ctx;
  fx.m_pContext = &ctx;
  struct Step {
    const char* what;
    void (*apply)(CZuBusFX&);
    bool stale;
  };
  // The steps share one instance and build on each other. Going from 1 to 2 for bypass-all changes
  // nothing, as both values mean bypassed; the last step finds the slot at 1 and the bus at 0.
  const Step steps[] = {
      {"bypass all", [](CZuBusFX& f) { f.SetInsertFxBypassAll(1); }, true},
      {"bypass all again", [](CZuBusFX& f) { f.SetInsertFxBypassAll(2); }, false},
      {"bypass a slot", [](CZuBusFX& f) { f.SetFxBypass(0, 1); }, true},
      {"the same slot again", [](CZuBusFX& f) { f.SetFxBypass(0, 1); }, false},
      {"the bus's slot values", [](CZuBusFX& f) { f.RefreshInsertFxBypass(); }, true},  // the bus says 0
  };
  for (const Step& s : steps) {
    // Each step starts from a valid pan of 0, so only a step that marks the panning stale leaves
    // kZuInvalidPrevPan behind.
    ctx.m_Prev2DParams.m_fPAN_X_2D = 0.f;
    s.apply(fx);
    EXPECT_EQ(s.stale ? kZuInvalidPrevPan : 0.f, ctx.m_Prev2DParams.m_fPAN_X_2D) << s.what;
  }
  // The context is declared after the instance and so destroyed first; detaching it keeps the
  // instance's destructor from seeing a dead pointer.
  fx.m_pContext = nullptr;
}

TEST_F(BusFX, OutOfPlaceEffectInAnInPlaceOnlyUpdateIsNotCompatibleAndRebuilds) {
  Put(0, kGain);
  CZuBusFX fx;
  Start(fx, kStereo);
  ASSERT_NE(nullptr, Input(fx, 21, kStereo, 1.f));
  ASSERT_EQ(1u, Stage(fx, 1).m_aFX.Length());
  // Swaps the effect on the bus while the instance still runs the gain.
  Put(0, kDelay);
  // This call takes the chain index, 1, while SetInsertFx below takes the slot, 0; both mean the
  // same stage.
  EXPECT_EQ(ZU_NotCompatible, fx.TrySetInPlaceInsertFx(1, &fx.m_arInObjects, false));
  // The refused update has already dropped the old gain, so the stage stays empty until the full
  // rebuild.
  EXPECT_FALSE(Stage(fx, 1).HasInstances());
  fx.SetInsertFx(0);
  CZuBusFX::Processor& p = Stage(fx, 1);
  EXPECT_FALSE(p.m_bIsInPlace);
  ASSERT_EQ(1u, p.m_aFX.Length());
  EXPECT_EQ(1u, p.m_aFxObject.Length());
  EXPECT_EQ(1u, fx.GetCollectDependency(0));
  EXPECT_TRUE(fx.m_bEffectCreated);
}

TEST_F(BusFX, AFailingPluginLeavesItsStageFailedAndTheAudioSkipsIt) {
  for (bool bInPlace : {true, false}) {
    // Empties the slots of the previous round, since both rounds use the same bus.
    m_pBus->m_effectSlots.Term();
    Put(0, kFailInit);
    Put(3, kGain);
    g_knobs.bFailInPlace = bInPlace;
    CZuBusFX fx;
    Start(fx, kStereo);
    CZuBusFX::Object* in = Input(fx, 31, kStereo, 1.f);
    ASSERT_NE(nullptr, in);
    EXPECT_TRUE(Stage(fx, 1).m_bFailed) << bInPlace;
    EXPECT_FALSE(Stage(fx, 1).HasInstances());
    EXPECT_TRUE(Stage(fx, 1).m_aFxObject.IsEmpty());
    ASSERT_EQ(1u, Stage(fx, 2).m_aFX.Length()) << "the chain goes on without it";
    // The gain is bound straight to the input's key, as if the failed stage were not in the chain.
    EXPECT_EQ(31u, Stage(fx, 2).m_aFX[0]->inputObjectKey);
    EXPECT_EQ(0u, fx.GetCollectDependency(0));
    EXPECT_EQ(&fx.m_arInObjects, fx.ExecuteFx());
    EXPECT_EQ(0.5f, in->buffer.GetChannel(0)[0]);
    // Until a rebuild clears the mark, a new object gets nothing from the failed stage.
    ASSERT_NE(nullptr, Input(fx, 32, kStereo, 1.f));
    EXPECT_FALSE(Stage(fx, 1).HasInstances());
    // One instance each for objects 31 and 32.
    EXPECT_EQ(2u, Stage(fx, 2).m_aFX.Length());
  }
}

TEST_F(BusFX, ObjectProcessorMakesOutputObjectsThatLaterStagesFollowAndCollect) {
  Put(0, kObjectProc);
  Put(1, kGain);
  CZuBusFX fx;
  Start(fx, kObjects);
  ASSERT_NE(nullptr, Input(fx, 41, kStereo, 1.f));
  ASSERT_NE(nullptr, Input(fx, 42, kStereo, 1.f));
  CZuBusFX::Processor& proc = Stage(fx, 1);
  EXPECT_TRUE(proc.m_bObjectProcessor);
  EXPECT_EQ(1u, proc.m_aFX.Length()) << "one instance for every object";
  EXPECT_FALSE(Stage(fx, 2).HasInstances()) << "its objects come from CreateOutputObjects";

  // The call fills these arrays with pointers to buffers and metadata that the processor's own
  // objects hold, so they are good only as long as those objects.
  ZuAudioBuffer* buffers[3] = {};
  ZuAudioObject* metas[3] = {};
  ZuAudioObjects objects = {3, buffers, metas};
  ASSERT_EQ(ZU_Success, fx.CreateOutputObjects(0, kMono, objects));
  ASSERT_EQ(3u, proc.m_aFxObject.Length());
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(&proc.m_aFxObject[k]->buffer, buffers[k]);
    EXPECT_NE(nullptr, buffers[k]->pData);
    EXPECT_EQ(metas[k], proc.m_aFxObject[k]->pMetadata);
  }
  // Making the output objects extends the later stages at once, with no separate update.
  EXPECT_EQ(3u, Stage(fx, 2).m_aFX.Length()) << "an ordinary effect gets one instance per object";
  // A capacity of 0 with null arrays only asks for the number of objects.
  ZuAudioObjects count = {0, nullptr, nullptr};
  fx.GetOutputObjects(0, count);
  EXPECT_EQ(3u, count.uNumObjects);
  ZuAudioObjects two = {2, buffers, metas};
  fx.GetOutputObjects(0, two);
  // The capacity passed in caps the answer: two of the three objects.
  EXPECT_EQ(2u, two.uNumObjects);
  ZuAudioObjects none = {5, buffers, metas};
  fx.GetOutputObjects(9, none);
  // An unknown slot has to overwrite the 5 passed in with 0.
  EXPECT_EQ(0u, none.uNumObjects);
  EXPECT_EQ(ZU_Fail, fx.CreateOutputObjects(1, kMono, objects)) << "not an object processor";
  // The chain's output counts as objects, although each single object is mono.
  EXPECT_EQ(ZU_ChannelConfigType_Objects, fx.GetOutputConfig().eConfigType);

  for (CZuBusFX::Object* o : proc.m_aFxObject) o->buffer.eState = ZU_DataReady;
  EXPECT_EQ(&proc.m_aFxObject, fx.ExecuteFx());
  // The processor sees the two input objects, not its three outputs.
  EXPECT_EQ(2, g_knobs.nObjectsSeen);
  const ZuAudioObjectID endedKey = proc.m_aFxObject[1]->pMetadata->key;
  // Ending one output object makes CollectFx drop it together with the gain instance that follows
  // it.
  proc.m_aFxObject[1]->buffer.eState = ZU_NoMoreData;
  fx.CollectFx();
  ASSERT_EQ(2u, proc.m_aFxObject.Length());
  for (CZuBusFX::Object* o : proc.m_aFxObject) EXPECT_NE(endedKey, o->pMetadata->key);
  ASSERT_EQ(2u, Stage(fx, 2).m_aFX.Length()) << "the ended object's instance went at the end of the frame";
  for (CZuBusFX::FX* f : Stage(fx, 2).m_aFX) EXPECT_NE(endedKey, f->inputObjectKey);
}

TEST_F(BusFX, AnOutOfPlaceStageLetsGoOfAnObjectOnlyOnceItsInputIsGone) {
  Put(0, kDelay);
  Put(1, kGain);
  CZuBusFX fx;
  Start(fx, kStereo);
  CZuBusFX::Object* a = Input(fx, 71, kStereo, 1.f);
  ASSERT_NE(nullptr, a);
  ASSERT_NE(nullptr, Input(fx, 72, kStereo, 1.f));
  CZuBusFX::Processor& delay = Stage(fx, 1);
  ASSERT_EQ(2u, delay.m_aFxObject.Length());
  fx.ExecuteFx();
  // The argument is an index into the input objects, here that of key 71.
  EXPECT_FALSE(fx.CanCollectBusObject(0)) << "the delay's object for it still plays";

  a->buffer.eState = ZU_NoMoreData;
  fx.ExecuteFx();  // the delay hands the end on
  EXPECT_TRUE(fx.CanCollectBusObject(0)) << "ended at the end of the mixing stage's consumer chain";
  fx.CollectFx();
  EXPECT_EQ(2u, delay.m_aFX.Length()) << "its input is still there";

  // Removing the input lifts the last hold on the delay's instance, so the next collection frees
  // it, its output object and the gain instance behind it.
  fx.RemoveInputObject(0);
  fx.CollectFx();
  ASSERT_EQ(1u, delay.m_aFX.Length());
  EXPECT_EQ(72u, delay.m_aFX[0]->inputObjectKey);
  ASSERT_EQ(1u, Stage(fx, 2).m_aFX.Length());
  EXPECT_EQ(delay.m_aFxObject[0]->pMetadata->key, Stage(fx, 2).m_aFX[0]->inputObjectKey);

  // The last one goes too: the stage is dropped and the mixing stage consumes its own objects again.
  fx.m_arInObjects[0]->buffer.eState = ZU_NoMoreData;
  fx.ExecuteFx();
  fx.RemoveInputObject(0);
  fx.CollectFx();
  EXPECT_FALSE(delay.HasInstances());
  EXPECT_TRUE(delay.m_aFxObject.IsEmpty());
  EXPECT_EQ(0u, fx.GetCollectDependency(0));
  EXPECT_FALSE(Stage(fx, 2).HasInstances());
}

TEST_F(BusFX, MeteringFlagsGoToTheObjectsThatLeaveTheChain) {
  Put(0, kDelay);
  CZuBusFX fx;
  Start(fx, kStereo);
  CZuBusFX::Object* in = Input(fx, 51, kStereo, 1.f);
  ASSERT_NE(nullptr, in);
  fx.EnableMetering((ZuMeteringFlags)(ZU_EnableBusMeter_Peak | ZU_EnableBusMeter_3DMeter));
  CZuBusFX::Object* out = Stage(fx, 1).m_aFxObject[0];
  EXPECT_EQ(ZU_EnableBusMeter_Peak, out->m_MeterCtxFactory.m_flags) << "only the low five bits";
  EXPECT_TRUE(ZU::ChannelConfig::IsEqual(kMono, out->m_MeterCtxFactory.m_channelConfig));
  // The input is consumed by the delay and does not leave the chain, so it is not metered.
  EXPECT_EQ(ZU_NoMetering, in->m_MeterCtxFactory.m_flags);

  fx.ExecuteFx();
  fx.ExecuteFx();  // the delay's output is 1 from the second frame on
  out->pMetadata->cumulativeGain = ZuRamp(1.f, 0.5f);
  // Sample 1 times end gain 0.5 times volume 2 is about 1; using the ramp's start would give about
  // 2.
  out->RunMeter(2.f, ZU_NoMetering, 0, 0);
  ASSERT_NE(nullptr, out->m_MeterCtxFactory.GetMeter());
  EXPECT_FLOAT_EQ(1.0009619f, out->m_MeterCtxFactory.GetMeter()->m_metering.peak[0]) << "gain end x volume";

  fx.SetFxBypass(0, 1);
  // With the delay bypassed the input itself leaves the chain, so the refresh moves the flags to
  // it.
  fx.RefreshMeterWatch();
  EXPECT_EQ(ZU_EnableBusMeter_Peak, in->m_MeterCtxFactory.m_flags);
}

TEST_F(BusFX, AllocationFailuresOverChainRebuildsLeakNothing) {
  Put(0, kGain);
  Put(2, kDelay);
  Put(4, kGain);
  // The sweep repeats the body with allocations failing; true is returned only for a chain that
  // was built whole. The instance is local, so each early return runs its destructor on a
  // half-built chain.
  const long failures = ZuTest::SweepAllocationFailures([&] {
    CZuBusFX fx;
    fx.m_BusContext = ZU::CZuBusCtx(m_pBus, 1);
    fx.m_cfg = kStereo;
    if (fx.SetupProcessors() != ZU_Success) return false;
    if (!fx.CreateInputObject(61, kStereo) || !fx.CreateInputObject(62, kStereo)) return false;
    fx.SetAllInsertFx();
    // Bypassing slot 2 and bringing it back takes the delay out of the chain and builds it again,
    // which adds allocations that can fail.
    fx.SetFxBypass(2, 1);
    fx.SetInsertFxUpdate((ZuUInt32)-1, false);
    fx.SetFxBypass(2, 0);
    fx.SetInsertFxUpdate((ZuUInt32)-1, false);
    // Four entries are the mixing stage and slots 0, 2 and 4; two input objects give two instances
    // or output objects per stage.
    return fx.m_aProcessors.Length() == 4 && Stage(fx, 1).m_aFX.Length() == 2 && Stage(fx, 2).m_aFxObject.Length() == 2 &&
           Stage(fx, 3).m_aFX.Length() == 2;
  });
  // A sweep that met only a few failures would not have gone deep into the rebuilds.
  EXPECT_GE(failures, 10);
}

}  // namespace
