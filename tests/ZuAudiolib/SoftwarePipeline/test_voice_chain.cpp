// The voice and its chain, driven through the one-thread stand-in of the lower engine's frame: how
// the chain is built and relinked, when a voice runs, where it starts and stops, the switch to a next
// source, starvation, virtual voices, bad media and allocation failures, and ramp media from memory
// through the media source, pitch and filter, sample for sample.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>

#include <new>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuFxBase.h"
#include "support/ZuTestSeamCalls.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuMixConnection.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuResampler.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPL.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLFilterNode.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLPitchNode.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLSrcCbxNode.h"
#include "ZU/SoundEngine/Common/ZuAttenuation.h"
#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuPlayingMgr.h"
#include "ZU/SoundEngine/Common/ZuPluginDLL.h"
#include "ZU/SoundEngine/Common/ZuPositionRepository.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "../ZuSrcMediaTestStreams.h"
#include "support/ZuTestCallbackRecorder.h"
#include "support/ZuTestInstance.h"
#include "support/ZuTestMediaWriter.h"
#include "support/ZuTestMemHooks.h"
#include "support/ZuTestNodes.h"
#include "support/ZuTestVoiceFrame.h"
#include "support/ZuTestVoices.h"
#include "support/ZuTestFxSettings.h"

using namespace ZuTest;

namespace {

// SetUp registers both IDs with the playing manager, for markers and starvation. The first value
// also appears in audio: the effect tests expect 42 in the second sample of an effect's output.
const ZuPlayingID kPlaying = 42;
const ZuPlayingID kPlayingNext = 43;

// A source that resamples by itself (or not) and answers a script: each pull takes the next result
// (the last one repeats); data is planar float, frame n of the source holding n.
class ScriptedSource : public CZuVPLSrcNode {
 public:
  explicit ScriptedSource(CZuPBI* in_pCtx) : CZuVPLSrcNode(in_pCtx) {}
  // Returns null when the allocation fails. No test frees the source itself, and TearDown compares
  // the live allocation count with its baseline, so the voice that receives the source has to free
  // it.
  static ScriptedSource* New(CZuPBI* in_pCtx) {
    void* p = ZU::MemoryMgr::Malloc(ZuMemID_Processing, sizeof(ScriptedSource));
    return p ? ::new (p) ScriptedSource(in_pCtx) : nullptr;
  }

  // Writes the media format the chain is built from: 48 kHz planar 32-bit float, with the channel
  // configuration the instance already had. The format is written whatever m_eStart says, so a
  // scripted failure still leaves it changed.
  ZURESULT StartStream(ZuUInt8*, ZuUInt32) override {
    m_pCtx->m_sMediaFormat.SetAll(48000, m_pCtx->m_sMediaFormat.channelConfig, 32, 4, ZU_FLOAT, ZU_NONINTERLEAVED);
    return m_eStart;
  }
  void StopStream() override {}
  void GetBuffer(ZuVPLState& io_state) override {
    // The index is clamped to the script's last entry. With {ready, no data, ready}, calls 0, 1
    // and 2 take one entry each and every later call repeats the final ready. An empty script is
    // always ready.
    const ZURESULT e = m_script.empty() ? ZU_DataReady : m_script[m_uCall < m_script.size() ? m_uCall : m_script.size() - 1];
    ++m_uCall;
    io_state.result = e;
    // Any other result leaves pData and m_uPos as they were, so a scripted gap loses no frames:
    // the next ready buffer carries on with the number that was due.
    if (e != ZU_DataReady && e != ZU_NoMoreData) return;
    // Only one channel's worth of samples is allocated, so the media format has to be mono. The
    // buffer is reused, and io_state.pData holds good only until the next pull.
    m_data.assign(io_state.uMaxFrames, 0.f);
    // At m_uPos 1024 a pull of 1024 frames writes 1024 to 2047. Each sample names its own frame,
    // so a test can read from a single value how far the source has moved.
    for (ZuUInt32 i = 0; i < io_state.uMaxFrames; ++i) m_data[i] = (ZuReal32)(m_uPos + i);
    m_uPos += io_state.uMaxFrames;
    io_state.pData = m_data.data();
    io_state.channelConfig = m_pCtx->m_sMediaFormat.channelConfig;
    io_state.uValidFrames = io_state.uMaxFrames;
  }
  ZuReal32 GetDuration() const override { return 0.f; }
  ZURESULT StopLooping() override { return ZU_Success; }
  ZURESULT ChangeSourcePosition() override { return ZU_Success; }
  bool SupportResampling() const override { return m_bResamples; }
  void NotifySourceStarvation() override { ++m_uStarvations; }

  std::vector<ZURESULT> m_script;
  std::vector<ZuReal32> m_data;
  // StartStream returns this, so it has to be set before the source is given to AddSrc, which may
  // start the stream at once.
  ZURESULT m_eStart = ZU_Success;
  size_t m_uCall = 0;
  // Frames served so far. Only GetBuffer moves it, so a time skip that changes it must have pulled
  // a buffer from the source and dropped it.
  ZuUInt32 m_uPos = 0;
  ZuUInt32 m_uStarvations = 0;
  // Answers SupportResampling, which decides whether the chain puts a pitch node behind this
  // source. Set it to false before the chain is built.
  bool m_bResamples = true;
};

struct Instance : TestInstance<> {
  explicit Instance(ZuPlayingID in_id = kPlaying) : TestInstance(in_id) {}
};

Media::PcmSpec Mono(ZuUInt32 in_uFrames, ZuUInt32 in_uRate = 48000) {
  Media::PcmSpec spec;
  spec.nChannels = 1;
  spec.uRate = in_uRate;
  spec.uFrames = in_uFrames;
  return spec;
}

// A mono ramp whose frame n holds n + in_iFirst.
std::vector<uint8_t> MonoRampFrom(ZuUInt32 in_uFrames, int in_iFirst) {
  // Starts from the ordinary file's chunks and rewrites only the body of the data chunk, two bytes
  // per frame as before, so the other chunks still describe it correctly.
  std::vector<Media::Chunk> chunks = Media::PcmChunks(Mono(in_uFrames));
  for (Media::Chunk& c : chunks) {
    if (c.tag != "data") continue;
    c.body.clear();
    for (ZuUInt32 f = 0; f < in_uFrames; ++f) {
      // Goes through int16_t so that values past 32767 wrap as Pcm expects, then is stored low
      // byte first: 10000 is 0x2710 and becomes 0x10, 0x27.
      const uint16_t v = (uint16_t)(int16_t)(in_iFirst + (int)f);
      c.body.push_back((uint8_t)v);
      c.body.push_back((uint8_t)(v >> 8));
    }
  }
  return Media::File(chunks);
}

// The float that a 16-bit sample becomes in the chain. The value wraps to 16 bits first: 16384
// gives 0.5, while 40000 wraps to -25536 and gives -0.779296875. Division by a power of two is
// exact, which lets the tests compare with ASSERT_EQ.
ZuReal32 Pcm(int in_iValue) { return (ZuReal32)(int16_t)(uint16_t)in_iValue / 32768.f; }

class VoiceChain : public ::testing::Test {
 protected:
  // The memory manager comes first because everything after it allocates through it. The baseline
  // is read before the pipeline starts, so whatever the pipeline, the voices and the sources
  // allocate has to be gone again when TearDown compares.
  void SetUp() override {
    ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
    MemHooks::Reset();
    m_baseline = MemHooks::LiveCount();
    ASSERT_EQ(ZU_Success, StartVoicePipeline());
    m_pMgr = new CZuPlayingMgr;
    ASSERT_EQ(ZU_Success, m_pMgr->Init());
    g_pPlayingMgr = m_pMgr;
    for (ZuPlayingID id : {kPlaying, kPlayingNext})
      ASSERT_EQ(ZU_Success,
                m_pMgr->AddPlayingID(id, 1, CallbackRecorder::Callback, &m_rec, ZU_Marker | ZU_Starvation, 7));
    ZuTestSeamCalls::Reset();
    m_mgr.m_uBufferSize = 1u << 20;
    // The frame calls OnMixed with this fixture as its cookie. Tests that need to look at
    // something else during the mix replace the function and keep the cookie.
    m_frame.m_pfMixed = &VoiceChain::OnMixed;
    m_frame.m_pMixedCookie = this;
  }
  // Voices go first, while the playing manager and the pipeline they use still exist, and the live
  // count is compared before the memory manager ends. The lists are walked without being cleared,
  // so a test that destroys voices itself must clear the list it took them from, or they would be
  // destroyed twice.
  void TearDown() override {
    for (CZuVPLSrcCbxNode* p : m_frame.m_voices) Destroy(p);
    for (CZuVPLSrcCbxNode* p : m_stopped) Destroy(p);
    g_pPlayingMgr = nullptr;
    m_pMgr->Term();
    delete m_pMgr;
    StopVoicePipeline();
    EXPECT_EQ(m_baseline, MemHooks::LiveCount());
    MemHooks::TermMemoryMgr();
  }

  // The reverse of NewVoice: the voice was built by placement new in memory of the processing
  // pool, so the destructor is called by hand and the memory goes back under the same pool ID. A
  // plain delete would not match.
  static void Destroy(CZuVPLSrcCbxNode* in_p) {
    in_p->~CZuVPLSrcCbxNode();
    ZU::MemoryMgr::Free(ZuMemID_Processing, in_p);
  }
  static CZuVPLSrcCbxNode* NewVoice() {
    void* p = ZU::MemoryMgr::Malloc(ZuMemID_Processing, sizeof(CZuVPLSrcCbxNode));
    return p ? ::new (p) CZuVPLSrcCbxNode() : nullptr;
  }

  // A voice on the instance, started and handed to the frame.
  CZuVPLSrcCbxNode* Play(Instance& io_inst) {
    CZuVPLSrcCbxNode* pVoice = NewVoice();
    const ZURESULT e = pVoice->AddSrc(&io_inst.pbi, true);
    // A source that is not ready yet is no failure here. The voice is still started and given to
    // the frame, where it waits for its format.
    EXPECT_TRUE(e == ZU_Success || e == ZU_FormatNotReady) << e;
    // Start takes a new voice from the init state to play. A second Start would stop it, as the
    // transport table below shows.
    pVoice->Start();
    m_frame.Add(pVoice);
    return pVoice;
  }
  CZuVPLSrcCbxNode* PlayScripted(ScriptedSource*& out_pSrc, Instance& io_inst) {
    io_inst.source.m_sSrcTypeInfo.Type = SrcTypeFile;
    out_pSrc = ScriptedSource::New(&io_inst.pbi);
    CZuVPLSrcCbxNode* pVoice = NewVoice();
    // From here on the voice has the source; out_pSrc is only a borrowed pointer for scripting and
    // inspection and must not be used once the voice has let the source go.
    EXPECT_EQ(ZU_Success, pVoice->AddSrc(out_pSrc, true, true));
    pVoice->Start();
    m_frame.Add(pVoice);
    return pVoice;
  }

  // Runs frames; each voice's output (channel 0, valid frames, as mixed) is appended to m_out, and
  // the results are kept in m_results.
  void Run(int in_nFrames = 1) {
    // Voices that stop during a frame move from m_frame.m_voices to m_stopped and are not
    // destroyed, so a test can see that a voice stopped and TearDown can still free it.
    for (int i = 0; i < in_nFrames; ++i) m_frame.Run(&m_stopped);
  }
  static void OnMixed(CZuVPLSrcCbxNode& in_voice, const ZuVPLState& in_state, void* in_pCookie) {
    VoiceChain* pThis = static_cast<VoiceChain*>(in_pCookie);
    (void)in_voice;
    // Result and frame count are kept for every call, the samples only for results that carry
    // data. After a starved frame m_results therefore holds more entries than m_out has buffers.
    pThis->m_results.push_back(in_state.result);
    pThis->m_validFrames.push_back(in_state.uValidFrames);
    if (in_state.result != ZU_DataReady && in_state.result != ZU_NoMoreData) return;
    for (ZuUInt32 c = 0; c < in_state.NumChannels(); ++c) {
      // Grows to the largest channel count seen and never shrinks, so a test that expects fewer
      // channels later has to clear m_out first. Buffers of different voices would be appended to
      // the same vectors.
      if (pThis->m_out.size() <= c) pThis->m_out.resize(c + 1);
      const ZuReal32* p = in_state.GetChannel(c);
      pThis->m_out[c].insert(pThis->m_out[c].end(), p, p + in_state.uValidFrames);
    }
  }
  std::vector<ZuUInt32> MarkerIDs() const {
    std::vector<ZuUInt32> ids;
    // Gives all markers since the recorder began, in the order they came. A caller that wants
    // those of one frame has to subtract what it saw before.
    for (const RecordedCallback& c : m_rec.Calls())
      if (c.eType == ZU_Marker) ids.push_back(c.info.marker.uIdentifier);
    return ids;
  }

  FakeStreamMgr m_mgr;
  ZuTestVoiceFrame m_frame;
  // Voices the frame has stopped. The fixture owns them until a test or TearDown destroys them.
  std::vector<CZuVPLSrcCbxNode*> m_stopped;
  std::vector<std::vector<ZuReal32>> m_out;
  std::vector<ZURESULT> m_results;
  std::vector<ZuUInt32> m_validFrames;
  CZuPlayingMgr* m_pMgr = nullptr;
  CallbackRecorder m_rec;
  long m_baseline = 0;
};

// ---------------------------------------------------------------------------------------------------
// Building

TEST_F(VoiceChain, APitchNodeStandsBehindASourceThatCannotResampleAndNoneBehindOneThatCan) {
  Instance pcm;
  pcm.SetMedia(Media::PcmFile(Mono(4000)));
  CZuVPLSrcCbxNode* pVoice = Play(pcm);
  // The chain is built by the first frame that runs the voice, not by AddSrc, so there are no
  // links to check before this.
  Run();
  ASSERT_TRUE(pVoice->IsPipelineAdded());
  ASSERT_NE(nullptr, pVoice->GetPitchNode());
  // Links point backwards, each node to the one it pulls from. Read from the end, the volume node
  // pulls from the filter, the filter from the pitch node and the pitch node from the source.
  EXPECT_EQ(pVoice->GetSource(), pVoice->GetPitchNode()->m_pInput);
  EXPECT_EQ(pVoice->GetPitchNode(), pVoice->m_cbxRec.m_BQF.m_pInput);
  EXPECT_EQ(&pVoice->m_cbxRec.m_BQF, pVoice->m_cbxRec.m_VolAutm.m_pInput);

  Instance own(kPlayingNext);
  ScriptedSource* pSrc = nullptr;
  CZuVPLSrcCbxNode* pOwn = PlayScripted(pSrc, own);
  Run();
  EXPECT_EQ(nullptr, pOwn->GetPitchNode());
  // With a source that resamples by itself the filter pulls straight from it; nothing else stands
  // between them.
  EXPECT_EQ(pSrc, pOwn->m_cbxRec.m_BQF.m_pInput);
}

class VoiceChainEffects : public VoiceChain {
 protected:
  void SetUp() override {
    VoiceChain::SetUp();
    // The plug-in library is looked for in the directory named by the environment, or in the
    // working directory if that is not set.
    const char* pDir = getenv("FENVO_TEST_PLUGIN_DIR");
    ASSERT_EQ(ZU_Success, ZU::SoundEngine::RegisterPluginDLL("ZuTestPlugin", pDir ? pDir : "."));
    g_pIndex = &m_index;
    ASSERT_TRUE(m_index.Init());
    const ZuUInt32 kInPlace = CZuEffectsMgr::GetMergedID(ZuPluginTypeEffect, 64, 1);
    for (ZuUInt32 i = 0; i < 3; ++i) {
      // Effects 900, 901 and 902 are three separate objects that share one in-place plug-in, so
      // each can fill its own slot and be told apart by ID.
      m_fx[i] = ZuTest::MakeEffect(900 + i, false, kInPlace);
      ASSERT_NE(nullptr, m_fx[i]);
    }
    m_node = TestNode::Create(77);
    ASSERT_NE(nullptr, m_node);
  }
  // The voices are destroyed before the effects and the node they play are released. The list is
  // then cleared, because the base TearDown walks it again, and the base runs last since it checks
  // for leaks and ends the memory manager.
  void TearDown() override {
    for (CZuVPLSrcCbxNode* p : m_frame.m_voices) Destroy(p);
    m_frame.m_voices.clear();
    for (CZuFxBase* p : m_fx)
      if (p) p->Release();
    if (m_node) m_node->Release();
    m_index.Term();
    g_pIndex = nullptr;
    VoiceChain::TearDown();
  }
  // The instance plays the fixture's node, with a reference as a play's voice holds one.
  void OnNode(Instance& io_inst) {
    // Adds the reference that the instance holds through m_pParamNode, apart from the fixture's
    // own, which TearDown releases.
    m_node->AddRef();
    io_inst.pbi.m_pParamNode = m_node;
  }
  // The node's effect in a slot (0: none), as a bank would set it.
  void SetFx(ZuUInt32 in_uSlot, ZuUniqueID in_id) {
    ASSERT_EQ(ZU_Success, m_node->m_effectSlots.SetFX(in_uSlot, in_id, false, SharedSetOverride_Bank));
  }
  CZuAudioLibIndex m_index;
  CZuFxBase* m_fx[3] = {};
  TestNode* m_node = nullptr;
};

TEST_F(VoiceChainEffects, SlotsZeroTwoAndFiveAreLinkedInOrderAndEmptyingTwoLinksFiveToZero) {
  Instance inst;
  inst.SetMedia(Media::PcmFile(Mono(20000)));
  OnNode(inst);
  SetFx(0, 900);
  SetFx(2, 901);
  SetFx(5, 902);
  CZuVPLSrcCbxNode* pVoice = Play(inst);
  Run();
  ZuVPLSrcCbxRec& rec = pVoice->m_cbxRec;
  // The filter list is packed: it has one entry per filled slot and each entry remembers its slot
  // in fxIndex. Slots 0, 2 and 5 therefore sit at list positions 0, 1 and 2.
  ASSERT_EQ(3u, rec.m_Filters.Length());
  EXPECT_EQ(0, rec.m_Filters[0].fxIndex);
  EXPECT_EQ(2, rec.m_Filters[1].fxIndex);
  EXPECT_EQ(5, rec.m_Filters[2].fxIndex);
  EXPECT_EQ(pVoice->GetPitchNode(), rec.m_Filters[0].pFilter->m_pInput);
  EXPECT_EQ(rec.m_Filters[0].pFilter, rec.m_Filters[1].pFilter->m_pInput);
  EXPECT_EQ(rec.m_Filters[1].pFilter, rec.m_Filters[2].pFilter->m_pInput);
  EXPECT_EQ(rec.m_Filters[2].pFilter, rec.m_BQF.m_pInput);
  // Each effect halves; the first two samples carry the node and playing IDs.
  ASSERT_EQ(1u, m_out.size());
  // Three halvings give an eighth: frame 800 enters as 800 / 32768 and leaves as 100 / 32768. Only
  // powers of two are involved, so the comparison can be exact.
  for (ZuUInt32 i = 2; i < 1024; ++i) ASSERT_EQ(Pcm((int)i) / 8.f, m_out[0][i]) << i;
  // The ID arrives as 42 and not halved, so what is seen here was written by the last effect,
  // after the scaling of those before it.
  EXPECT_EQ((ZuReal32)kPlaying, m_out[0][1]);

  SetFx(2, 0);
  // Setting the slot changes only the node. The running chain keeps its old links until it is told
  // which slot to look at again.
  pVoice->UpdateFX(2);
  ASSERT_EQ(2u, rec.m_Filters.Length());
  EXPECT_EQ(5, rec.m_Filters[1].fxIndex);
  EXPECT_EQ(rec.m_Filters[0].pFilter, rec.m_Filters[1].pFilter->m_pInput);
  EXPECT_EQ(rec.m_Filters[1].pFilter, rec.m_BQF.m_pInput);
  Run();
  // Two effects are left, so the gain is a quarter. The samples continue at frame 1024, which
  // shows that relinking dropped nothing already pulled from the source.
  for (ZuUInt32 i = 2; i < 1024; ++i) ASSERT_EQ(Pcm((int)(1024 + i)) / 4.f, m_out[0][1024 + i]) << i;

  // Slot 2 filled again at run time goes between them; the voice hands the change to its chain.
  SetFx(2, 901);
  inst.pbi.UpdateFX(2);
  ASSERT_EQ(3u, rec.m_Filters.Length());
  EXPECT_EQ(rec.m_Filters[1].pFilter, rec.m_Filters[2].pFilter->m_pInput);
  EXPECT_EQ(rec.m_Filters[0].pFilter, rec.m_Filters[1].pFilter->m_pInput);
}

// Out of place, mono in, the input copied to both channels of a stereo output; with in_bObjects it
// also claims to process audio objects.
template <bool T_OBJECTS>
class UpMixToStereo : public IZuOutOfPlaceEffectPlugin {
 public:
  static IZuPlugin* Create(IZuPluginMemAlloc* in_pAllocator) {
    void* p = in_pAllocator->Malloc(sizeof(UpMixToStereo), __FILE__, __LINE__);
    return p ? ::new (p) UpMixToStereo() : nullptr;
  }
  ZURESULT Term(IZuPluginMemAlloc* in_pAllocator) override {
    this->~UpMixToStereo();
    in_pAllocator->Free(this);
    return ZU_Success;
  }
  ZURESULT Reset() override { return ZU_Success; }
  ZURESULT GetPluginInfo(ZuPluginInfo& out_info) override {
    out_info.eType = ZuPluginTypeEffect;
    out_info.uBuildVersion = ZU_PLUGIN_BUILD_VERSION;
    out_info.bIsInPlace = false;
    // The effect also reports that it is not in place. It is the two answers together that the
    // chain refuses; with T_OBJECTS false the same effect is accepted.
    out_info.bCanProcessObjects = T_OBJECTS;
    return ZU_Success;
  }
  ZURESULT Init(IZuPluginMemAlloc*, ZU::IZuEffectPluginContext*, IZuPluginParam*, ZuAudioFormat& io_format) override {
    // The format is passed in and out. Writing stereo here is how the chain learns that everything
    // after this effect has to be made for two channels.
    io_format.channelConfig = ZU::ChannelConfig::Standard(0x3);
    return ZU_Success;
  }
  // Appends to what the output already holds and takes no more than fits. With 1000 of 1024 output
  // frames filled and 500 input frames waiting, room is 24, so 24 are copied, 476 stay in the
  // input and the output is full. The caller passes the place to go on from as in_uInOffset; the
  // input samples are not moved.
  void Execute(ZuAudioBuffer* in_pIn, ZuUInt32 in_uInOffset, ZuAudioBuffer* out_pOut) override {
    const ZuUInt32 uRoom = out_pOut->uMaxFrames - out_pOut->uValidFrames;
    const ZuUInt32 n = in_pIn->uValidFrames < uRoom ? in_pIn->uValidFrames : uRoom;
    for (ZuUInt32 c = 0; c < 2; ++c)
      for (ZuUInt32 i = 0; i < n; ++i)
        out_pOut->GetChannel(c)[out_pOut->uValidFrames + i] = in_pIn->GetChannel(0)[in_uInOffset + i];
    in_pIn->uValidFrames = (ZuUInt16)(in_pIn->uValidFrames - n);
    out_pOut->uValidFrames = (ZuUInt16)(out_pOut->uValidFrames + n);
    // A full output is ready even if the input has ended. The end is reported only with room left,
    // and room left means all input frames were taken, so the last frames cannot be lost.
    // Otherwise more input is asked for.
    out_pOut->eState = out_pOut->uValidFrames == out_pOut->uMaxFrames ? ZU_DataReady
                       : (in_pIn->eState == ZU_NoMoreData ? ZU_NoMoreData : ZU_DataNeeded);
  }
  ZURESULT TimeSkip(ZuUInt32&) override { return ZU_DataReady; }
};

TEST_F(VoiceChainEffects, AnEffectThatChangesTheConfigurationRebuildsWhatFollowsAndTheFilter) {
  ASSERT_EQ(ZU_Success, CZuEffectsMgr::RegisterPlugin(ZuPluginTypeEffect, 65, 1, UpMixToStereo<false>::Create, nullptr));
  CZuFxBase* pUpMix = ZuTest::MakeEffect(950, false, CZuEffectsMgr::GetMergedID(ZuPluginTypeEffect, 65, 1));
  ASSERT_NE(nullptr, pUpMix);
  // The masks have one bit per speaker: 0x4 is a single channel, 0x3 is two.
  const ZuChannelConfig kMono = ZU::ChannelConfig::Standard(0x4), kStereo = ZU::ChannelConfig::Standard(0x3);
  Instance inst;
  inst.SetMedia(Media::PcmFile(Mono(20000)));
  OnNode(inst);
  SetFx(0, 950);
  SetFx(3, 900);
  CZuVPLSrcCbxNode* pVoice = Play(inst);
  Run();
  ZuVPLSrcCbxRec& rec = pVoice->m_cbxRec;
  ASSERT_EQ(2u, rec.m_Filters.Length());
  // Effect 900 stands behind the up-mix and has to be created for stereo, although the media are
  // mono. The voice and its low-pass filter must report the same configuration as the last effect.
  EXPECT_TRUE(ZU::ChannelConfig::IsEqual(kStereo, rec.m_Filters[1].pFilter->GetOutputConfig()));
  EXPECT_TRUE(ZU::ChannelConfig::IsEqual(kStereo, pVoice->GetChannelConfig()));
  EXPECT_TRUE(ZU::ChannelConfig::IsEqual(kStereo, pVoice->GetLpHpFilter().GetChannelConfig()));
  ASSERT_EQ(2u, m_out.size());
  // Looks at the second channel, which exists only because of the up-mix. The gain is one half
  // because the up-mix copies its input unscaled and only effect 900 halves.
  for (ZuUInt32 i = 2; i < 1024; ++i) ASSERT_EQ(Pcm((int)i) / 2.f, m_out[1][i]) << i;

  // Without the up-mix the effect in slot 3 receives mono again, so unlinking is not enough: that
  // effect and the filter have to be made anew for one channel.
  SetFx(0, 0);
  pVoice->UpdateFX(0);
  ASSERT_EQ(1u, rec.m_Filters.Length());
  EXPECT_EQ(3, rec.m_Filters[0].fxIndex);
  EXPECT_EQ(pVoice->GetPitchNode(), rec.m_Filters[0].pFilter->m_pInput);
  EXPECT_EQ(rec.m_Filters[0].pFilter, rec.m_BQF.m_pInput);
  EXPECT_TRUE(ZU::ChannelConfig::IsEqual(kMono, rec.m_Filters[0].pFilter->GetOutputConfig()));
  EXPECT_TRUE(ZU::ChannelConfig::IsEqual(kMono, pVoice->GetChannelConfig()));
  EXPECT_TRUE(ZU::ChannelConfig::IsEqual(kMono, pVoice->GetLpHpFilter().GetChannelConfig()));
  // Needed for the next check, because m_out would otherwise keep its two channels from the stereo
  // buffer.
  m_out.clear();
  Run();
  ASSERT_EQ(1u, m_out.size());
  for (ZuUInt32 i = 2; i < 1024; ++i) ASSERT_EQ(Pcm((int)(1024 + i)) / 2.f, m_out[0][i]) << i;
  // This effect belongs to the test and not to the fixture, so the voice that plays it is
  // destroyed before the effect is released.
  for (CZuVPLSrcCbxNode* p : m_frame.m_voices) Destroy(p);
  m_frame.m_voices.clear();
  pUpMix->Release();
}

// Attaching the source succeeds; the effect is refused only when the first frame builds the chain.
// The voice then stops in that same frame and nothing of it reaches the mix.
TEST_F(VoiceChainEffects, AnOutOfPlaceEffectThatProcessesObjectsFailsTheBuild) {
  ASSERT_EQ(ZU_Success, CZuEffectsMgr::RegisterPlugin(ZuPluginTypeEffect, 65, 2, UpMixToStereo<true>::Create, nullptr));
  CZuFxBase* pFx = ZuTest::MakeEffect(951, false, CZuEffectsMgr::GetMergedID(ZuPluginTypeEffect, 65, 2));
  ASSERT_NE(nullptr, pFx);
  Instance inst;
  inst.SetMedia(Media::PcmFile(Mono(20000)));
  OnNode(inst);
  SetFx(1, 951);
  Play(inst);
  Run();
  EXPECT_TRUE(m_frame.m_voices.empty()) << "the voice stopped";
  EXPECT_TRUE(m_out.empty());
  pFx->Release();
}

TEST_F(VoiceChainEffects, ABypassedSlotPassesTheBufferUnchanged) {
  Instance inst;
  inst.SetMedia(Media::PcmFile(Mono(20000)));
  OnNode(inst);
  SetFx(1, 900);
  ASSERT_EQ(ZU_Success, m_node->m_effectSlots.SetBypass(1, true));
  Play(inst);
  Run();
  // Unlike the other effect tests this one starts at sample 0: a bypassed effect does not write
  // its IDs into the first two samples either.
  for (ZuUInt32 i = 0; i < 1024; ++i) ASSERT_EQ(Pcm((int)i), m_out[0][i]) << i;
}

// The direct flag is checked in three places that must agree: the instance gives no effect list,
// the media lookup finds nothing and the chain gets no filter. 0xFFFFFFFF is the answer for media
// that are not found.
TEST_F(VoiceChainEffects, AVoiceThatPlaysDirectlyGetsNoneOfItsNodesEffects) {
  SetFx(1, 900);
  struct Case {
    bool bDirect;
    ZuUInt32 uFilters;
    ZuUInt32 uMediaID;
  } cases[] = {{false, 1, 4321}, {true, 0, 0xFFFFFFFFu}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bDirect);
    Instance inst;
    inst.SetMedia(Media::PcmFile(Mono(20000)));
    OnNode(inst);
    inst.pbi.m_bPlayDirectly = c.bDirect;
    EXPECT_EQ(c.bDirect, inst.pbi.GetFXs() == nullptr);
    // Media named by the effect but not loaded: only the lookup sees it, not the chain.
    m_fx[0]->m_media.Resize(1);
    m_fx[0]->m_media[0] = 4321;
    ZuUInt32 uID = 0;
    inst.pbi.GetFXDataID(1, 0, uID);
    EXPECT_EQ(c.uMediaID, uID);
    inst.pbi.GetFXDataID(1, 1, uID);
    EXPECT_EQ(0xFFFFFFFFu, uID) << "past the effect's media";
    // The list is emptied before Play, so the chain is not asked to work with media 4321, which
    // nobody loaded.
    m_fx[0]->m_media.Resize(0);
    m_out.clear();
    CZuVPLSrcCbxNode* pVoice = Play(inst);
    Run();
    EXPECT_EQ(c.uFilters, pVoice->m_cbxRec.m_Filters.Length());
    ASSERT_EQ(1u, m_out.size());
    const ZuReal32 fGain = c.uFilters ? 0.5f : 1.f;
    for (ZuUInt32 i = 2; i < 1024; ++i) ASSERT_EQ(Pcm((int)i) * fGain, m_out[0][i]) << i;
    // The voice of this case must be gone before the next one runs, or its samples would be
    // appended to the same m_out.
    for (CZuVPLSrcCbxNode* p : m_frame.m_voices) Destroy(p);
    m_frame.m_voices.clear();
  }
}

// ---------------------------------------------------------------------------------------------------
// When a voice runs, where it starts and stops

TEST_F(VoiceChain, AStopOffsetOfZeroLeavesTheBufferUntouchedAndAnyOtherCutsTheLastBuffer) {
  // The offset counts frames into the buffer about to be made. With 100, frames 1024 to 1123 of
  // the media are heard and the remaining 924 samples are silence; with 1024 the whole buffer is
  // heard; with 0 no buffer is made at all.
  struct Case {
    ZuUInt32 uStopOffset;
    bool bRuns;
    ZuUInt16 uValid;
  };
  for (const Case& c : {Case{0, false, 0}, Case{100, true, 100}, Case{1024, true, 1024}}) {
    Instance inst;
    inst.SetMedia(Media::PcmFile(Mono(20000)));
    CZuVPLSrcCbxNode* pVoice = Play(inst);
    Run();  // one buffer before the stop
    inst.pbi.m_ulStopOffset = c.uStopOffset;
    ZuVPLState probe;
    // The probe points at itself only to have an address that can be recognised. It is compared,
    // never read through, and StartRun has to leave both fields alone when it refuses to run.
    probe.pData = &probe;
    probe.uValidFrames = 7;
    if (!c.bRuns) {
      EXPECT_FALSE(pVoice->StartRun(probe));
      EXPECT_EQ(&probe, probe.pData) << "the buffer is not touched";
      EXPECT_EQ(7, probe.uValidFrames);
      EXPECT_EQ(NodeStateStop, pVoice->GetState());
      // Sets the offset again after the direct StartRun, so that the frame below meets the same
      // value whatever that call left in it.
      inst.pbi.m_ulStopOffset = c.uStopOffset;
    }
    m_validFrames.clear();
    Run();
    EXPECT_TRUE(m_frame.m_voices.empty()) << "the voice stopped: " << c.uStopOffset;
    if (c.bRuns) {
      ASSERT_EQ(1u, m_validFrames.size());
      // The cut buffer is filled up with zeros to the full frame, so the mix sees 1024 valid
      // frames even when only 100 of them are media.
      EXPECT_EQ(1024, m_validFrames[0]) << "padded after the cut";
      for (ZuUInt32 i = c.uValid; i < 1024; ++i) ASSERT_EQ(0.f, m_out[0][1024 + i]);
      for (ZuUInt32 i = 0; i < c.uValid; ++i) ASSERT_EQ(Pcm((int)(1024 + i)), m_out[0][1024 + i]);
    }
    for (CZuVPLSrcCbxNode* p : m_stopped) Destroy(p);
    m_stopped.clear();
    m_out.clear();
  }
}

// With frames of 512 an offset of 1000 becomes 488 after the first frame, which makes no output.
// In the second frame 488 samples are silent and the remaining 24 are media frames 0 to 23, so the
// third frame begins at media frame 24.
TEST_F(VoiceChain, AFrameOffsetDelaysTheStartToTheFrameItFallsInSampleExact) {
  ASSERT_EQ(ZU_Success, ZuAudioLibSettings::SetAudioBufferSettings(48000, 512));
  Instance inst;
  inst.SetMedia(Media::PcmFile(Mono(4000)));
  inst.pbi.m_iFrameOffset = 1000;
  CZuVPLSrcCbxNode* pVoice = Play(inst);
  Run();
  EXPECT_EQ(488, inst.pbi.m_iFrameOffset);
  EXPECT_FALSE(pVoice->IsPipelineAdded()) << "not due yet";
  EXPECT_TRUE(m_out.empty());
  Run();
  ASSERT_EQ(1u, m_out.size());
  ASSERT_EQ(512u, m_out[0].size());
  for (ZuUInt32 i = 0; i < 488; ++i) ASSERT_EQ(0.f, m_out[0][i]) << i;
  for (ZuUInt32 i = 488; i < 512; ++i) ASSERT_EQ(Pcm((int)(i - 488)), m_out[0][i]) << i;
  Run();
  for (ZuUInt32 i = 0; i < 512; ++i) ASSERT_EQ(Pcm((int)(24 + i)), m_out[0][512 + i]) << i;
}

// Calls FetchStreamedData directly, without a frame. An offset of -10 means the start is already
// 10 frames late, and the fetch goes ahead all the same; only a source that needs no pre-buffering
// reports this as starvation.
TEST_F(VoiceChain, ANegativeFrameOffsetIsALateStartReportedAsStarvationUnlessTheSourceBuffers) {
  for (bool bBuffering : {false, true}) {
    Instance inst;
    inst.pbi.m_bRequiresPreBuffering = bBuffering;
    inst.SetMedia(Media::PcmFile(Mono(4000)));
    CZuVPLSrcCbxNode* pVoice = NewVoice();
    ASSERT_EQ(ZU_Success, pVoice->AddSrc(&inst.pbi, true));
    inst.pbi.m_iFrameOffset = -10;
    // The recorder collects over both passes of the loop, so each pass compares with the count it
    // started from.
    const size_t uBefore = m_rec.Count(ZU_Starvation);
    EXPECT_EQ(ZU_Success, pVoice->FetchStreamedData(&inst.pbi));
    EXPECT_EQ(bBuffering ? 0u : 1u, m_rec.Count(ZU_Starvation) - uBefore);
    inst.pbi.m_iFrameOffset = 5000;
    EXPECT_EQ(ZU_FormatNotReady, pVoice->FetchStreamedData(&inst.pbi)) << "not due within the look-ahead";
    Destroy(pVoice);
  }
}

TEST_F(VoiceChain, TransportFollowsItsStateTable) {
  enum Op { OpStart, OpPause, OpResume };
  struct Case {
    VPLNodeState eFrom;
    Op eOp;
    VPLNodeState eTo;
    const char* pszInstanceCall;  // what the instance is asked, or null
  };
  // Stop is final: nothing leaves it. A call that does not fit the state, such as Pause or Resume
  // before Start, stops the voice. Pausing a paused voice or resuming a playing one does nothing,
  // but starting a playing voice stops it.
  const Case cases[] = {
      {NodeStateInit, OpStart, NodeStatePlay, "CZuPBI::Play"},   {NodeStatePlay, OpStart, NodeStateStop, "CZuPBI::Stop"},
      {NodeStatePause, OpStart, NodeStateStop, "CZuPBI::Stop"},  {NodeStateStop, OpStart, NodeStateStop, nullptr},
      {NodeStateIdle, OpStart, NodeStateStop, "CZuPBI::Stop"},   {NodeStateInit, OpPause, NodeStateStop, "CZuPBI::Stop"},
      {NodeStatePlay, OpPause, NodeStatePause, "CZuPBI::Pause"}, {NodeStatePause, OpPause, NodeStatePause, nullptr},
      {NodeStateStop, OpPause, NodeStateStop, nullptr},          {NodeStateIdle, OpPause, NodeStateStop, "CZuPBI::Stop"},
      {NodeStateInit, OpResume, NodeStateStop, "CZuPBI::Stop"},  {NodeStatePlay, OpResume, NodeStatePlay, nullptr},
      {NodeStatePause, OpResume, NodeStatePlay, "CZuPBI::Resume"}, {NodeStateStop, OpResume, NodeStateStop, nullptr},
      {NodeStateIdle, OpResume, NodeStateStop, "CZuPBI::Stop"},
  };
  for (const Case& c : cases) {
    Instance inst;
    inst.SetMedia(Media::PcmFile(Mono(4000)));
    CZuVPLSrcCbxNode* pVoice = NewVoice();
    ASSERT_EQ(ZU_Success, pVoice->AddSrc(&inst.pbi, true));
    // The state is forced, so each row can be tried without playing the voice into it. The calls
    // are reset after that, which keeps those made while attaching out of the count.
    pVoice->m_eState = c.eFrom;
    ZuTestSeamCalls::Reset();
    if (c.eOp == OpStart) pVoice->Start();
    if (c.eOp == OpPause) pVoice->Pause();
    if (c.eOp == OpResume) pVoice->Resume();
    EXPECT_EQ(c.eTo, pVoice->GetState()) << c.eFrom << " " << c.eOp;
    // The sum over all four calls shows that nothing else was asked of the instance. Looking at
    // the expected call alone would miss an extra one.
    const ZuUInt32 uCalls = ZuTestSeamCalls::Count("CZuPBI::Play") + ZuTestSeamCalls::Count("CZuPBI::Stop") +
                            ZuTestSeamCalls::Count("CZuPBI::Pause") + ZuTestSeamCalls::Count("CZuPBI::Resume");
    EXPECT_EQ(c.pszInstanceCall ? 1u : 0u, uCalls) << c.eFrom << " " << c.eOp;
    if (c.pszInstanceCall) {
      EXPECT_EQ(1u, ZuTestSeamCalls::Count(c.pszInstanceCall)) << c.eFrom << " " << c.eOp;
    }
    Destroy(pVoice);
  }
}

TEST_F(VoiceChain, SeeksTimeSkipsAndStopLoopingMoveThePlayingPosition) {
  Media::PcmSpec spec = Mono(12000);
  spec.bLoop = true;
  spec.loop = {0, 9999};
  {
    Instance inst;
    // Zero repeats without end, so the voice can finish only because StopLooping is called below.
    inst.pbi.m_LoopCount = 0;
    inst.SetMedia(Media::PcmFile(spec));
    CZuVPLSrcCbxNode* pVoice = Play(inst);
    Run();
    // Position and dirty flag are both set on the instance before SeekSource, which takes only the
    // order to seek and reads the target from there. The next buffer then starts at media frame
    // 5000.
    inst.pbi.m_uSeekPosition = 5000;
    inst.pbi.m_bSeekDirty = true;
    pVoice->SeekSource();
    Run();
    for (ZuUInt32 i = 0; i < 1024; ++i) ASSERT_EQ(Pcm((int)(5000 + i)), m_out[0][1024 + i]) << "seek: " << i;
    pVoice->StopLooping(&inst.pbi);
    // About 7 frames are enough for the rest of the media. The limit of 20 ends the test if the
    // loop never lets go.
    for (int i = 0; i < 20 && !m_frame.m_voices.empty(); ++i) Run();
    EXPECT_TRUE(m_frame.m_voices.empty()) << "the loop no longer repeats";
    ASSERT_GE(m_out[0].size(), 12000u - 5000u + 1024u);
    // Out of the loop it was in, the voice plays on to the end of the media.
    ZuUInt32 uLast = 0;
    // Finds the last sample that is not silence, since the final buffer is padded. Media frames
    // 5000 to 11999 are 7000 samples written from index 1024 on, so the last one belongs at 8023.
    for (ZuUInt32 i = 2048; i < m_out[0].size(); ++i)
      if (m_out[0][i] != 0.f) uLast = i;
    EXPECT_EQ(Pcm(11999), m_out[0][uLast]);
    EXPECT_EQ(1024u + 12000u - 5000u, uLast + 1u) << "no frame lost or repeated";
  }
  // A time skip through the chain moves the source on; not before the voice is due.
  Instance inst;
  ScriptedSource* pSrc = nullptr;
  CZuVPLSrcCbxNode* pVoice = PlayScripted(pSrc, inst);
  m_out.clear();
  Run();
  // The skip takes frames 1024 to 2047 out of the source without mixing them, so the next buffer
  // starts at 2048 and leaves m_uPos at 3072. The offset of 2000 set afterwards reaches beyond one
  // frame, and the skip then has to leave the source where it is.
  EXPECT_EQ(ZU_NoDataNeeded, pVoice->SourceTimeSkip(1024));
  Run();
  ASSERT_EQ(2048u, m_out[0].size());
  EXPECT_EQ(2048.f, m_out[0][1024]);
  inst.pbi.m_iFrameOffset = 2000;
  EXPECT_EQ(ZU_NoDataNeeded, pVoice->SourceTimeSkip(1024));
  EXPECT_EQ(3072u, pSrc->m_uPos) << "nothing skipped";
}

// ---------------------------------------------------------------------------------------------------
// The next source

TEST_F(VoiceChain, ANextSourceWithOffsetZeroFillsTheSameBuffer) {
  Instance cur, next(kPlayingNext);
  // The first media end 300 frames short of the buffer. The next source fills the gap with values
  // 10000 to 10299, so the following buffer has to begin at 10300.
  cur.SetMedia(MonoRampFrom(724, 0));
  next.SetMedia(MonoRampFrom(4000, 10000));
  CZuVPLSrcCbxNode* pVoice = Play(cur);
  // Passing false attaches the instance as the source to follow; the current one goes on playing
  // until it ends.
  ASSERT_EQ(ZU_Success, pVoice->AddSrc(&next.pbi, false));
  Run();
  ASSERT_EQ(1u, m_results.size());
  // The end of the first source is hidden from the mix: the buffer was filled up by its successor,
  // so it counts as ready and not as the last one.
  EXPECT_EQ(ZU_DataReady, m_results[0]);
  for (ZuUInt32 i = 0; i < 724; ++i) ASSERT_EQ(Pcm((int)i), m_out[0][i]) << i;
  for (ZuUInt32 i = 724; i < 1024; ++i) ASSERT_EQ(Pcm((int)(10000 + i - 724)), m_out[0][i]) << i;
  EXPECT_EQ(&next.pbi, pVoice->GetCurrentPBI());
  EXPECT_FALSE(pVoice->HasNextSource());
  Run();
  for (ZuUInt32 i = 0; i < 1024; ++i) ASSERT_EQ(Pcm((int)(10300 + i)), m_out[0][1024 + i]) << i;
}

// In the first case the 300 padded frames after the end at 724 use up part of the offset of 500,
// and the 200 left over are silence at the start of the next frame. In the second the next source
// is due at once, but stereo cannot go on in a mono buffer, so it waits for the next frame and
// starts there without silence.
TEST_F(VoiceChain, ANextSourceDueLaterOrOfAnotherConfigurationStartsAtTheEndOfTheFrame) {
  struct Case {
    ZuInt32 iOffset;
    ZuUInt16 uChannels;
    ZuUInt32 uSilence;  // frames of silence the next frame starts with
  };
  for (const Case& c : {Case{500, 1, 200}, Case{0, 2, 0}}) {
    Instance cur, next(kPlayingNext);
    cur.SetMedia(MonoRampFrom(724, 0));
    Media::PcmSpec spec = Mono(4000);
    spec.nChannels = c.uChannels;
    next.SetMedia(Media::PcmFile(spec));
    next.pbi.m_iFrameOffset = c.iOffset;
    CZuVPLSrcCbxNode* pVoice = Play(cur);
    ASSERT_EQ(ZU_Success, pVoice->AddSrc(&next.pbi, false));
    Run();
    ASSERT_EQ(1u, m_results.size());
    EXPECT_EQ(ZU_NoMoreData, m_results[0]);
    EXPECT_EQ(c.uSilence, (ZuUInt32)next.pbi.m_iFrameOffset);
    for (ZuUInt32 i = 724; i < 1024; ++i) ASSERT_EQ(0.f, m_out[0][i]) << "padded: " << i;
    EXPECT_EQ(&next.pbi, pVoice->GetCurrentPBI()) << "switched at the end of the frame";
    Run();
    for (ZuUInt32 i = 0; i < c.uSilence; ++i) ASSERT_EQ(0.f, m_out[0][1024 + i]) << i;
    for (ZuUInt32 i = c.uSilence; i < 1024; ++i)
      ASSERT_EQ(Pcm(Media::RampSample(i - c.uSilence, 0, c.uChannels)), m_out[0][1024 + i]) << i;
    for (CZuVPLSrcCbxNode* p : m_frame.m_voices) Destroy(p);
    m_frame.m_voices.clear();
    // Needed between the cases, because the stereo source leaves a second channel in m_out and the
    // checks count samples from the first buffer of their own voice.
    m_out.clear();
    m_results.clear();
  }
}

// ---------------------------------------------------------------------------------------------------
// Starvation and virtual voices

TEST_F(VoiceChain, StarvationIsReportedOnceUnlessTheSourceStillBuffersAndTheVoiceResynchronises) {
  for (bool bBuffering : {true, false}) {
    Instance inst;
    ScriptedSource* pSrc = nullptr;
    CZuVPLSrcCbxNode* pVoice = PlayScripted(pSrc, inst);
    // A source that is still buffering is expected to have nothing to give, so the same missing
    // buffer is neither reported nor remembered as starvation.
    pSrc->m_bWaitForBuffering = bBuffering;
    pSrc->m_script = {ZU_DataReady, ZU_NoDataReady, ZU_DataReady};
    inst.pbi.m_eNotifyVirtualOffResult = ZU_Success;
    const size_t uBefore = m_rec.Count(ZU_Starvation);
    Run(2);
    EXPECT_EQ(ZU_NoDataReady, m_results.back());
    EXPECT_EQ(bBuffering ? 0u : 1u, m_rec.Count(ZU_Starvation) - uBefore);
    EXPECT_EQ(bBuffering ? 0u : 1u, pSrc->m_uStarvations);
    EXPECT_EQ(!bBuffering, pVoice->m_bHasStarved != 0);
    // Reset after the starved frame, so the count below shows only what the first good buffer
    // causes: after a real starvation the voice goes through NotifyVirtualOff once to find its
    // place again and clears its flag.
    ZuTestSeamCalls::Reset();
    Run();
    EXPECT_EQ(ZU_DataReady, m_results.back());
    EXPECT_FALSE(pVoice->m_bHasStarved);
    EXPECT_EQ(bBuffering ? 0u : 1u, ZuTestSeamCalls::Count("CZuPBI::NotifyVirtualOff"));
    for (CZuVPLSrcCbxNode* p : m_frame.m_voices) Destroy(p);
    m_frame.m_voices.clear();
  }
}

TEST_F(VoiceChain, ASilentVoiceThatContinuesToPlayRunsAndIsNeverVirtualised) {
  Instance inst;
  inst.SetMedia(Media::PcmFile(Mono(20000)));
  Play(inst);  // no connection: silent
  Run(3);
  EXPECT_EQ(3u, m_out[0].size() / 1024);
  EXPECT_EQ(0u, ZuTestSeamCalls::Count("CZuPBI::Virtualize"));
}

// The decision is made inside AddSrc, before any frame runs. Of the two virtual cases only
// FromBeginning puts off opening the data, since it has to start over when heard; Resume opens the
// data at once and is not yet virtual.
TEST_F(VoiceChain, AVoiceStartingUnderTheThresholdIsKilledOrStartsVirtualWithoutData) {
  struct Case {
    ZuBelowThresholdBehavior eBelow;
    ZuVirtualQueueBehavior eVirtual;
    ZURESULT eResult;
    bool bFetched;  // the source opened its data
    bool bAudible;
  };
  const Case cases[] = {
      {ZuBelowThresholdBehavior_KillVoice, ZuVirtualQueueBehavior_FromBeginning, ZU_PartialSuccess, false, true},
      {ZuBelowThresholdBehavior_SetAsVirtualVoice, ZuVirtualQueueBehavior_FromBeginning, ZU_Success, false, false},
      {ZuBelowThresholdBehavior_SetAsVirtualVoice, ZuVirtualQueueBehavior_Resume, ZU_Success, true, true},
      {ZuBelowThresholdBehavior_ContinueToPlay, ZuVirtualQueueBehavior_FromBeginning, ZU_Success, true, true},
  };
  for (const Case& c : cases) {
    Instance inst;
    inst.pbi.m_EffectiveParams.fFadeRatio = 0.f;  // silent: under the threshold
    inst.pbi.m_eBelowThresholdBehavior = c.eBelow;
    inst.pbi.m_eVirtualBehavior = c.eVirtual;
    inst.source.m_sSrcTypeInfo.Type = SrcTypeFile;
    ScriptedSource* pSrc = ScriptedSource::New(&inst.pbi);
    CZuVPLSrcCbxNode* pVoice = NewVoice();
    ZuTestSeamCalls::Reset();
    EXPECT_EQ(c.eResult, pVoice->AddSrc(pSrc, true, true)) << c.eBelow << " " << c.eVirtual;
    EXPECT_EQ(c.eResult == ZU_PartialSuccess ? nullptr : pSrc, pVoice->GetSource());
    // After a kill the voice no longer has the source, so pSrc is not read in that case.
    if (c.eResult != ZU_PartialSuccess) {
      EXPECT_EQ(c.bFetched, pSrc->m_bSourceInitialized != 0);
    }
    EXPECT_EQ(c.bAudible, pVoice->m_bAudible != 0);
    EXPECT_EQ(!c.bAudible, inst.pbi.m_bIsVirtual != 0);
    Destroy(pVoice);
  }
}

// The source never becomes ready, so there is no stream to move forward. Each frame adds its 1024
// frames to the seek position instead, and after three frames a source that starts late would
// begin at 3072, where the voice would have been.
TEST_F(VoiceChain, AVirtualVoiceFromElapsedTimeWhoseSourceHasNotStartedCountsTheFramesIntoItsSeek) {
  Instance inst;
  inst.pbi.m_eBelowThresholdBehavior = ZuBelowThresholdBehavior_SetAsVirtualVoice;
  inst.pbi.m_eVirtualBehavior = ZuVirtualQueueBehavior_FromElapsedTime;
  inst.source.m_sSrcTypeInfo.Type = SrcTypeFile;
  ScriptedSource* pSrc = ScriptedSource::New(&inst.pbi);
  // Set before AddSrc, because that call already starts the stream.
  pSrc->m_eStart = ZU_FormatNotReady;
  CZuVPLSrcCbxNode* pVoice = NewVoice();
  ASSERT_EQ(ZU_FormatNotReady, pVoice->AddSrc(pSrc, true, true)) << "the voice waits for its source";
  pVoice->Start();
  m_frame.Add(pVoice);
  Run(3);
  EXPECT_EQ(3u * 1024u, inst.pbi.m_uSeekPosition);
  EXPECT_TRUE(m_out.empty());
  EXPECT_TRUE(inst.pbi.m_bIsVirtual) << "virtual since it went silent";
}

// A voice heard through one direct connection (silence bits as given) into a stereo bus.
class VoiceChainConnected : public VoiceChain {
 protected:
  void SetUp() override {
    VoiceChain::SetUp();
    m_bus.m_cfg = ZU::ChannelConfig::Standard(0x3);
  }
  // Connections are unlinked and destroyed before the base class destroys the voices that list
  // them.
  void TearDown() override {
    for (CZuVPLSrcCbxNode* p : m_frame.m_voices) Disconnect(*p);
    VoiceChain::TearDown();
  }
  void Connect(CZuVPLSrcCbxNode& io_voice, bool in_bSilent) {
    ZuMixConnection* p = CZuMixConnections::Create(&io_voice, &m_bus, nullptr, ConnectionType_Direct, in_bSilent);
    ASSERT_NE(nullptr, p);
    // Both bits get the same value, so the connection starts in a steady state. Silent now but not
    // before, or the reverse, would mean a volume ramp in the first frame.
    p->m_bNextSilent = in_bSilent;
    p->m_bPrevSilent = in_bSilent;
  }
  static void Disconnect(CZuVPLSrcCbxNode& io_voice) {
    while (ZuMixConnection* p = io_voice.m_connections.First()) {
      // The connection is taken off the list while it still exists, since the list is linked
      // through it, and destroyed afterwards.
      io_voice.m_connections.RemoveFirst();
      CZuMixConnections::Destroy(p);
    }
  }
  // Runs in the middle of the frame, the only time the object points at the voice's buffer; by the
  // end of the frame the pointer is null again. Used in place of OnMixed, so m_out stays empty.
  static void SeeMixable(CZuVPLSrcCbxNode& in_voice, const ZuVPLState& in_state, void* in_pCookie) {
    VoiceChainConnected* pThis = static_cast<VoiceChainConnected*>(in_pCookie);
    const ZuMixConnection* p = in_voice.m_connections.First();
    pThis->m_mixable.push_back(p && p->m_objects.Length() ? p->m_objects[0].m_pMixableBuffer : nullptr);
    (void)in_state;
  }
  ZuVPL m_bus;
  std::vector<const ZuAudioBuffer*> m_mixable;
};

TEST_F(VoiceChainConnected, AnAudibleVoicePreparesItsObjectAndMixesItsBufferForTheFrameOnly) {
  Instance inst;
  inst.SetMedia(Media::PcmFile(Mono(20000)));
  // The pipeline ID and priority are set to values that can be recognised again in the object's
  // metadata, where the priority arrives as the whole number 60.
  inst.pbi.m_PipelineID = 77;
  inst.pbi.m_PriorityInfoCurrent.currentPriority.priority = 60.f;
  CZuVPLSrcCbxNode* pVoice = Play(inst);
  Connect(*pVoice, false);
  m_frame.m_pfMixed = &VoiceChainConnected::SeeMixable;
  Run(2);
  const ZuMixConnection* p = pVoice->m_connections.First();
  ASSERT_EQ(1u, p->m_objects.Length());
  const ZuConnectedObject& obj = p->m_objects[0];
  EXPECT_TRUE(ZU::ChannelConfig::IsEqual(ZU::ChannelConfig::Standard(0x4), obj.m_desiredInputCfg));
  EXPECT_TRUE(obj.m_skipNewMxDirectRamp);
  EXPECT_FALSE(obj.m_bMultiRaySource);
  EXPECT_EQ(77u, obj.metadata.instigatorID);
  EXPECT_EQ(60, obj.metadata.priority);
  EXPECT_NE(nullptr, obj.mxDirect.pMemory) << "its matrices made for the voice's channels";
  ASSERT_EQ(2u, m_mixable.size());
  EXPECT_EQ(&pVoice->GetVPLState(), m_mixable[1]) << "mixed from the voice's buffer";
  EXPECT_EQ(nullptr, obj.m_pMixableBuffer) << "and no longer once the frame is over";
}

// The attenuation service finds a voice's attenuation through this entry of its objects.
TEST_F(VoiceChainConnected, AVoiceWithAttenuationHandsItsObjectItsContextEveryFrame) {
  CZuAttenuation* pAtt = CZuAttenuation::Create();
  ASSERT_NE(nullptr, pAtt);
  for (bool bEnabled : {true, false}) {
    Instance inst;
    inst.SetMedia(Media::PcmFile(Mono(20000)));
    inst.pbi.m_posParams.settings.m_bEnableAttenuation = bEnabled;
    pAtt->AddRef();  // the context's, let go when it goes
    inst.pbi.m_posParams.m_pAttenuation = pAtt;
    CZuVPLSrcCbxNode* pVoice = Play(inst);
    Connect(*pVoice, false);
    // A lambda converts to a plain function pointer only if it captures nothing, so what it sees
    // goes into a static vector. That outlives the pass and is cleared at the start of each.
    static std::vector<std::vector<ZuAudioObject::CustomMetadata>> s_seen;
    s_seen.clear();
    m_frame.m_pfMixed = [](CZuVPLSrcCbxNode& in_voice, const ZuVPLState&, void*) {
      const ZuAudioObject::ArrayCustomMetadata& arr = in_voice.m_connections.First()->m_objects[0].metadata.arCustomMetadata;
      s_seen.emplace_back(arr.begin(), arr.end());
    };
    Run(3);
    ASSERT_EQ(3u, s_seen.size());
    for (const auto& frame : s_seen) {
      if (!bEnabled) {
        EXPECT_TRUE(frame.empty()) << "attenuation not enabled: no entry";
        continue;
      }
      // The metadata belong to an object that lives longer than a frame. An entry added each time
      // without removing the last would show as 1, 2 and 3 entries here.
      ASSERT_EQ(1u, frame.size()) << "one entry, not one more each frame";
      EXPECT_EQ(kZuAudioObjectAttenuationKey, frame[0].pluginID);
      EXPECT_EQ(inst.pbi.GetPluginParam(), frame[0].pParam);
    }
    Disconnect(*pVoice);
    m_frame.m_voices.clear();
    Destroy(pVoice);
  }
  // Each instance let go of its own reference when its pass ended, so only the one from Create is
  // left.
  EXPECT_EQ(1, pAtt->GetRefCount());
  pAtt->Release();
}

// One connection over three frames gives three reports. The interest has to be known in two
// places: with the playing manager for ID 44 and in the instance's own m_uRegisteredNotif.
TEST_F(VoiceChainConnected, OnlyAVoiceRegisteredForTheMatrixReportGetsOneReportPerConnectionAndFrame) {
  const ZuPlayingID kReported = 44;
  ASSERT_EQ(ZU_Success, m_pMgr->AddPlayingID(kReported, 1, CallbackRecorder::Callback, &m_rec, ZU_SpeakerVolumeMatrix, 7));
  Instance quiet;  // its playing ID wants markers and starvation only
  quiet.SetMedia(Media::PcmFile(Mono(20000)));
  Instance reported(kReported);
  reported.SetMedia(Media::PcmFile(Mono(20000)));
  reported.pbi.m_uRegisteredNotif = ZU_SpeakerVolumeMatrix;
  CZuVPLSrcCbxNode* pQuiet = Play(quiet);
  Connect(*pQuiet, false);
  CZuVPLSrcCbxNode* pReported = Play(reported);
  Connect(*pReported, false);
  Run(3);
  std::vector<RecordedCallback> reports;
  for (const RecordedCallback& c : m_rec.Calls())
    if (c.eType == ZU_SpeakerVolumeMatrix) reports.push_back(c);
  ASSERT_EQ(3u, reports.size());
  for (const RecordedCallback& c : reports) {
    EXPECT_EQ(kReported, c.info.matrix.playingID);
    EXPECT_EQ(1u, c.info.matrix.inputConfig.uNumChannels);
    EXPECT_EQ(2u, c.info.matrix.outputConfig.uNumChannels);
  }
}

// The test moves the silence bits itself. Next silent with previous still audible is the frame in
// which the volume ramps down, and it needs one more buffer. Only when both are silent does the
// voice turn virtual and stop producing.
TEST_F(VoiceChainConnected, ASilentVirtualVoiceStopsRunningAndComesBackWhenHeard) {
  Instance inst;
  inst.SetMedia(Media::PcmFile(Mono(20000)));
  inst.pbi.m_eBelowThresholdBehavior = ZuBelowThresholdBehavior_SetAsVirtualVoice;
  inst.pbi.m_eVirtualBehavior = ZuVirtualQueueBehavior_Resume;
  inst.pbi.m_eNotifyVirtualOffResult = ZU_PartialSuccess;
  CZuVPLSrcCbxNode* pVoice = Play(inst);
  Connect(*pVoice, false);
  Run();
  ASSERT_EQ(1024u, m_out[0].size());
  ZuMixConnection* p = pVoice->m_connections.First();
  p->m_bNextSilent = true;
  Run();  // one more buffer while the volume ramps down
  EXPECT_EQ(2048u, m_out[0].size());
  p->m_bPrevSilent = true;
  Run(3);
  EXPECT_EQ(2048u, m_out[0].size()) << "virtual: not run";
  EXPECT_TRUE(inst.pbi.m_bIsVirtual);
  EXPECT_FALSE(pVoice->m_bAudible);
  // Being heard in the coming frame is enough to bring the voice back. Two buffers were played
  // before it went silent, so with the Resume behaviour it must go on at media frame 2048,
  // although three frames passed meanwhile.
  p->m_bNextSilent = false;
  Run();
  EXPECT_FALSE(inst.pbi.m_bIsVirtual);
  EXPECT_EQ(1u, ZuTestSeamCalls::Count("CZuPBI::NotifyVirtualOff"));
  ASSERT_EQ(3072u, m_out[0].size());
  for (ZuUInt32 i = 0; i < 1024; ++i) ASSERT_EQ(Pcm((int)(2048 + i)), m_out[0][2048 + i]) << "resumed where it was";
}

// ---------------------------------------------------------------------------------------------------
// Bad media and failures

TEST_F(VoiceChain, AFormatTheChainCannotTakeFailsTheBuildAndStopsTheVoice) {
  struct Case {
    ZuUInt32 uChannels;
    ZuUInt32 uBits;
    ZuUInt32 uType;
  };
  for (const Case& c : {Case{0, 16, ZU_INT}, Case{1, 24, ZU_INT}, Case{1, 8, ZU_INT}, Case{1, 32, ZU_INT},
                        Case{1, 16, ZU_FLOAT}}) {
    Instance inst;
    inst.source.m_sSrcTypeInfo.Type = SrcTypeFile;
    ScriptedSource* pSrc = ScriptedSource::New(&inst.pbi);
    // Makes the chain need a pitch node, so the unsuitable format has a conversion stage to pass
    // through.
    pSrc->m_bResamples = false;
    CZuVPLSrcCbxNode* pVoice = NewVoice();
    ASSERT_EQ(ZU_Success, pVoice->AddSrc(pSrc, true, true));
    ZuChannelConfig cfg = inst.pbi.m_sMediaFormat.channelConfig;
    cfg.uNumChannels = c.uChannels;
    // Overwrites the format after AddSrc, because StartStream sets a valid one. The cases cover a
    // channel count of zero, integer widths other than 16 bits, and 16 bits declared as float.
    inst.pbi.m_sMediaFormat.SetAll(48000, cfg, c.uBits, 4, c.uType, ZU_INTERLEAVED);
    EXPECT_EQ(ZU_Fail, pVoice->AddPipeline()) << c.uChannels << " " << c.uBits;
    // Takes down what the failed build left, so that the frame finds an unbuilt voice, tries once
    // more and stops it.
    pVoice->ClearVPL();
    pVoice->Start();
    m_frame.Add(pVoice);
    Run();
    EXPECT_TRUE(m_frame.m_voices.empty()) << "the voice stopped";
  }
}

// Every channel carries its own ramp, so a swapped or repeated channel shows up as well as a lost
// frame.
TEST_F(VoiceChain, TenChannelsPlayEveryChannelExactly) {
  Instance inst;
  Media::PcmSpec spec = Mono(3000);
  spec.nChannels = 10;
  inst.SetMedia(Media::PcmFile(spec));
  Play(inst);
  Run();
  ASSERT_EQ(10u, m_out.size());
  for (ZuUInt32 c = 0; c < 10; ++c)
    for (ZuUInt32 i = 0; i < 1024; ++i) ASSERT_EQ(Pcm(Media::RampSample(i, c, 10)), m_out[c][i]) << c << " " << i;
}

// Each case fails inside AddSrc, before there is anything to play. The instance must be told
// exactly once that it goes because the play failed, and the voice must be left without a source
// so that it can be destroyed as usual.
TEST_F(VoiceChain, SourcesThatCannotBeCreatedFailTheVoiceAndDestroyTheInstance) {
  struct Case {
    ZuSrcType eType;
    ZuUInt32 uPluginID;
    bool bMedia;
  };
  const Case cases[] = {
      {SrcTypeFile, (2u << 16) | 1u, false},    // ADPCM: not built
      {SrcTypeModelled, 0x00490012u, false},    // a source plug-in without its settings
      {SrcTypeFile, (77u << 16) | 1u, false},   // a codec nobody registered
      {SrcTypeFile, 0x1234u, false},            // no codec at all
      {SrcTypeMemory, 0x10001u, false},         // bank media that are not there
      {SrcTypeNone, 0x10001u, false},
  };
  for (const Case& c : cases) {
    Instance inst;
    inst.source.m_sSrcTypeInfo.Type = c.eType;
    inst.source.m_sSrcTypeInfo.dwID = c.uPluginID;
    ZuTestSeamCalls::Reset();
    CZuVPLSrcCbxNode* pVoice = NewVoice();
    EXPECT_EQ(ZU_Fail, pVoice->AddSrc(&inst.pbi, true)) << c.uPluginID;
    EXPECT_EQ((std::vector<ZuUInt64>{CtxDestroyReasonPlayFailed}), DestroyReasons({&inst.pbi}));
    EXPECT_EQ(nullptr, pVoice->GetSource());
    Destroy(pVoice);
  }
}

// A single changed byte in the file's opening tag is enough. The parser's own error comes back to
// the caller instead of the general failure, while the instance is still destroyed for the same
// reason as any failed play.
TEST_F(VoiceChain, AMediaHeaderThatDoesNotParseIsThePlayFailure) {
  Instance inst;
  std::vector<uint8_t> file = Media::PcmFile(Mono(1000));
  file[0] = 'X';
  inst.SetMedia(file);
  CZuVPLSrcCbxNode* pVoice = NewVoice();
  EXPECT_EQ(ZU_InvalidFile, pVoice->AddSrc(&inst.pbi, true));
  EXPECT_EQ((std::vector<ZuUInt64>{CtxDestroyReasonPlayFailed}), DestroyReasons({&inst.pbi}));
  Destroy(pVoice);
}

TEST_F(VoiceChain, MediaThatEndEarlyOrASourceThatFailsMidStreamStopTheVoiceCleanly) {
  {
    Instance inst;
    const std::vector<uint8_t> file = Media::PcmFile(Mono(4000));
    inst.SetMedia(Media::Cut(file, file.size() - 5000));  // the data chunk says more than there is
    CZuVPLSrcCbxNode* pVoice = NewVoice();
    const ZURESULT e = pVoice->AddSrc(&inst.pbi, true);
    // Both outcomes are accepted: the parser may refuse media that are shorter than declared, or
    // the voice may play what there is. In the second case 8 frames are 8192 samples, more than
    // the 4000 declared, so the voice must have stopped by then.
    if (e == ZU_Success) {
      pVoice->Start();
      m_frame.Add(pVoice);
      Run(8);
      EXPECT_TRUE(m_frame.m_voices.empty());
    } else {
      Destroy(pVoice);
    }
  }
  Instance inst;
  ScriptedSource* pSrc = nullptr;
  PlayScripted(pSrc, inst);
  // The script is filled after the voice was started but before the first frame pulls from it. Two
  // buffers are good and the third fails, so the voice has to survive the first two frames.
  pSrc->m_script = {ZU_DataReady, ZU_DataReady, ZU_Fail};
  Run(2);
  EXPECT_EQ(1u, m_frame.m_voices.size());
  Run();
  EXPECT_EQ(ZU_Fail, m_results.back());
  EXPECT_TRUE(m_frame.m_voices.empty()) << "stopped on the failure";
}

TEST_F(VoiceChain, AllocationFailuresWhileAttachingAndBuildingLeaveNothingBehind) {
  Instance inst;
  inst.SetMedia(Media::PcmFile(Mono(4000)));
  // The function is run again and again with allocations failing, and returns true only once the
  // chain was built. A voice that could be created is destroyed on every path, and TearDown's live
  // count shows whether a failed step kept something.
  const long nRuns = SweepAllocationFailures([&]() {
    CZuVPLSrcCbxNode* pVoice = NewVoice();
    if (!pVoice) return false;
    bool bOk = false;
    const ZURESULT eAdd = pVoice->AddSrc(&inst.pbi, true);
    if (eAdd == ZU_Success) {
      const ZURESULT eBuild = pVoice->AddPipeline();
      EXPECT_TRUE(eBuild == ZU_Success || eBuild == ZU_Fail || eBuild == ZU_InsufficientMemory) << eBuild;
      bOk = eBuild == ZU_Success;
    } else {
      EXPECT_TRUE(eAdd == ZU_Fail || eAdd == ZU_InsufficientMemory) << eAdd;
    }
    Destroy(pVoice);
    // All runs share one instance, so the volume data and the media format are put back after
    // each. Without this a later run would start from what an earlier one left.
    inst.pbi.m_arVolumeData.Term();  // the instance's, gone with it
    inst.pbi.m_sMediaFormat.SetAll(48000, inst.pbi.m_sMediaFormat.channelConfig, 16, 2, ZU_INT, ZU_INTERLEAVED);
    return bOk;
  });
  EXPECT_GT(nRuns, 3);
}

// ---------------------------------------------------------------------------------------------------
// Ramp media end to end

TEST_F(VoiceChain, AtPitchZeroLoopsAndBufferSplitsAreSampleExact) {
  Media::PcmSpec spec = Mono(3000);
  spec.bLoop = true;
  spec.loop = {1000, 1999};
  // A loop count of 3 plays the region three times in all: frames 0 to 1999, then 1000 to 1999,
  // then 1000 to the end at 2999, together 5000 samples.
  std::vector<ZuUInt32> expected;
  for (ZuUInt32 f = 0; f < 2000; ++f) expected.push_back(f);
  for (ZuUInt32 f = 1000; f < 2000; ++f) expected.push_back(f);
  for (ZuUInt32 f = 1000; f < 3000; ++f) expected.push_back(f);
  // 1024, 512, 333 and 96 put the loop points at different places within a buffer. The smallest
  // needs 53 frames for 5000 samples, well within the limit of 100.
  for (ZuUInt32 uFrame : {1024u, 512u, 333u, 96u}) {
    ASSERT_EQ(ZU_Success, ZuAudioLibSettings::SetAudioBufferSettings(48000, uFrame));
    Instance inst;
    inst.pbi.m_LoopCount = 3;
    inst.SetMedia(Media::PcmFile(spec));
    Play(inst);
    for (int i = 0; i < 100 && !m_frame.m_voices.empty(); ++i) Run();
    ASSERT_TRUE(m_frame.m_voices.empty()) << uFrame;
    ASSERT_GE(m_out[0].size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(Pcm((int)expected[i]), m_out[0][i]) << uFrame << " " << i;
    // The last buffer is padded with silence: at 1024 five buffers make 5120 samples, so 120 zeros
    // follow the 5000 expected.
    for (size_t i = expected.size(); i < m_out[0].size(); ++i) ASSERT_EQ(0.f, m_out[0][i]);
    EXPECT_EQ(ZU_NoMoreData, m_results.back());
    for (CZuVPLSrcCbxNode* p : m_stopped) Destroy(p);
    m_stopped.clear();
    m_out.clear();
    m_results.clear();
  }
}

// The resampler's 16.16 index: output j at index 1 + j x skip interpolates frames k - 1 and k (k the
// integer part; frame -1 is 0) by the fraction.
ZuReal32 IndexModel(ZuUInt64 in_uIndex) {
  // For index 163840 k is 2 and the fraction one half, so the result lies between frames 1 and 2:
  // (65536 + 32768) / 2^31, which is 1.5 / 32768.
  const int k = (int)(in_uIndex >> 16);
  const ZuInt64 l = k ? (ZuInt64)(int16_t)(uint16_t)(k - 1) : 0;
  const ZuInt64 r = (ZuInt64)(int16_t)(uint16_t)k;
  // Computed in 64 bits because the difference of two 16-bit samples times the fraction can exceed
  // 32 bits, as where the ramp wraps from 32767 to -32768. The interpolated result fits 32 bits
  // again.
  return (ZuReal32)(ZuInt32)(l * 65536 + (r - l) * (ZuInt64)(in_uIndex & 0xFFFF)) / 2147483648.f;
}

TEST_F(VoiceChain, AtPlusAndMinusAnOctaveTheOutputFollowsTheIndexModel) {
  for (ZuReal32 fCents : {1200.f, -1200.f, 700.f}) {
    for (ZuUInt32 uRate : {48000u, 44100u}) {
      Instance inst;
      inst.SetMedia(Media::PcmFile(Mono(20000, uRate)));
      inst.pbi.m_EffectiveParams.fPitch = fCents;
      CZuVPLSrcCbxNode* pVoice = Play(inst);
      Run(4);
      ASSERT_NE(nullptr, pVoice->GetPitchNode());
      // The skip is read from the node instead of being worked out from cents and rates, so its
      // rounding cannot disturb the comparison. An octave up at 48 kHz is 131072, two media frames
      // per output frame.
      const ZuUInt64 uSkip = pVoice->GetPitchNode()->m_Pitch.GetState().uCurrentFrameSkip;
      // The model multiplies one constant skip by j, so it holds only while the pitch does not
      // move.
      EXPECT_EQ(PitchOperatingMode_Fixed, pVoice->GetPitchNode()->m_Pitch.GetMode());
      ASSERT_EQ(4096u, m_out[0].size());
      // j runs on over all four buffers without starting anew. A resampler that lost its fraction
      // or its previous frame between buffers would differ from sample 1024 on.
      for (ZuUInt32 j = 0; j < 4096; ++j)
        ASSERT_NEAR(IndexModel(65536 + j * uSkip), m_out[0][j], 1e-7f) << fCents << " " << uRate << " " << j;
      for (CZuVPLSrcCbxNode* p : m_frame.m_voices) Destroy(p);
      m_frame.m_voices.clear();
      m_out.clear();
    }
  }
}

TEST_F(VoiceChain, AHeldLowPassFiltersThePitchedRampAsOneBiquadWouldAcrossBuffers) {
  Instance inst;
  inst.SetMedia(Media::PcmFile(Mono(20000, 44100)));
  inst.pbi.m_EffectiveParams.fLPF = 50.f;
  CZuVPLSrcCbxNode* pVoice = Play(inst);
  Run(3);
  ZU::ZuBiquadCoefficients k{};
  // The coefficients are for 48000, the output rate, because the filter stands behind the
  // resampler that turns the 44.1 kHz media into 48 kHz.
  ZuLpfParamEval::ComputeCoefs(50.f, 48000.f, k);
  const ZuUInt64 uSkip = pVoice->GetPitchNode()->m_Pitch.GetState().uCurrentFrameSkip;
  // The last two inputs and outputs are carried over all 3072 samples. If the voice's filter
  // forgot its memory between buffers, the two would part at sample 1024.
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  ASSERT_EQ(3u * 1024u, m_out[0].size());
  for (ZuUInt32 j = 0; j < 3 * 1024; ++j) {
    const double x = IndexModel(65536 + j * uSkip);
    const double y = k.fB0 * x + k.fB1 * x1 + k.fB2 * x2 - k.fA1 * y1 - k.fA2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    ASSERT_NEAR(y, m_out[0][j], 2e-6) << j;
  }
}

TEST_F(VoiceChain, EachBufferReportsWhereInTheMediaItStarts) {
  CZuPositionRepository repo;
  ASSERT_EQ(ZU_Success, repo.Init());
  g_pPositionRepository = &repo;
  {
    Instance inst;
    inst.SetMedia(Media::PcmFile(Mono(20000, 44100)));
    // The voice reports its position only when the instance is registered for it, and the global
    // repository must be in place before the voice plays.
    inst.pbi.m_uRegisteredNotif = ZU_EnableGetSourcePlayPosition;
    inst.pbi.m_EffectiveParams.fPitch = 300.f;
    CZuVPLSrcCbxNode* pVoice = Play(inst);
    for (int i = 0; i < 3; ++i) {
      Run();
      const ZuInternalPitchState& st = pVoice->GetPitchNode()->m_Pitch.GetState();
      ZuSourcePosition pos{};
      ZuUInt32 uCount = 1;
      ASSERT_EQ(ZU_Success, repo.GetCurrPositions(kPlaying, &pos, uCount, false));
      ASSERT_EQ(1u, uCount);
      // Every buffer after the first starts where the resampler's index stood, less the frame it
      // interpolates from.
      const ZuUInt64 uStart = ((ZuUInt64)(i) * 1024 * st.uCurrentFrameSkip) >> 16;
      EXPECT_NEAR((double)uStart * 1000.0 / 44100.0, (double)pos.msTime, 1.0) << i;
    }
    for (CZuVPLSrcCbxNode* p : m_frame.m_voices) Destroy(p);
    m_frame.m_voices.clear();
  }
  ZuSourcePosition pos{};
  ZuUInt32 uCount = 1;
  EXPECT_EQ(ZU_PlayingIDNotFound, repo.GetCurrPositions(kPlaying, &pos, uCount, false)) << "the source left";
  g_pPositionRepository = nullptr;
  repo.Term();
}

TEST_F(VoiceChain, MarkersArriveWithTheBufferThatPlaysThem) {
  Instance inst;
  Media::PcmSpec spec = Mono(6000);
  // The cues stand on both sides of a buffer edge: 2047 is the last frame of the second buffer and
  // 2048 the first of the third. The fourth buffer covers 3072 to 4095 and has none.
  spec.cues = {{1, 100}, {2, 1500}, {3, 2047}, {4, 2048}, {5, 5000}};
  inst.SetMedia(Media::PcmFile(spec));
  inst.pbi.m_uRegisteredNotif = ZU_Marker;
  Play(inst);
  const std::vector<std::vector<ZuUInt32>> byFrame = {{1}, {2, 3}, {4}, {}, {5}};
  std::vector<ZuUInt32> seen;
  for (const std::vector<ZuUInt32>& want : byFrame) {
    Run();
    const std::vector<ZuUInt32> now = MarkerIDs();
    // MarkerIDs returns everything since the start, so only the part beyond what was seen before
    // belongs to this frame.
    std::vector<ZuUInt32> added(now.begin() + (ptrdiff_t)seen.size(), now.end());
    EXPECT_EQ(want, added);
    seen = now;
  }
}

TEST_F(VoiceChain, AMovingFilterOnAHeldPitchMakesNoAllocationInSteadyPulls) {
  Instance inst;
  Media::PcmSpec spec = Mono(3000, 44100);
  spec.bLoop = true;
  spec.loop = {0, 2999};
  inst.pbi.m_LoopCount = 0;
  inst.SetMedia(Media::PcmFile(spec));
  inst.pbi.m_EffectiveParams.fPitch = 150.f;
  Play(inst);
  // Lets the voice build its chain and make its first allocations before the count is taken.
  Run(4);
  const long nBefore = MemHooks::AllocationCount();
  for (int i = 0; i < 40; ++i) {
    inst.pbi.m_EffectiveParams.fLPF = (ZuReal32)(i % 50);
    // The pitch changes direction with every buffer while the filter value climbs from 0 to 39, so
    // both have to move to a new target each time without asking for memory.
    inst.pbi.m_EffectiveParams.fPitch = (i % 2) ? 150.f : -150.f;
    Run();
  }
  EXPECT_EQ(nBefore, MemHooks::AllocationCount());
  // The 4 frames before the count and the 40 after it each gave a full buffer, so the missing
  // allocations are not due to a voice that stopped.
  EXPECT_EQ(44u * 1024u, m_out[0].size());
}

}  // namespace
