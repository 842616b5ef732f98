// The insert-effect nodes behind a ramp source: in-place tails after the source ended, bypass that
// resets a plug-in once, plug-ins whose media arrive late, the object-processing node, the
// out-of-place node and its centre-pan bypass, time skips, and failures without leaks.
#include <gtest/gtest.h>
#include <math.h>

#include <new>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuFXMemAlloc.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSpeakerPan.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLBQFNode.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLFilterNode.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLFilterNodeOutOfPlace.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLSrcCbxNode.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLVolAutmNode.h"
#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuAudioObject.h"
#include "ZU/SoundEngine/Common/ZuBankMgr.h"
#include "ZuVPLTestSource.h"
#include "support/ZuTestMemHooks.h"
#include "support/ZuTestSeamCalls.h"
#include "support/ZuTestWrappedMedia.h"
#include "support/ZuTestFxSettings.h"

using namespace ZuTest;

namespace {

// With the fixture's 600-frame source, one pull of this size leaves 88 frames for the second, so
// the end of the source falls inside a buffer.
const ZuUInt16 kFrame = 512;
const ZuChannelConfig kMono = ZU::ChannelConfig::Standard(0x4);
const ZuChannelConfig kStereo = ZU::ChannelConfig::Standard(0x3);

// What the test plug-ins were asked to do; they live in plug-in memory and die at Term.
struct Calls {
  // The counters stay with the test because Term frees the plug-in, and most checks on nTerms and
  // the other counts are made after that or without a pointer to it.
  int nInits = 0, nResets = 0, nExecutes = 0, nTerms = 0, nTimeSkips = 0;
  // Runs made while no Init had succeeded. The tests that read it expect 0.
  int nRunsUninitialised = 0;
  // The answer the plug-in's Init will give; a test sets it before the node gets to call Init.
  ZURESULT eInit = ZU_Success;
  ZuAudioFormat initFormat{};
};

// Shared bookkeeping for the in-place, object and out-of-place interfaces. Derived classes add
// Execute, which must begin with CountRun, and TimeSkip where the tests use it.
template <class Interface>
class TestPlugin : public Interface {
 public:
  explicit TestPlugin(Calls* in_pCalls) : m_pCalls(in_pCalls) {}
  ZURESULT Term(IZuPluginMemAlloc* in_pAllocator) override {
    // Counted first, because m_pCalls is a member and is gone once the destructor has run. The
    // allocator is a parameter, so it can still be used afterwards.
    ++m_pCalls->nTerms;
    IZuPlugin* pSelf = this;
    pSelf->~IZuPlugin();
    // NewPlugin built the object with placement new in a raw block, so destruction and freeing are
    // two separate steps and plain delete would not match.
    in_pAllocator->Free(pSelf);
    return ZU_Success;
  }
  ZURESULT Reset() override {
    ++m_pCalls->nResets;
    return ZU_Success;
  }
  ZURESULT GetPluginInfo(ZuPluginInfo&) override { return ZU_Success; }
  ZURESULT Init(IZuPluginMemAlloc*, ZU::IZuEffectPluginContext*, IZuPluginParam*, ZuAudioFormat& io_format) override {
    // Attempts are counted, including those that then fail with eInit.
    ++m_pCalls->nInits;
    // Copied on entry, before a derived Init such as UpMix's rewrites the format, so this is what
    // the node offered and not what the plug-in chose.
    m_pCalls->initFormat = io_format;
    // Stays false after a refused Init, which lets CountRun notice a node that runs the plug-in
    // anyway.
    m_bInitialised = m_pCalls->eInit == ZU_Success;
    return m_pCalls->eInit;
  }
  void CountRun() {
    ++m_pCalls->nExecutes;
    if (!m_bInitialised) ++m_pCalls->nRunsUninitialised;
  }

  Calls* m_pCalls;
  bool m_bInitialised = false;
};

// Builds a plug-in in the effect allocator's memory. The node it is passed to takes it over and
// ends it through Term, even when the node's Init fails. Returns null if the allocation fails,
// which the allocation sweep has to check for.
template <class T>
T* NewPlugin(Calls* in_pCalls) {
  void* p = ZuFXMemAlloc::m_instanceLower.Malloc(sizeof(T), __FILE__, __LINE__);
  return p ? ::new (p) T(in_pCalls) : nullptr;
}

// Halves the signal; after the input ended it plays m_nTail more buffers of 0.25.
class GainWithTail : public TestPlugin<IZuInPlaceEffectPlugin> {
 public:
  using TestPlugin::TestPlugin;
  void Execute(ZuAudioBuffer* io_pBuffer) override {
    CountRun();
    // Only the valid frames are scaled, so a run without new input changes nothing here and goes
    // straight to the tail.
    for (ZuUInt32 c = 0; c < io_pBuffer->NumChannels(); ++c)
      for (ZuUInt32 i = 0; i < io_pBuffer->uValidFrames; ++i) io_pBuffer->GetChannel(c)[i] *= 0.5f;
    // A tail starts only once the input has ended; with the count used up, ZU_NoMoreData is left
    // standing and the voice can end.
    if (io_pBuffer->eState != ZU_NoMoreData || m_nTail == 0) return;
    // The run that carries the last input frames spends a count too. With 2, that run takes it to
    // 1, the next run without input plays 0.25 and takes it to 0, and the one after that ends.
    --m_nTail;
    for (ZuUInt32 c = 0; c < io_pBuffer->NumChannels(); ++c)
      for (ZuUInt32 i = io_pBuffer->uValidFrames; i < io_pBuffer->uMaxFrames; ++i) io_pBuffer->GetChannel(c)[i] = 0.25f;
    io_pBuffer->uValidFrames = io_pBuffer->uMaxFrames;
    // Replacing ZU_NoMoreData with ZU_DataReady is how the effect asks to be run again although
    // the source is finished.
    io_pBuffer->eState = ZU_DataReady;
  }
  // The frame count comes by value, so an in-place effect cannot change how far the input skips,
  // unlike UpMix below.
  ZURESULT TimeSkip(ZuUInt32) override {
    ++m_pCalls->nTimeSkips;
    return ZU_DataReady;
  }
  int m_nTail = 2;
};

// Leaves a gain of 0.5 and a name of its own on the one object it is given.
class ObjectGain : public TestPlugin<IZuInPlaceObjectPlugin> {
 public:
  using TestPlugin::TestPlugin;
  void Execute(const ZuAudioObjects& io_objects) override {
    CountRun();
    // A failed ASSERT only leaves Execute; the members then keep their initial values and the
    // test's later checks fail on them.
    ASSERT_EQ(1u, io_objects.uNumObjects);
    ZuAudioObject& o = *io_objects.ppObjects[0];
    // Copied out during the run, since the object and its name do not outlast it.
    m_key = o.key;
    m_priority = o.priority;
    m_pData = io_objects.ppObjectBuffers[0]->pData;
    // Start and end of the ramp are equal, so the gain is flat across the buffer. The samples are
    // left alone: it is up to the node to apply the gain.
    o.cumulativeGain = ZuRamp(0.5f, 0.5f);
    // The copied name takes memory that the node has to free along with the object; the test
    // compares live allocation counts to see that it does.
    o.objectName.SetCopy("attached");
  }
  ZuAudioObjectID m_key = 0;
  ZuPriority m_priority = 0;
  void* m_pData = nullptr;
};

// Mono in, stereo out: the input frames on both sides; converts a time skip to half the frames.
class UpMix : public TestPlugin<IZuOutOfPlaceEffectPlugin> {
 public:
  using TestPlugin::TestPlugin;
  ZURESULT Init(IZuPluginMemAlloc* a, ZU::IZuEffectPluginContext* c, IZuPluginParam* p, ZuAudioFormat& f) override {
    // The base runs first so that it records the mono input format. The stereo layout is written
    // afterwards, which is how the node learns the output format.
    const ZURESULT e = TestPlugin::Init(a, c, p, f);
    f.channelConfig = kStereo;
    return e;
  }
  void Execute(ZuAudioBuffer* in_pIn, ZuUInt32 in_uInOffset, ZuAudioBuffer* out_pOut) override {
    CountRun();
    // Output already in the buffer is kept and added to, because one output buffer may need
    // several inputs. With inputs of 300 and a buffer of 500, the first run writes 300 frames and
    // the second finds room for 200.
    const ZuUInt32 uRoom = out_pOut->uMaxFrames - out_pOut->uValidFrames;
    const ZuUInt32 n = in_pIn->uValidFrames < uRoom ? in_pIn->uValidFrames : uRoom;
    for (ZuUInt32 c = 0; c < 2; ++c)
      for (ZuUInt32 i = 0; i < n; ++i)
        out_pOut->GetChannel(c)[out_pOut->uValidFrames + i] = in_pIn->GetChannel(0)[in_uInOffset + i];
    // What stays in uValidFrames is the input not yet used. The plug-in does not move the offset
    // itself; it reads from whatever in_uInOffset the node passes on the next run.
    in_pIn->uValidFrames = (ZuUInt16)(in_pIn->uValidFrames - n);
    out_pOut->uValidFrames = (ZuUInt16)(out_pOut->uValidFrames + n);
    // A full output is ready even if the input has ended, since input frames may be left over.
    // ZU_NoMoreData needs both an ended input and none of it left; otherwise more input is asked
    // for.
    if (out_pOut->uValidFrames == out_pOut->uMaxFrames)
      out_pOut->eState = ZU_DataReady;
    else
      out_pOut->eState = in_pIn->eState == ZU_NoMoreData && in_pIn->uValidFrames == 0 ? ZU_NoMoreData : ZU_DataNeeded;
  }
  ZURESULT TimeSkip(ZuUInt32& io_uFrames) override {
    ++m_pCalls->nTimeSkips;
    // Turns output frames into input frames: a skip of 512 becomes 256 on the source, and a skip
    // of 1 becomes 0.
    io_uFrames /= 2;
    return ZU_DataReady;
  }
};

ZuAudioFormat PipelineFormat(ZuChannelConfig in_cfg) {
  ZuAudioFormat f;
  // Each sample is a 4-byte float, so the block size is 4 for mono and 8 for stereo.
  f.SetAll(48000, in_cfg, 32, 4 * in_cfg.uNumChannels, ZU_FLOAT, ZU_NONINTERLEAVED);
  return f;
}

// A voice cut down to one ramp source, one set of effect settings and the node a test creates
// itself. Start initialises and connects the node, Pull plays the part of the chain, and the test
// must call Term on the node so that its instance leaves the settings before TearDown releases
// them.
class FilterNodesTest : public PipelineTest {
 protected:
  void SetUp() override {
    PipelineTest::SetUp();
    ASSERT_TRUE(m_index.Init());
    g_pIndex = &m_index;
    g_pBankManager = &m_banks;
    ASSERT_EQ(ZU_Success, m_banks.Init());
    m_pFx = ZuTest::MakeEffect(700, true, 0x30071);
    ASSERT_NE(nullptr, m_pFx);
    m_desc.pFx = m_pFx;
    m_pFx->AddRef();  // the descriptor's reference
    // The voice and its context point at each other, and slot 0 holds the source as the current
    // one.
    m_cbx.m_pContext = &m_pbi;
    m_cbx.m_pSources[0] = &m_src;
    m_pbi.m_pCbx = &m_cbx;
  }
  void TearDown() override {
    // Undoes SetUp backwards. The settings have two references, the descriptor's and the
    // fixture's, and both go while the bank manager and the index still exist.
    m_desc.Reset();
    m_pFx->Release();
    m_cbx.m_pSources[0] = nullptr;  // the fixture's own source: the voice does not delete it
    m_cbx.m_PendingMarkers.Term();
    m_banks.Term();
    g_pBankManager = nullptr;
    g_pIndex = nullptr;
    m_index.Term();
    PipelineTest::TearDown();
  }

  // One buffer as the chain pulls it through one effect node behind the source.
  ZuVPLState Pull(CZuVPLFilterNodeBase& io_fx, RampPlanesSource& io_src, ZuUInt16 in_uMaxFrames = kFrame) {
    ZuVPLState state;
    state.uMaxFrames = in_uMaxFrames;
    // The node is asked before the source, because it may be able to answer on its own from a tail
    // or from input it kept.
    io_fx.GetBuffer(state);
    // The limit turns a node that asks for data forever into a failed check instead of a hanging
    // test.
    for (int guard = 0; guard < 64 && state.result == ZU_DataNeeded; ++guard) {
      // Set again on each round, since the state has been through the node and the source in
      // between.
      state.uMaxFrames = in_uMaxFrames;
      io_src.GetBuffer(state);
      // Any other result goes back to the caller as it is, without running the node on it.
      if (state.result != ZU_DataReady && state.result != ZU_NoMoreData) break;
      io_fx.ConsumeBuffer(state);
    }
    return state;
  }
  // Plane c of the state's valid frames.
  static std::vector<ZuReal32> Plane(const ZuVPLState& in_state, ZuUInt32 in_uChannel) {
    // Planes lie uMaxFrames apart, however few frames are valid: with 188 valid frames of 512,
    // channel 1 still starts at sample 512.
    const ZuReal32* p = static_cast<const ZuReal32*>(in_state.pData) + (size_t)in_uChannel * in_state.uMaxFrames;
    return std::vector<ZuReal32>(p, p + in_state.uValidFrames);
  }
  static std::vector<ZuReal32> Ramp(ZuUInt32 in_uFrom, ZuUInt32 n, ZuReal32 in_fGain) {
    std::vector<ZuReal32> v;
    // Channel 0 alone is enough because the source is mono. Expected values come from one float
    // multiplication, so buffers can be compared exactly.
    for (ZuUInt32 i = 0; i < n; ++i) v.push_back(RampPlanesSource::Value(in_uFrom + i, 0) * in_fGain);
    return v;
  }
  // Initialises the node for mono with a new plug-in and connects it behind the source.
  template <class Plugin>
  ZURESULT Start(CZuVPLFilterNodeBase& io_node, ZuAudioFormat& out_format, Calls* in_pCalls = nullptr) {
    // The format goes in as mono and comes back as the node's output format, stereo in the case of
    // UpMix.
    out_format = PipelineFormat(kMono);
    const ZURESULT eResult =
        io_node.Init(NewPlugin<Plugin>(in_pCalls ? in_pCalls : &m_calls), m_desc, 0, &m_cbx, out_format);
    io_node.Connect(&m_src);
    return eResult;
  }
  // The effect lists medium 601, which is not loaded until MakeMediaArrive.
  void ListMissingMedia() {
    // Has to be called before the node's Init, which is where the missing medium is first noticed.
    m_pFx->m_media.Resize(1);
    m_pFx->m_media[0] = 601;
  }
  void MakeMediaArrive() {
    // Held in a member so that the bytes stay valid for as long as the bank manager may point at
    // them.
    m_media = ZuTest::PluginMedia({1, 2, 3});
    const ZuSourceSettings source = {601, m_media.data(), (ZuUInt32)m_media.size()};
    ASSERT_EQ(ZU_Success, m_banks.AddMediaToTable(&source, 1));
  }

  CZuAudioLibIndex m_index;
  CZuBankMgr m_banks;
  CZuFxBase* m_pFx = nullptr;
  ZuFXDesc m_desc;
  CZuPBI m_pbi;
  // Must be declared after m_pbi, whose address it takes. Tests that need more than 600 frames
  // raise m_uTotal before the first pull.
  RampPlanesSource m_src{&m_pbi, 600, 1};
  CZuVPLSrcCbxNode m_cbx;
  Calls m_calls;
  std::vector<uint8_t> m_media;
};

// Four pulls: a full buffer, the last 88 frames, a tail buffer without input, and the end. The
// source has ended by the second pull, but the result stays ZU_DataReady until the plug-in stops
// extending it.
TEST_F(FilterNodesTest, AnInPlaceEffectPlaysItsTailAfterTheSourceEnded) {
  CZuVPLFilterNode node;
  ZuAudioFormat f;
  ASSERT_EQ(ZU_Success, Start<GainWithTail>(node, f));
  EXPECT_EQ(1, m_calls.nInits);
  EXPECT_EQ(1, m_calls.nResets) << "reset once initialised";
  EXPECT_EQ(m_pFx, node.m_pluginParams.pFx) << "the voice's instance uses the settings";
  EXPECT_EQ(&node.m_pluginParams, m_pFx->FirstInstance());
  EXPECT_EQ(0x30071u, node.m_pluginParams.fxID);

  ZuVPLState a = Pull(node, m_src);
  EXPECT_EQ(ZU_DataReady, a.result);
  EXPECT_EQ(Ramp(0, 512, 0.5f), Plane(a, 0));
  node.ReleaseBuffer();
  EXPECT_EQ(0, m_src.m_nHeld) << "a buffer the node does not own goes back to the input";

  ZuVPLState b = Pull(node, m_src);  // the last 88 frames: the tail keeps the voice going
  EXPECT_EQ(ZU_DataReady, b.result);
  EXPECT_EQ(Ramp(512, 88, 0.5f), Plane(b, 0));
  EXPECT_TRUE(node.m_bLast);
  node.ReleaseBuffer();

  // Taken before the tail so that the next pull can be shown to ask the source for nothing and to
  // allocate exactly one block, which ReleaseBuffer frees again.
  const int nGets = m_src.m_nGets;
  const long nLive = MemHooks::LiveCount();
  ZuVPLState c = Pull(node, m_src);  // no new input: the tail in a buffer of the node's own
  EXPECT_EQ(ZU_DataReady, c.result);
  EXPECT_EQ(std::vector<ZuReal32>(512, 0.25f), Plane(c, 0));
  EXPECT_EQ(nGets, m_src.m_nGets);
  EXPECT_EQ(nLive + 1, MemHooks::LiveCount());
  node.ReleaseBuffer();
  EXPECT_EQ(nLive, MemHooks::LiveCount());

  ZuVPLState d = Pull(node, m_src);  // the tail is over
  EXPECT_EQ(ZU_NoMoreData, d.result);
  EXPECT_EQ(0u, d.uValidFrames);
  node.ReleaseBuffer();
  EXPECT_EQ(0, m_calls.nRunsUninitialised);
  node.Term();
  EXPECT_EQ(1, m_calls.nTerms);
}

// A reset belongs to the change from processing to bypassed, whether the slot or the whole voice
// is bypassed. It is not repeated while the bypass lasts, nor made when processing resumes.
TEST_F(FilterNodesTest, ABypassResetsThePluginOnceWhenItStarts) {
  m_src.m_uTotal = 100000;
  CZuVPLFilterNode node;
  ZuAudioFormat f;
  ASSERT_EQ(ZU_Success, Start<GainWithTail>(node, f));
  struct Step {
    ZuInt16 iSlotBypass;
    ZuInt16 iBypassAll;
    int nResetsAfter;
    bool bProcessed;
  };
  // The count starts at 1 from Init. Slot bypass makes it 2, and going from 1 to 2 in the slot
  // value is still the same bypass. After a processed buffer, the bypass of all effects makes it
  // 3.
  const Step steps[] = {
      {0, 0, 1, true},  {1, 0, 2, false}, {1, 0, 2, false}, {2, 0, 2, false},
      {0, 0, 2, true},  {0, 1, 3, false}, {0, 1, 3, false}, {0, 0, 3, true},
  };
  ZuUInt32 uFrom = 0;
  for (const Step& s : steps) {
    node.m_iBypassed = s.iSlotBypass;
    m_pbi.m_EffectiveParams.iBypassAllFX = s.iBypassAll;
    const int nRuns = m_calls.nExecutes;
    ZuVPLState st = Pull(node, m_src);
    EXPECT_EQ(s.nResetsAfter, m_calls.nResets) << "frame from " << uFrom;
    EXPECT_EQ(s.bProcessed ? nRuns + 1 : nRuns, m_calls.nExecutes);
    // A bypassed buffer comes through at gain 1. The ramp also moves on by 512 each time, so no
    // input is lost or repeated when the bypass changes.
    EXPECT_EQ(Ramp(uFrom, 512, s.bProcessed ? 0.5f : 1.f), Plane(st, 0));
    node.ReleaseBuffer();
    uFrom += 512;
  }
  node.Term();
}

// The in-place node's Init succeeds without its media and leaves the plug-in uninitialised. Pulls
// answer ZU_FormatNotReady until the medium is there, and the next pull both initialises and runs
// the plug-in.
TEST_F(FilterNodesTest, AnInPlaceEffectWhoseMediaComeLateWaitsThenStartsInitialised) {
  ListMissingMedia();
  m_src.m_uTotal = 100000;
  CZuVPLFilterNode node;
  ZuAudioFormat f;
  ASSERT_EQ(ZU_Success, Start<GainWithTail>(node, f));
  EXPECT_FALSE(node.m_bMediaReady);
  EXPECT_EQ(0, m_calls.nInits);
  for (int i = 0; i < 2; ++i) {
    ZuVPLState st = Pull(node, m_src);
    EXPECT_EQ(ZU_FormatNotReady, st.result);
    node.ReleaseBuffer();
  }
  EXPECT_EQ(0, m_calls.nExecutes);
  MakeMediaArrive();
  ZuVPLState st = Pull(node, m_src);
  EXPECT_EQ(ZU_DataReady, st.result);
  EXPECT_EQ(1, m_calls.nInits);
  EXPECT_EQ(1, m_calls.nExecutes);
  // The late Init must get the same format the node was given at its own Init: 48000 Hz, one
  // channel, 32 bits.
  EXPECT_EQ(48000u, m_calls.initFormat.uSampleRate);
  EXPECT_EQ(1u, m_calls.initFormat.channelConfig.uNumChannels);
  EXPECT_EQ(32u, m_calls.initFormat.uBitsPerSample);
  node.ReleaseBuffer();
  EXPECT_EQ(0, m_calls.nRunsUninitialised);
  node.Term();
}

TEST_F(FilterNodesTest, AFailedLateInitialisationStopsTheVoiceAndNeverRunsThePlugin) {
  ListMissingMedia();
  m_src.m_uTotal = 100000;
  CZuVPLFilterNode node;
  ZuAudioFormat f;
  ASSERT_EQ(ZU_Success, Start<GainWithTail>(node, f));
  MakeMediaArrive();
  // Set after Start, because with the medium missing Start has not called the plug-in's Init yet;
  // the refusal hits the late one.
  m_calls.eInit = ZU_Fail;
  // The second pull matters as much as the first: after a failed attempt the node must keep
  // failing and not go on to run the plug-in.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(ZU_Fail, Pull(node, m_src).result);
    node.ReleaseBuffer();
  }
  EXPECT_EQ(0, m_calls.nExecutes);
  node.Term();
}

// The node is initialised by hand instead of through Start, because the test needs the plug-in's
// pointer to read what it saw. That pointer is valid only until node.Term.
TEST_F(FilterNodesTest, AnObjectPluginSeesTheVoiceAsOneObjectAndItsGainIsApplied) {
  m_src.m_uTotal = 100000;
  CZuVPLFilterNodeObjectProc node;
  ZuAudioFormat f = PipelineFormat(kMono);
  ObjectGain* pPlugin = NewPlugin<ObjectGain>(&m_calls);
  ASSERT_EQ(ZU_Success, node.Init(pPlugin, m_desc, 0, &m_cbx, f));
  node.Connect(&m_src);
  // Taken after Init, so only what the pull itself allocates and fails to free would show.
  const long nLive = MemHooks::LiveCount();
  ZuVPLState st = Pull(node, m_src);
  EXPECT_EQ(ZU_DataReady, st.result);
  EXPECT_EQ(~(ZuAudioObjectID)0, pPlugin->m_key);
  EXPECT_EQ(50, pPlugin->m_priority);
  EXPECT_EQ(st.pData, pPlugin->m_pData) << "the object's buffer is the voice's";
  EXPECT_EQ(Ramp(0, 512, 0.5f), Plane(st, 0));
  EXPECT_EQ(nLive, MemHooks::LiveCount()) << "the name the plug-in attached is freed with the object";
  node.ReleaseBuffer();
  node.Term();
}

// The object node follows the same waiting rule as the in-place node: Init succeeds, pulls answer
// ZU_FormatNotReady, and the first pull with the medium present initialises once and runs once.
TEST_F(FilterNodesTest, AnObjectPluginWithoutItsMediaWaitsAndIsNeverRunUninitialised) {
  ListMissingMedia();
  m_src.m_uTotal = 100000;
  CZuVPLFilterNodeObjectProc node;
  ZuAudioFormat f;
  ASSERT_EQ(ZU_Success, Start<ObjectGain>(node, f));
  EXPECT_EQ(ZU_FormatNotReady, Pull(node, m_src).result);
  node.ReleaseBuffer();
  EXPECT_EQ(0, m_calls.nExecutes);
  MakeMediaArrive();
  EXPECT_EQ(ZU_DataReady, Pull(node, m_src).result);
  node.ReleaseBuffer();
  EXPECT_EQ(1, m_calls.nInits);
  EXPECT_EQ(1, m_calls.nExecutes);
  EXPECT_EQ(0, m_calls.nRunsUninitialised);
  node.Term();
}

TEST_F(FilterNodesTest, ABypassedMonoToStereoEffectPassesTheInputAtTheCentrePanGains) {
  m_src.m_uTotal = 100000;
  // Inputs of 300 against outputs of 500 leave part of an input over. Three outputs use exactly
  // five inputs, 1500 frames; the fourth takes 300 and 200 and leaves 100 of the seventh held.
  m_src.m_uChunk = 300;
  CZuVPLFilterNodeOutOfPlace node;
  ZuAudioFormat f;
  ASSERT_EQ(ZU_Success, Start<UpMix>(node, f));
  EXPECT_EQ(2u, f.channelConfig.uNumChannels) << "the plug-in chose its output";
  EXPECT_EQ(2u, node.GetOutputConfig().uNumChannels);
  node.m_iBypassed = 1;
  ZuReal32 matrix[4] = {};
  // The expected gains come from the speaker pan function itself, so the test depends on no fixed
  // pan law.
  CZuSpeakerPan::GetSpeakerVolumes2DPan(0.f, 0.f, 0.f, 1.f, ZU_DirectSpeakerAssignment, kMono, kStereo, matrix, nullptr);
  // Without this, gains of zero would let a silent output pass the comparisons below.
  ASSERT_GT(matrix[0], 0.f);
  EXPECT_FLOAT_EQ(matrix[0], matrix[1]) << "the centre is shared equally";

  // Buffers of 500 frames: not a multiple of 16, so a mix rounded up would run past the planes.
  ZuUInt32 uFrom = 0;
  for (int frame = 0; frame < 3; ++frame) {
    ZuVPLState st = Pull(node, m_src, 500);
    ASSERT_EQ(ZU_DataReady, st.result);
    ASSERT_EQ(500u, st.uValidFrames);
    EXPECT_EQ(Ramp(uFrom, 500, matrix[0]), Plane(st, 0));
    EXPECT_EQ(Ramp(uFrom, 500, matrix[1]), Plane(st, 1));
    node.ReleaseBuffer();
    uFrom += 500;
  }
  EXPECT_EQ(2, m_calls.nResets) << "one reset at Init, one when bypassing began";
  EXPECT_EQ(0, m_calls.nExecutes);

  node.m_iBypassed = 0;
  ZuVPLState st = Pull(node, m_src, 500);
  ASSERT_EQ(ZU_DataReady, st.result);
  // The plug-in copies at gain 1, so the pan gains must be gone as soon as the bypass ends, and
  // the ramp continues where the bypassed buffers stopped.
  EXPECT_EQ(Ramp(uFrom, 500, 1.f), Plane(st, 1));
  EXPECT_GE(m_calls.nExecutes, 1);
  node.ReleaseBuffer();
  EXPECT_EQ(1, m_src.m_nHeld) << "the rest of an input is kept for the next buffer";
  EXPECT_TRUE(node.ReleaseInputBuffer());
  EXPECT_EQ(0, m_src.m_nHeld);
  node.Term();
}

// Of 700 frames, 512 fill the first buffer and 188 are left for the second, which reports the end
// together with its frames. The used-up input is already back at the source before ReleaseBuffer.
TEST_F(FilterNodesTest, AnOutOfPlaceEffectEndsWithItsInput) {
  m_src.m_uTotal = 700;
  CZuVPLFilterNodeOutOfPlace node;
  ZuAudioFormat f;
  ASSERT_EQ(ZU_Success, Start<UpMix>(node, f));
  ZuVPLState a = Pull(node, m_src);
  EXPECT_EQ(ZU_DataReady, a.result);
  EXPECT_EQ(Ramp(0, 512, 1.f), Plane(a, 0));
  node.ReleaseBuffer();
  ZuVPLState b = Pull(node, m_src);
  EXPECT_EQ(ZU_NoMoreData, b.result);
  EXPECT_EQ(Ramp(512, 188, 1.f), Plane(b, 1));
  EXPECT_EQ(0, m_src.m_nHeld);
  node.ReleaseBuffer();
  node.Term();
}

TEST_F(FilterNodesTest, TimeSkipsGoThroughThePluginUnlessItIsBypassed) {
  m_src.m_uTotal = 100000;
  {
    CZuVPLFilterNode node;
    ZuAudioFormat f;
    ASSERT_EQ(ZU_Success, Start<GainWithTail>(node, f));
    ZuUInt32 uFrames = 512;
    EXPECT_EQ(ZU_DataReady, node.TimeSkip(uFrames));
    EXPECT_EQ(1, m_calls.nTimeSkips);
    node.m_iBypassed = 1;
    // While bypassed the plug-in is not asked, but the source still moves on: 512 frames from each
    // skip make 1024.
    EXPECT_EQ(ZU_DataReady, node.TimeSkip(uFrames));
    EXPECT_EQ(1, m_calls.nTimeSkips);
    EXPECT_EQ(1024u, m_src.m_uPos);
    // Set by hand to stand for an ended input; the node must then report the end.
    node.m_bLast = true;
    EXPECT_EQ(ZU_NoMoreData, node.TimeSkip(uFrames));
    node.Term();
  }
  {
    Calls calls;
    // The source is shared with the block above, so it is rewound and shortened for this one.
    m_src.m_uPos = 0;
    m_src.m_uTotal = 300;
    CZuVPLFilterNodeOutOfPlace node;
    ZuAudioFormat f;
    ASSERT_EQ(ZU_Success, Start<UpMix>(node, f, &calls));
    ZuUInt32 uFrames = 512;
    EXPECT_EQ(ZU_DataReady, node.TimeSkip(uFrames));
    EXPECT_EQ(256u, m_src.m_uPos) << "the input skips what the plug-in converted";
    // After the first skip 44 of the 300 frames are left, fewer than the converted second skip, so
    // the source ends and the node remembers it in m_bLast.
    EXPECT_EQ(ZU_NoMoreData, node.TimeSkip(uFrames));
    EXPECT_TRUE(node.m_bLast);
    uFrames = 1;
    EXPECT_EQ(ZU_NoMoreData, node.TimeSkip(uFrames));
    node.Term();
  }
}

TEST_F(FilterNodesTest, InitFailuresAreReturnedAndLeaveNothingBehind) {
  // Read before any node exists, so that the check at the end shows each failed Init gave its
  // reference back.
  const ZuInt32 iSettingsRefs = m_pFx->GetRefCount();
  // No effect settings: no parameter clone.
  {
    ZuFXDesc empty;
    CZuVPLFilterNode node;
    ZuAudioFormat f = PipelineFormat(kMono);
    // Even with this failure the node owns the plug-in, and Term must end it; that is the first of
    // the three counted in nTerms.
    EXPECT_EQ(ZU_Fail, node.Init(NewPlugin<GainWithTail>(&m_calls), empty, 0, &m_cbx, f));
    node.Term();
  }
  // An out-of-place effect whose media are loading is left out.
  ListMissingMedia();
  {
    CZuVPLFilterNodeOutOfPlace node;
    ZuAudioFormat f = PipelineFormat(kMono);
    // Unlike the in-place node, which succeeds and waits, the out-of-place node returns
    // ZU_FormatNotReady from Init and does not call the plug-in's Init.
    EXPECT_EQ(ZU_FormatNotReady, node.Init(NewPlugin<UpMix>(&m_calls), m_desc, 0, &m_cbx, f));
    EXPECT_EQ(0, m_calls.nInits);
    node.Term();
  }
  // With the media list emptied, the last case gets as far as the plug-in's own Init, whose error
  // code must come back unchanged.
  m_pFx->m_media.Resize(0);
  // A plug-in that refuses to initialise.
  m_calls.eInit = ZU_InvalidParameter;
  {
    CZuVPLFilterNode node;
    ZuAudioFormat f = PipelineFormat(kMono);
    EXPECT_EQ(ZU_InvalidParameter, node.Init(NewPlugin<GainWithTail>(&m_calls), m_desc, 0, &m_cbx, f));
    node.Term();
  }
  EXPECT_EQ(3, m_calls.nTerms);
  EXPECT_EQ(nullptr, m_pFx->FirstInstance()) << "every instance left the settings";
  EXPECT_EQ(iSettingsRefs, m_pFx->GetRefCount());
}

TEST_F(FilterNodesTest, OutputAllocationFailuresStopTheVoiceWithoutLeaks) {
  m_src.m_uTotal = 100000;
  // The lambda tells the sweep whether the run got through. Node and counters are new each time,
  // but m_src is shared and keeps advancing, hence the long total.
  const long nRuns = SweepAllocationFailures([&]() {
    Calls calls;
    CZuVPLFilterNodeOutOfPlace node;
    ZuAudioFormat f = PipelineFormat(kMono);
    IZuPlugin* pPlugin = NewPlugin<UpMix>(&calls);
    // Nothing was created, so there is no plug-in for a node to take over or end.
    if (!pPlugin) return false;
    bool bOk = node.Init(pPlugin, m_desc, 0, &m_cbx, f) == ZU_Success;
    if (bOk) {
      node.Connect(&m_src);
      const ZURESULT e = Pull(node, m_src).result;
      EXPECT_TRUE(e == ZU_DataReady || e == ZU_Fail) << e;
      bOk = e == ZU_DataReady;
      node.ReleaseBuffer();
      // Hands back input the node may still hold, so that the shared source does not carry it into
      // the next run.
      node.ReleaseInputBuffer();
    }
    node.Term();
    return bOk;
  });
  EXPECT_GE(nRuns, 1);

  // The in-place tail buffer.
  CZuVPLFilterNode node;
  ZuAudioFormat f = PipelineFormat(kMono);
  ASSERT_EQ(ZU_Success, node.Init(NewPlugin<GainWithTail>(&m_calls), m_desc, 0, &m_cbx, f));
  // Makes GetBuffer go for its own tail buffer at once, so no source has to be connected.
  node.m_bLast = true;
  // Armed only after Init, so the allocation that fails is the tail buffer's; it is disarmed again
  // before Term.
  MemHooks::FailAt(1);
  ZuVPLState st;
  st.uMaxFrames = kFrame;
  node.GetBuffer(st);
  EXPECT_EQ(ZU_Fail, st.result);
  MemHooks::FailAt(0);
  node.Term();
}

// The chain is source, filter node, automation node. Calls made on the last node must reach the
// source through both: the release arrives once, and a skip of 50 after a 512-frame buffer puts it
// at 562.
TEST_F(FilterNodesTest, TheFilterAndAutomationNodesPassTheChainsCallsOn) {
  CZuVPLBQFNode bqf;
  CZuVPLVolAutmNode vol;
  bqf.Connect(&m_src);
  vol.Connect(&bqf);
  EXPECT_EQ(ZU_Success, vol.Init(&m_pbi));
  ZuVPLState st;
  st.uMaxFrames = kFrame;
  m_src.GetBuffer(st);
  vol.ConsumeBuffer(st);
  EXPECT_EQ(Ramp(0, 512, 1.f), Plane(st, 0)) << "unchanged";
  vol.ReleaseBuffer();
  EXPECT_EQ(1, m_src.m_nReleased);
  ZuUInt32 uFrames = 50;
  EXPECT_EQ(ZU_DataReady, vol.TimeSkip(uFrames));
  EXPECT_EQ(562u, m_src.m_uPos);
  bqf.VirtualOn(ZuVirtualQueueBehavior_FromElapsedTime);
  EXPECT_EQ(1, m_src.m_nVirtualOn);
}

}  // namespace
