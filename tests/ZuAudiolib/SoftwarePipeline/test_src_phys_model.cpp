// The source-plug-in host on the running engine: a ramp source plug-in found through its private
// settings, started, pulled, skipped, seeked and restarted by the host, the answers of the context it
// is handed, its failures, and the allocation failures of starting it.
#include <gtest/gtest.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuFxBase.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuSrcPhysModel.h"
#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuBankMgr.h"
#include "ZU/SoundEngine/Common/ZuCallback.h"
#include "ZU/SoundEngine/Common/ZuGlobalPluginContext.h"
#include "ZU/SoundEngine/Common/ZuPlayingMgr.h"
#include "ZU/SoundEngine/Common/ZuUsageSlot.h"
#include "support/ZuTestEngine.h"
#include "support/ZuTestInstance.h"
#include "support/ZuTestMemHooks.h"
#include "support/ZuTestOfflineRender.h"
#include "support/ZuTestSourcePlugin.h"
#include "support/ZuTestVtableSlot.h"
#include "support/ZuTestWrappedMedia.h"

using namespace ZuTest;

// What a source plug-in library compiles against: the context's operations in their published order.
// Outside the anonymous namespace: the compiler must not conclude that no object of it exists.
class PluginSideSourceContext {
 public:
  // The virtual destructor takes the first two entries of the table in the C++ ABI used here, so
  // the first operation sits in slot 2. The slot test adds 2 to each index for that reason.
  virtual ~PluginSideSourceContext() {}
  // A call through this class is resolved by slot number alone, so the declaration order is what
  // binds it to the host. Inserting, removing or moving an operation redirects the ones after it
  // without an error from the compiler.
  virtual ZU::IZuGlobalPluginContext* GlobalContext() const = 0;
  virtual ZU::IZuGameObjectPluginInfo* GetGameObjectInfo() = 0;
  virtual ZURESULT GetOutputID(ZuUInt64&, ZuPluginID&) const = 0;
  virtual void GetPluginMedia(ZuUInt32, ZuUInt8*&, ZuUInt32&) = 0;
  virtual void GetPluginCustomGameData(void*&, ZuUInt32&) = 0;
  virtual ZURESULT PostMonitorData(void*, ZuUInt32) = 0;
  virtual bool CanPostMonitorData() = 0;
  virtual ZURESULT PostMonitorMessage(const char*, ZuUInt32) = 0;
  virtual ZuReal32 GetDownstreamGain() = 0;
  virtual ZURESULT GetParentChannelConfig(ZuChannelConfig&) const = 0;
  virtual ZU::IZuProcessorFeatures* GetProcessorFeatures() = 0;
  virtual ZuUniqueID GetAudioNodeID() const = 0;
  virtual ZURESULT GetSinkChannelConfig(ZuChannelConfig&, Zu3DAudioSinkCapabilities&) const = 0;
  virtual ZuInt16 GetNumLoops() const = 0;
  virtual ZU::IZuVoicePluginInfo* GetVoiceInfo() = 0;
  virtual ZuMIDIEvent GetMidiEvent() const = 0;
  virtual void* GetCookie() const = 0;
  virtual void* GetOutputBusNode() = 0;
  virtual IZuGrainCodec* AllocGrainCodec() = 0;
  virtual void FreeGrainCodec(IZuGrainCodec*) = 0;
};

namespace {

const ZuUInt32 kPluginID = 300;
// Offsets from these IDs keep the cases apart: sources +1 to +3 get settings of their own, while
// +50 and +60 have none; plug-in +2 is registered by one test and +9 by none.
const ZuUInt32 kSourceID = 4000;
// The fixture loads no bank with this medium, and the plug-in still starts: a medium that is
// absent does not hold it back, while one that is still loading does.
const ZuUInt32 kMedia = 500;
// Gives the merged ID that settings use to name a source plug-in. It has to be built from the same
// type, 0 and ID that RegisterPlugin is given, or the lookup ends in ZU_PluginNotRegistered.
ZuUInt32 Key(ZuUInt32 in_id) { return CZuEffectsMgr::GetMergedID(ZuPluginTypeSource, 0, in_id); }

// A plug-in calls the context through its own declaration: each of its slots must name the host's
// operation of the same name.
TEST(SrcPhysModelSlots, ThePluginSideContextReachesTheHostOperationsOfItsSlots) {
  typedef PluginSideSourceContext P;
  typedef ZU::IZuSourcePluginContextEx C;
  const long pairs[][2] = {{Slot(&P::GlobalContext), Slot(&C::GlobalContext)},
                           {Slot(&P::GetGameObjectInfo), Slot(&C::GetGameObjectInfo)},
                           {Slot(&P::GetOutputID), Slot(&C::GetOutputID)},
                           {Slot(&P::GetPluginMedia), Slot(&C::GetPluginMedia)},
                           {Slot(&P::GetPluginCustomGameData), Slot(&C::GetPluginCustomGameData)},
                           {Slot(&P::PostMonitorData), Slot(&C::PostMonitorData)},
                           {Slot(&P::CanPostMonitorData), Slot(&C::CanPostMonitorData)},
                           {Slot(&P::PostMonitorMessage), Slot(&C::PostMonitorMessage)},
                           {Slot(&P::GetDownstreamGain), Slot(&C::GetDownstreamGain)},
                           {Slot(&P::GetParentChannelConfig), Slot(&C::GetParentChannelConfig)},
                           {Slot(&P::GetProcessorFeatures), Slot(&C::GetProcessorFeatures)},
                           {Slot(&P::GetAudioNodeID), Slot(&C::GetAudioNodeID)},
                           {Slot(&P::GetSinkChannelConfig), Slot(&C::GetSinkChannelConfig)},
                           {Slot(&P::GetNumLoops), Slot(&C::GetNumLoops)},
                           {Slot(&P::GetVoiceInfo), Slot(&C::GetVoiceInfo)},
                           {Slot(&P::GetMidiEvent), Slot(&C::GetMidiEvent)},
                           {Slot(&P::GetCookie), Slot(&C::GetCookie)},
                           {Slot(&P::GetOutputBusNode), Slot(&C::GetOutputBusNode)},
                           {Slot(&P::AllocGrainCodec), Slot(&C::AllocGrainCodec)},
                           {Slot(&P::FreeGrainCodec), Slot(&C::FreeGrainCodec)}};
  for (size_t i = 0; i < sizeof(pairs) / sizeof(pairs[0]); ++i) {
    // Two separate checks. The first compares the declaration above with the absolute slot, so an
    // operation left out of the table shows as a shift; the second compares the host with it. If
    // both interfaces moved together, the first would still catch it.
    EXPECT_EQ((long)i + 2, pairs[i][0]) << "operation " << i << " (after the two destructors)";
    EXPECT_EQ(pairs[i][0], pairs[i][1]) << "operation " << i;
  }
  // The information interfaces the context hands out, in their published orders.
  typedef ZU::IZuGameObjectPluginInfo G;
  const long objectSlots[] = {Slot(&G::GetGameObjectID),        Slot(&G::GetNumEmitterListenerPairs),
                              Slot(&G::GetEmitterListenerPair), Slot(&G::GetNumGameObjectPositions),
                              Slot(&G::GetGameObjectPosition),  Slot(&G::GetGameObjectMultiPositionType),
                              Slot(&G::GetGameObjectScaling),   Slot(&G::GetListeners),
                              Slot(&G::GetListenerData),        Slot(&G::GetDistanceProbe)};
  for (size_t i = 0; i < sizeof(objectSlots) / sizeof(objectSlots[0]); ++i)
    EXPECT_EQ((long)i + 2, objectSlots[i]) << "game-object operation " << i;
  typedef ZU::IZuVoicePluginInfo V;
  EXPECT_EQ(2, Slot(&V::GetPlayingID));
  EXPECT_EQ(3, Slot(&V::GetPriority));
  EXPECT_EQ(4, Slot(&V::ComputePriorityWithDistance));
}

// The host's primary table: its own operations follow the source node's in the order plug-in
// libraries built against the host expect.
TEST(SrcPhysModelSlots, TheHostOwnTableFollowsTheSourceNodeInItsOrder) {
  typedef CZuSrcPhysModel H;
  const long first = Slot(&H::GetOutputBusNode);
  // Ties the table to its base: a virtual added to the source node after PrepareNextBuffer would
  // push the host's operations down a slot and show here first.
  EXPECT_EQ(Slot(&CZuVPLSrcNode::PrepareNextBuffer) + 1, first) << "right after the source node's operations";
  const long slots[] = {first,
                        Slot(&H::AllocGrainCodec),
                        Slot(&H::FreeGrainCodec),
                        Slot(&H::GetNumLoops),
                        Slot(&H::GetCookie),
                        Slot(&H::GetMidiEvent),
                        Slot(&H::GlobalContext),
                        Slot(&H::GetMaxBufferLength),
                        Slot(&H::GetOutputID),
                        Slot(&H::GetPluginMedia),
                        Slot(&H::GetPluginCustomGameData),
                        Slot(&H::PostMonitorData),
                        Slot(&H::CanPostMonitorData),
                        Slot(&H::PostMonitorMessage),
                        Slot(&H::GetDownstreamGain),
                        Slot(&H::GetParentChannelConfig),
                        Slot(&H::GetSinkChannelConfig),
                        Slot(&H::GetVoiceInfo),
                        Slot(&H::GetGameObjectInfo),
                        Slot(&H::GetProcessorFeatures),
                        Slot(&H::GetPlayingID),
                        Slot(&H::GetPriority),
                        Slot(&H::ComputePriorityWithDistance),
                        Slot(&H::GetAudioNodeID),
                        Slot(&H::GetGameObjectID),
                        Slot(&H::GetNumEmitterListenerPairs),
                        Slot(&H::GetEmitterListenerPair),
                        Slot(&H::GetNumGameObjectPositions),
                        Slot(&H::GetGameObjectMultiPositionType),
                        Slot(&H::GetGameObjectScaling),
                        Slot(&H::GetGameObjectPosition),
                        Slot(&H::GetListeners),
                        Slot(&H::GetListenerData),
                        Slot(&H::GetDistanceProbe)};
  for (size_t i = 0; i < sizeof(slots) / sizeof(slots[0]); ++i)
    EXPECT_EQ(first + (long)i, slots[i]) << "operation " << i;
  // The source-node operations it overrides keep the source node's slots.
  EXPECT_EQ(Slot(&CZuVPLSrcNode::StartStream), Slot(&H::StartStream));
  // An override reuses the slot of its base, which is why StartStream and RestartSourcePlugin are
  // not among the slots listed above.
  EXPECT_EQ(Slot(&CZuVPLSrcNode::RestartSourcePlugin), Slot(&H::RestartSourcePlugin));
}

// Hosts the scripted ramp plug-in on an offline engine. Script() holds what the plug-in will
// answer and Record() what it was asked, both outside the plug-in, so a test sets the script
// before Start and can still read the record after the plug-in is gone.
class SrcPhysModel : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSource();
    ASSERT_EQ(ZU_Success, m_engine.StartHost());
    ASSERT_TRUE(InitOffline(m_engine, 1024));
    ASSERT_EQ(ZU_Success, CZuEffectsMgr::RegisterPlugin(ZuPluginTypeSource, 0, kPluginID, CreateRampSource, nullptr));
    // Needs the running engine, because the settings go into its index. The source carries
    // 0xFFFFFFFF instead of the plug-in's ID, so the host has to find the plug-in through the
    // settings stored under the source ID.
    AddSettings(kSourceID, Key(kPluginID), {kMedia});
    m_inst.source.m_sSrcTypeInfo.Type = SrcTypeModelled;
    m_inst.source.m_sSrcTypeInfo.dwID = 0xFFFFFFFFu;
    m_inst.source.m_sSrcTypeInfo.mediaInfo.sourceID = kSourceID;
    m_inst.pbi.m_LoopCount = 3;
    // Taken last, so that it includes the plug-in registration and the settings. A test that adds
    // settings or banks and then compares live blocks has to take it again.
    m_liveAtStart = m_engine.LiveBlocks();
  }
  void TearDown() override {
    // The host goes first, as it may hold a plug-in and media. The settings are released while the
    // engine is still up, and the engine and the effects manager end before the live count, which
    // is read before StopHost.
    if (m_pHost) Free();
    for (CZuFxCustom* p : m_settings) p->Release();
    EXPECT_EQ(0u, Record().uLive);
    m_engine.Term();
    CZuEffectsMgr::Term();
    EXPECT_EQ(0, m_engine.LiveBlocks());
    EXPECT_TRUE(m_engine.StopHost());
  }

  void AddSettings(ZuUniqueID in_id, ZuUInt32 in_key, const std::vector<ZuUniqueID>& in_media) {
    CZuFxCustom* p = CZuFxCustom::Create();
    ASSERT_NE(nullptr, p);
    // The key has to be set before SetIDToPtr, which is given only the object and its kind. The
    // order of in_media is the order in which the plug-in numbers its media: the first one is its
    // medium 0.
    p->m_key = in_id;
    p->SetFX(in_key, nullptr, 0);
    for (ZuUniqueID m : in_media) ASSERT_NE(nullptr, p->m_media.AddLast(m));
    ASSERT_EQ(ZU_Success, g_pIndex->SetIDToPtr(CZuIndexable::FxCustom, p));
    m_settings.push_back(p);
  }
  CZuSrcPhysModel* New() {
    // The cast holds because SrcTypeModelled makes a CZuSrcPhysModel. An earlier host must have
    // been freed, since m_pHost is overwritten without looking at it.
    m_pHost = static_cast<CZuSrcPhysModel*>(CZuVPLSrcNode::Create(SrcTypeModelled, 0xFFFFFFFFu, &m_inst.pbi));
    return m_pHost;
  }
  ZURESULT Start() {
    if (!New()) return ZU_InsufficientMemory;
    // A failed start still leaves the host in m_pHost, so a test can look at it and then has to
    // call Free before the next Start. Null there means that Create itself failed.
    return m_pHost->StartStream(nullptr, 0);
  }
  void Free() {
    // StopStream releases the plug-in and the media it holds before the object goes. The block
    // came from ZuMemID_Processing by way of Create, hence the explicit destructor and Free
    // instead of delete.
    m_pHost->StopStream();
    m_pHost->~CZuSrcPhysModel();
    ZU::MemoryMgr::Free(ZuMemID_Processing, m_pHost);
    m_pHost = nullptr;
  }
  ZuVPLState Pull(ZuUInt16 in_uFrames) {
    ZuVPLState state;
    // The state is returned by value but its pData points at memory of the host, which a later
    // pull may reuse or replace, so the samples have to be read before pulling again.
    state.uMaxFrames = in_uFrames;
    m_pHost->GetBuffer(state);
    return state;
  }

  Engine m_engine;
  TestInstance<> m_inst{77};
  CZuSrcPhysModel* m_pHost = nullptr;
  std::vector<CZuFxCustom*> m_settings;
  long m_liveAtStart = 0;
};

TEST_F(SrcPhysModel, ThePluginChoosesTheFormatTheInstancePlays) {
  Script().uSampleRate = 24000;
  Script().uChannels = 2;
  ASSERT_EQ(ZU_Success, Start());
  const SourceRecord& r = Record();
  EXPECT_EQ(1u, r.uInits);
  EXPECT_EQ(1u, r.uResets);
  // The host proposes the engine's rate, mono centre, planar float.
  EXPECT_EQ(48000u, r.proposed.uSampleRate);
  EXPECT_EQ(0x4101u, ZU::ChannelConfig::Serialize(r.proposed.channelConfig));
  EXPECT_EQ(4u, r.proposed.GetBlockAlign());
  EXPECT_EQ((ZuUInt32)ZU_FLOAT, r.proposed.GetTypeID());
  EXPECT_EQ((ZuUInt32)ZU_NONINTERLEAVED, r.proposed.GetInterleaveID());
  // The plug-in's answer becomes the instance's media format, with the block align of its planes.
  const ZuAudioFormat& f = m_inst.pbi.m_sMediaFormat;
  EXPECT_EQ(24000u, f.uSampleRate);
  EXPECT_EQ(2u, f.GetNumChannels());
  EXPECT_EQ(8u, f.GetBlockAlign());
  EXPECT_EQ(static_cast<ZU::IZuSourcePluginContext*>(m_pHost), r.pContext);
  EXPECT_EQ(m_pHost->GetPlugin() != nullptr, true);
}

TEST_F(SrcPhysModel, PullsFillThePlanesAndAllocateOnlyWhenMoreFramesAreAsked) {
  Script().uChannels = 2;
  // 2000 frames over pulls of 1024, 512 and 1024: the first two take 1536, so the third gets the
  // remaining 464, starting at frame 1536. ZU_NoMoreData comes together with those frames, not
  // after them.
  Script().uTotalFrames = 2000;
  ASSERT_EQ(ZU_Success, Start());
  ZuVPLState s = Pull(1024);
  ASSERT_EQ(ZU_DataReady, s.result);
  ASSERT_EQ(1024u, s.uValidFrames);
  EXPECT_EQ(2u, s.NumChannels());
  EXPECT_EQ(0u, (ZuUIntPtr)s.pData % 16);
  for (ZuUInt32 c = 0; c < 2; ++c)
    for (ZuUInt32 i = 0; i < 1024; ++i) ASSERT_EQ(RampSample(c, i), s.GetChannel(c)[i]) << c << " " << i;
  m_pHost->ReleaseBuffer();
  // The next pulls reuse the memory: no allocation, same planes.
  const long nAllocs = MemHooks::AllocationCount();
  s = Pull(512);
  m_pHost->ReleaseBuffer();
  ZuVPLState last = Pull(1024);
  EXPECT_EQ(nAllocs, MemHooks::AllocationCount());
  // The memory is kept when fewer frames are asked for, so the pull of 512 and the repeat of 1024
  // both land in the block of the first pull.
  EXPECT_EQ(s.pData, last.pData);
  EXPECT_EQ(ZU_NoMoreData, last.result);
  EXPECT_EQ(2000u - 1024u - 512u, last.uValidFrames);
  EXPECT_EQ(RampSample(1, 1536), last.GetChannel(1)[0]);
  // More frames than the memory holds: new memory.
  Pull(2048);
  EXPECT_EQ(nAllocs + 1, MemHooks::AllocationCount());

  EXPECT_EQ(ZU_NoMoreData, Pull(0).result);
  m_pHost->StopStream();
  EXPECT_EQ(nullptr, m_pHost->GetPlugin());
  s = Pull(1024);
  EXPECT_EQ(ZU_Fail, s.result);
  EXPECT_EQ(nullptr, s.pData);
  EXPECT_EQ(0u, s.uValidFrames);
  EXPECT_EQ(ZU_DataNeeded, s.eState);
}

TEST_F(SrcPhysModel, FailuresToStartStopTheSourceAndKeepNothing) {
  AddSettings(kSourceID + 1, Key(kPluginID + 9), {});  // no such plug-in
  m_liveAtStart = m_engine.LiveBlocks();
  struct Case {
    const char* what;
    ZuUniqueID sourceID;
    ZURESULT expected;
    void (*script)(SourceScript&);
  };
  // The failures come at different stages: no settings, no such plug-in, a plug-in of the wrong
  // type, a refusal by Init, one by Reset, and a format without channels. Where a plug-in was
  // already created the host has to destroy it, which is why uLive must be back at 0.
  const Case cases[] = {
      {"no settings", kSourceID + 50, ZU_Fail, [](SourceScript&) {}},
      {"unregistered plug-in", kSourceID + 1, ZU_PluginNotRegistered, [](SourceScript&) {}},
      {"an effect, not a source", kSourceID, ZU_Fail, [](SourceScript& s) { s.eType = ZuPluginTypeEffect; }},
      {"Init refuses", kSourceID, ZU_InsufficientMemory, [](SourceScript& s) { s.eInit = ZU_InsufficientMemory; }},
      {"Reset refuses", kSourceID, ZU_NotCompatible, [](SourceScript& s) { s.eReset = ZU_NotCompatible; }},
      {"no channel", kSourceID, ZU_Fail, [](SourceScript& s) { s.bZeroChannels = true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetSource();
    c.script(Script());
    m_inst.source.m_sSrcTypeInfo.mediaInfo.sourceID = c.sourceID;
    EXPECT_EQ(c.expected, Start());
    EXPECT_EQ(nullptr, m_pHost->GetPlugin());
    EXPECT_EQ(0u, Record().uLive);
    EXPECT_EQ(ZU_Fail, Pull(1024).result);
    Free();
    EXPECT_EQ(m_liveAtStart, m_engine.LiveBlocks());
  }
}

// A bank of the test's own on the engine's bank manager whose data block is one medium.
CZuUsageSlot* BankWithMedium(ZuBankID in_bankID, ZuUniqueID in_id, std::vector<uint8_t>& in_media) {
  CZuUsageSlot* pSlot = CZuUsageSlot::Create(ZuBankKey(in_bankID, ZuBankType_User, nullptr), 1, 0, 0);
  // The index is allocated with ZuMemID_Object and handed to the slot by SetMediaIndex; from there
  // on releasing the slot is enough. When the allocation fails the slot has no index yet and is
  // released alone.
  void* pIndex = pSlot ? ZU::MemoryMgr::Malloc(ZuMemID_Object, sizeof(ZuBank::MediaHeader)) : nullptr;
  if (!pIndex) {
    if (pSlot) pSlot->Release(true);
    return nullptr;
  }
  ZuBank::MediaHeader* pHeader = static_cast<ZuBank::MediaHeader*>(pIndex);
  *pHeader = ZuBank::MediaHeader{in_id, 0, (ZuUInt32)in_media.size()};
  g_pBankManager->SetMediaIndex(pSlot, pHeader, 1);
  g_pBankManager->SetDataBlock(pSlot, in_media.data(), (ZuUInt32)in_media.size(), 16, false);
  if (g_pBankManager->LoadMedia(pSlot) != ZU_Success) {
    pSlot->Release(true);
    return nullptr;
  }
  return pSlot;
}

ZuUInt32 MediumUsers(ZuUniqueID in_id) {
  // Held for the whole walk, since the entry and its copies belong to the bank manager. An unknown
  // medium has a null entry, so the loop does not run and the result is 0.
  ZuAutoLock<CZuLock> lock(g_pBankManager->m_MediaLock);
  ZuMediaEntry* pEntry = g_pBankManager->FindMediaEntry(in_id);
  ZuUInt32 n = 0;
  for (ZuUInt32 i = 0; pEntry && i < pEntry->NumCopies(); ++i) n += pEntry->m_mediaArray[i].cUsers;
  return n;
}

// Settings listing a medium still loading (its bank's copy not usable yet) before one that is there:
// the voice's retries create no plug-in and take no second hold on the medium that is there; the
// plug-in starts once the data arrives, or nothing stays when the voice gives up first.
TEST_F(SrcPhysModel, AMediumStillLoadingHoldsThePluginBackUntilItsDataArrives) {
  const ZuUniqueID kLoading = 510, kThere = 511;
  // PluginMedia wraps the payload; the plug-in is later handed the bare bytes 9, 8, 7, so the
  // wrapping is gone by the time it sees its medium.
  std::vector<uint8_t> loading = PluginMedia({9, 8, 7});
  std::vector<uint8_t> there = PluginMedia({1, 2});
  CZuUsageSlot* pLoadingBank = BankWithMedium(90, kLoading, loading);
  CZuUsageSlot* pThereBank = BankWithMedium(91, kThere, there);
  ASSERT_NE(nullptr, pLoadingBank);
  ASSERT_NE(nullptr, pThereBank);
  AddSettings(kSourceID + 3, Key(kPluginID), {kLoading, kThere});
  m_inst.source.m_sSrcTypeInfo.mediaInfo.sourceID = kSourceID + 3;
  m_liveAtStart = m_engine.LiveBlocks();
  struct Case {
    const char* what;
    bool bPreBuffering;
    bool bArrives;
  };
  const Case cases[] = {
      {"arrives, no prebuffering", false, true},
      {"arrives, prebuffering", true, true},
      {"the voice gives up first", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetSource();
    // Makes the bank's copy unusable, which is how a medium that is still loading looks to the
    // host. It is set in each case because a case where the data arrive clears it.
    pLoadingBank->m_bUsageProhibited = true;
    m_inst.pbi.m_bRequiresPreBuffering = c.bPreBuffering;
    ASSERT_NE(nullptr, New());
    m_pHost->m_bWaitForBuffering = !c.bPreBuffering;  // so the host's setting shows
    // One attempt would not do: a hold taken again on each retry shows only on the second, as 2
    // users where 1 is expected.
    for (int retry = 0; retry < 2; ++retry) {
      EXPECT_EQ(ZU_FormatNotReady, m_pHost->FetchStreamedData());
      EXPECT_EQ(c.bPreBuffering, m_pHost->m_bWaitForBuffering != 0);
      EXPECT_FALSE(m_pHost->m_bSourceInitialized);
      EXPECT_EQ(nullptr, m_pHost->GetPlugin());
      EXPECT_EQ(0u, Record().uInits);
      EXPECT_EQ(0u, Record().uLive);
      EXPECT_EQ(ZU_Fail, Pull(64).result);
      EXPECT_EQ(1u, MediumUsers(kThere)) << "held once across retries";
      EXPECT_EQ(0u, MediumUsers(kLoading));
    }
    if (c.bArrives) {
      pLoadingBank->m_bUsageProhibited = false;  // its bank finished loading
      ASSERT_EQ(ZU_Success, m_pHost->FetchStreamedData());
      EXPECT_TRUE(m_pHost->m_bSourceInitialized);
      EXPECT_EQ(1u, Record().uInits);
      EXPECT_EQ((std::vector<ZuUInt8>{9, 8, 7}), Record().media0);
      EXPECT_EQ(1u, MediumUsers(kLoading));
      EXPECT_EQ(1u, MediumUsers(kThere));
      const ZuVPLState s = Pull(256);
      EXPECT_EQ(ZU_DataReady, s.result);
      EXPECT_EQ(256u, s.uValidFrames);
      EXPECT_EQ(RampSample(0, 255), s.GetChannel(0)[255]);
    }
    // This matters most in the case that never started: the host has no plug-in then, but it still
    // has one hold on the medium that was there, and that has to be given back.
    Free();
    EXPECT_EQ(0u, Record().uLive);
    EXPECT_EQ(0u, MediumUsers(kLoading));
    EXPECT_EQ(0u, MediumUsers(kThere));
    EXPECT_EQ(m_liveAtStart, m_engine.LiveBlocks());
  }
  pLoadingBank->Release(true);
  pThereBank->Release(true);
}

TEST_F(SrcPhysModel, ARateOfZeroFromThePluginIsRefused) {
  ASSERT_EQ(ZU_Success, Start());
  Free();
  // The script's 0 keeps the host's rate: ask through a plug-in that clears it.
  struct ZeroRate : RampSource {
    ZURESULT Init(IZuPluginMemAlloc* a, ZU::IZuSourcePluginContext* c, IZuPluginParam* p, ZuAudioFormat& f) override {
      // Runs the base first so that the instance is set up and recorded as usual, then overwrites
      // the rate and still reports success: the refusal has to come from the host.
      RampSource::Init(a, c, p, f);
      f.uSampleRate = 0;
      return ZU_Success;
    }
  };
  ASSERT_EQ(ZU_Success, CZuEffectsMgr::RegisterPlugin(ZuPluginTypeSource, 0, kPluginID + 2,
                                                      [](IZuPluginMemAlloc* a) -> IZuPlugin* {
                                                        void* p = a->Malloc(sizeof(ZeroRate), __FILE__, __LINE__);
                                                        return p ? ::new (p) ZeroRate() : nullptr;
                                                      },
                                                      nullptr));
  AddSettings(kSourceID + 2, Key(kPluginID + 2), {});
  m_inst.source.m_sSrcTypeInfo.mediaInfo.sourceID = kSourceID + 2;
  EXPECT_EQ(ZU_Fail, Start());
  EXPECT_EQ(0u, Record().uLive);
}

TEST_F(SrcPhysModel, TimeSkipsGoToThePluginOrAreProducedAndDiscarded) {
  ASSERT_EQ(ZU_Success, Start());
  ZuUInt32 uFrames = 700;
  EXPECT_EQ(ZU_DataReady, m_pHost->TimeSkip(uFrames));
  EXPECT_EQ(700u, uFrames);
  // The plug-in is asked first, which is why 700 is in timeSkips; as it does not skip itself, the
  // host runs one execute and drops the frames. Frames 0 to 699 are gone, so the next is 700. That
  // pull takes one more, hence 701 + 300 = 1001 after the second skip.
  EXPECT_EQ(1u, Record().uExecutes);  // produced and thrown away
  EXPECT_EQ(RampSample(0, 700), Pull(1).GetChannel(0)[0]);

  Script().bOwnTimeSkip = true;
  const unsigned uExecutes = Record().uExecutes;
  uFrames = 300;
  EXPECT_EQ(ZU_DataReady, m_pHost->TimeSkip(uFrames));
  EXPECT_EQ(uExecutes, Record().uExecutes);
  EXPECT_EQ(RampSample(0, 1001), Pull(1).GetChannel(0)[0]);
  EXPECT_EQ((std::vector<ZuUInt32>{700, 300}), Record().timeSkips);

  m_pHost->StopStream();
  EXPECT_EQ(ZU_DataReady, m_pHost->TimeSkip(uFrames));
}

std::vector<ZuUInt32> g_markerIDs;
void RecordMarker(ZuCallbackType in_eType, ZuCallbackInfo* in_pInfo) {
  if (in_eType == ZU_Marker) g_markerIDs.push_back(static_cast<ZuMarkerCallbackInfo*>(in_pInfo)->uIdentifier);
}

// While the chain skips time for a virtual voice nothing will mix the plug-in's buffers: its markers
// reach the game at once, whether the plug-in skips itself or the host produces and discards.
TEST_F(SrcPhysModel, MarkersOfAVirtualVoiceAreNotifiedAtOnce) {
  g_markerIDs.clear();
  // 77 is the playing ID of m_inst. The marker flag is set here and on the instance as well; the
  // end of this test clears the one on the instance, and the submission is then refused.
  ASSERT_EQ(ZU_Success, g_pPlayingMgr->AddPlayingID(77, 5, &RecordMarker, nullptr, ZU_Marker, 1));
  m_inst.pbi.m_uRegisteredNotif = ZU_Marker;
  std::vector<ZURESULT> results;
  ZuUInt32 uNext = 1;
  Script().submitMarkers = [&](ZU::IZuPluginServiceMarkers::IZuMarkerNotificationService* in_p, ZuUInt32 in_uFrames) {
    // Two markers per call, on the first and last frame, so a skip of 700 uses offsets 0 and 699.
    // uNext keeps counting across calls: IDs 1 and 2 come from the first skip and 3 and 4 from the
    // second, which shows both the order and that none came twice.
    const ZuAudioMarker markers[2] = {{uNext, 0, nullptr, 0}, {uNext + 1, 0, nullptr, 0}};
    const ZuUInt32 offsets[2] = {0, in_uFrames - 1};
    uNext += 2;
    results.push_back(in_p->SubmitMarkerNotifications(markers, offsets, 2));
  };
  ASSERT_EQ(ZU_Success, Start());
  ASSERT_TRUE(Record().bMarkerService);
  ZuUInt32 uFrames = 700;
  EXPECT_EQ(ZU_DataReady, m_pHost->TimeSkip(uFrames));  // produced and discarded
  Script().bOwnTimeSkip = true;
  EXPECT_EQ(ZU_DataReady, m_pHost->TimeSkip(uFrames));
  EXPECT_EQ((std::vector<ZURESULT>{ZU_Success, ZU_Success}), results);
  EXPECT_EQ((std::vector<ZuUInt32>{1, 2, 3, 4}), g_markerIDs);

  // Pulled outside a voice chain there is no queue to hold them: refused, nothing posted.
  results.clear();
  Pull(64);
  EXPECT_EQ((std::vector<ZURESULT>{ZU_InvalidParameter}), results);
  // A playing ID without marker callbacks is refused even while virtual.
  m_inst.pbi.m_uRegisteredNotif = 0;
  results.clear();
  EXPECT_EQ(ZU_DataReady, m_pHost->TimeSkip(uFrames));
  EXPECT_EQ((std::vector<ZURESULT>{ZU_NotInitialized}), results);
  EXPECT_EQ(4u, g_markerIDs.size());
}

TEST_F(SrcPhysModel, SeeksBecomePluginSamples) {
  struct Case {
    const char* what;
    ZuUInt32 uPluginRate;
    bool bRelative;
    ZuUInt32 uPosition;  // engine samples
    ZuReal32 fPercent;
    ZuReal32 fDurationMs;
    ZuUInt32 expected;
  };
  // A percentage goes through the plug-in's duration: 0.25 * 2000 ms * 24 frames per ms = 12000. A
  // position is scaled from the engine's 48 kHz to the plug-in's rate: 48000 becomes 24000 at 24
  // kHz. Twice 0xF0000000 does not fit 32 bits and is held at 0xFFFFFFFF, as is an endless
  // duration; NaN becomes 0.
  const Case cases[] = {
      {"half of 1000 ms at 48 kHz", 48000, true, 0, 0.5f, 1000.f, 24000},
      {"a quarter of 2 s at 24 kHz", 24000, true, 0, 0.25f, 2000.f, 12000},
      {"a duration that is not a number", 48000, true, 0, 0.5f, NAN, 0},
      {"an endless duration", 48000, true, 0, 1.f, INFINITY, 0xFFFFFFFFu},
      {"one second at the engine rate, at 24 kHz", 24000, false, 48000, 0, 1000.f, 24000},
      {"far into a 96 kHz source", 96000, false, 0xF0000000u, 0, 1000.f, 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetSource();
    Script().uSampleRate = c.uPluginRate;
    Script().fDurationMs = c.fDurationMs;
    ASSERT_EQ(ZU_Success, Start());
    CZuPBI& pbi = m_inst.pbi;
    pbi.m_bSeekDirty = 1;
    pbi.m_bSeekRelativeToDuration = c.bRelative;
    if (c.bRelative)
      pbi.m_fSeekPercent = c.fPercent;
    else
      pbi.m_uSeekPosition = c.uPosition;
    // Naming the base calls the source node's own Seek without virtual dispatch; from there the
    // request still reaches the plug-in, once.
    EXPECT_EQ(ZU_Success, m_pHost->CZuVPLSrcNode::Seek());
    EXPECT_EQ((std::vector<ZuUInt32>{c.expected}), Record().seeks);
    EXPECT_FALSE(pbi.m_bSeekDirty);
    // The request is used up by the seek: the flag, the kind and the position are all reset, so
    // the same seek is not made again later.
    EXPECT_FALSE(pbi.m_bSeekRelativeToDuration);
    EXPECT_EQ(0u, pbi.m_uSeekPosition);
    Free();
  }
  Script().eSeek = ZU_NotCompatible;
  ASSERT_EQ(ZU_Success, Start());
  m_inst.pbi.m_bSeekDirty = 1;
  EXPECT_EQ(ZU_NotCompatible, m_pHost->ChangeSourcePosition());
}

TEST_F(SrcPhysModel, TransportForwardsToThePlugin) {
  Script().fDurationMs = 1234.f;
  EXPECT_EQ(ZU_Success, Start());
  EXPECT_EQ(1234.f, m_pHost->GetDuration());
  EXPECT_EQ(ZU_Success, m_pHost->StopLooping());
  EXPECT_EQ(1u, Record().uStopLoopings);
  EXPECT_NEAR(0.f, m_pHost->GetAnalyzedEnvelope(0), 0.01f);
  Script().fEnvelope = 0.1f;
  // The plug-in gives a linear level and the host returns decibels: 20 * log10(0.1) = -20. At 0
  // the logarithm has no finite value, so the test below asks only for something under -700.
  EXPECT_NEAR(-20.f, m_pHost->GetAnalyzedEnvelope(0), 0.05f);
  Script().fEnvelope = 0.f;
  EXPECT_LT(m_pHost->GetAnalyzedEnvelope(0), -700.f);
  // A voice that comes back from the beginning restarts the plug-in; others leave it running.
  m_pHost->VirtualOn(ZuVirtualQueueBehavior_FromElapsedTime);
  m_pHost->VirtualOn(ZuVirtualQueueBehavior_Resume);
  EXPECT_EQ(1u, Record().uResets);
  m_pHost->VirtualOn(ZuVirtualQueueBehavior_FromBeginning);
  EXPECT_EQ(2u, Record().uResets);

  // From here each call meets a host without a plug-in. The queries give 0, StopLooping fails, and
  // VirtualOn must simply return, since there is nothing to restart.
  m_pHost->StopStream();
  EXPECT_EQ(0.f, m_pHost->GetDuration());
  EXPECT_EQ(ZU_Fail, m_pHost->StopLooping());
  EXPECT_EQ(0.f, m_pHost->GetAnalyzedEnvelope(0));
  m_pHost->VirtualOn(ZuVirtualQueueBehavior_FromBeginning);
}

TEST_F(SrcPhysModel, RestartsOnlyForAMediumOfItsSettings) {
  ASSERT_EQ(ZU_Success, Start());
  // Moves the plug-in to frame 100, which makes a restart visible: 100 next means it kept running,
  // 0 means it began again.
  ASSERT_EQ(RampSample(0, 0), Pull(100).GetChannel(0)[0]);
  // Another medium: the plug-in keeps running where it was.
  EXPECT_EQ(ZU_PartialSuccess, m_pHost->RestartSourcePlugin(kMedia + 1));
  EXPECT_EQ(1u, Record().uInits);
  EXPECT_EQ(0u, Record().uTerms);
  EXPECT_EQ(RampSample(0, 100), Pull(1).GetChannel(0)[0]);
  // Its own: stopped and started again from the beginning.
  EXPECT_EQ(ZU_Success, m_pHost->RestartSourcePlugin(kMedia));
  EXPECT_EQ(2u, Record().uInits);
  EXPECT_EQ(1u, Record().uTerms);
  EXPECT_EQ(RampSample(0, 0), Pull(1).GetChannel(0)[0]);
  // Settings gone.
  m_inst.source.m_sSrcTypeInfo.mediaInfo.sourceID = kSourceID + 60;
  EXPECT_EQ(ZU_IDNotFound, m_pHost->RestartSourcePlugin(kMedia));
  EXPECT_NE(nullptr, m_pHost->GetPlugin());
}

TEST_F(SrcPhysModel, TheContextAnswersForTheVoice) {
  m_inst.pbi.m_midiEvent.byType = 0x90;
  m_inst.pbi.m_midiEvent.NoteOnOff.byNote = 60;
  m_inst.pbi.m_soundID = 321;
  ASSERT_EQ(ZU_Success, Start());
  // Asked as a plug-in library does, through its own declaration of the interface it was handed.
  PluginSideSourceContext* ctx = reinterpret_cast<PluginSideSourceContext*>(Record().pContext);
  EXPECT_EQ(ZU::SoundEngine::GetGlobalPluginContext(), ctx->GlobalContext());
  ZuUInt64 outputID = 5;
  // The outputs are given odd values first, so that the test can tell a call that leaves them
  // alone, as GetOutputID does, from one that clears them, as GetPluginMedia does below.
  ZuPluginID deviceType = 6;
  EXPECT_EQ(ZU_NotCompatible, ctx->GetOutputID(outputID, deviceType));
  EXPECT_EQ(5u, outputID);
  EXPECT_EQ(6u, deviceType);
  ZuUInt8* pData = reinterpret_cast<ZuUInt8*>(1);
  ZuUInt32 uSize = 9;
  ctx->GetPluginMedia(7, pData, uSize);  // no entry
  EXPECT_EQ(nullptr, pData);
  EXPECT_EQ(0u, uSize);
  void* pCustom = &uSize;
  ctx->GetPluginCustomGameData(pCustom, uSize);
  EXPECT_EQ(nullptr, pCustom);
  EXPECT_EQ(ZU_Fail, ctx->PostMonitorData(nullptr, 0));
  EXPECT_FALSE(ctx->CanPostMonitorData());
  EXPECT_EQ(ZU_Fail, ctx->PostMonitorMessage("x", 0));
  EXPECT_EQ(1.f, ctx->GetDownstreamGain());
  // A filled configuration, because the failing call has to clear it: a plug-in that ignores the
  // status then finds zero channels and not stale ones.
  ZuChannelConfig cfg = ZU::ChannelConfig::Make(2, 1, 3);
  EXPECT_EQ(ZU_Fail, ctx->GetParentChannelConfig(cfg));
  EXPECT_EQ(0u, ZU::ChannelConfig::Serialize(cfg));
  Zu3DAudioSinkCapabilities caps;
  caps.uMaxSystemAudioObjects = 4;
  cfg = ZU::ChannelConfig::Make(2, 1, 3);
  EXPECT_EQ(ZU_Fail, ctx->GetSinkChannelConfig(cfg, caps));
  EXPECT_EQ(0u, ZU::ChannelConfig::Serialize(cfg));
  EXPECT_EQ(0u, caps.uMaxSystemAudioObjects);
  EXPECT_EQ(ZU::ZuRuntimeEnvironmentMgr::Instance(), ctx->GetProcessorFeatures());
  EXPECT_EQ(321u, ctx->GetAudioNodeID());
  EXPECT_EQ(3, ctx->GetNumLoops());
  const ZuMIDIEvent midi = ctx->GetMidiEvent();
  EXPECT_EQ(0x90, midi.byType);
  EXPECT_EQ(60, midi.NoteOnOff.byNote);
  EXPECT_EQ(nullptr, ctx->GetCookie());
  EXPECT_EQ(nullptr, ctx->GetOutputBusNode());  // no voice
  if (IZuGrainCodec* pCodec = ctx->AllocGrainCodec()) ctx->FreeGrainCodec(pCodec);
  ctx->FreeGrainCodec(nullptr);
  EXPECT_EQ(1024u, m_pHost->GetMaxBufferLength());

  ZU::IZuVoicePluginInfo* voice = ctx->GetVoiceInfo();
  ASSERT_EQ(static_cast<ZU::IZuVoicePluginInfo*>(m_pHost), voice);
  EXPECT_EQ(77u, voice->GetPlayingID());
  ZU::IZuGameObjectPluginInfo* obj = ctx->GetGameObjectInfo();
  ASSERT_EQ(static_cast<ZU::IZuGameObjectPluginInfo*>(m_pHost), obj);
  // The instance has no valid game object, so the answers are defaults: no positions, which puts
  // index 0 already out of range, and a scaling of 1.
  EXPECT_EQ(ZU_INVALID_GAME_OBJECT, obj->GetGameObjectID());
  EXPECT_EQ(0u, obj->GetNumGameObjectPositions());
  EXPECT_EQ(1.f, obj->GetGameObjectScaling());
  ZuWorldTransform t;
  EXPECT_EQ(ZU_InvalidParameter, obj->GetGameObjectPosition(0, t));
  ZuEmitterListenerPair pair;
  EXPECT_EQ(ZU_InvalidParameter, obj->GetEmitterListenerPair(0, pair));
  ZuListenerInfo listener;
  EXPECT_EQ(ZU_Fail, obj->GetListenerData(12345, listener));
  EXPECT_EQ(ZU_Fail, obj->GetDistanceProbe(12345, t));
  // Listeners: with null ids the count; with room for none, whether all fitted.
  ZuUInt32 uCount = 99;
  EXPECT_TRUE(obj->GetListeners(nullptr, uCount));
  // The array has one entry but the count passed is 0, so no ID may be stored. The call returns
  // true only if there was no listener to leave out; uCount holds their number from the call
  // before.
  ZuGameObjectID ids[1] = {0};
  ZuUInt32 uRoom = 0;
  EXPECT_EQ(uCount == 0, obj->GetListeners(ids, uRoom));
  EXPECT_EQ(0u, uRoom);
}

TEST_F(SrcPhysModel, AllocationFailuresWhileStartingLeaveNothingBehind) {
  Script().uChannels = 2;
  const long nRuns = SweepAllocationFailures([&]() {
    // Each run starts from a clean script and record, as a failed one may have left counts behind;
    // the channel count has to be set again after the reset.
    ResetSource();
    Script().uChannels = 2;
    const ZURESULT eStart = Start();
    bool bOk = eStart == ZU_Success;
    if (m_pHost) {
      // The pull belongs in the sweep because the memory for the planes depends on the frames
      // asked for, so an allocation can still fail after a good start.
      if (bOk) {
        const ZuVPLState s = Pull(1024);
        bOk = s.result == ZU_DataReady;
        EXPECT_TRUE(bOk || s.result == ZU_Fail) << s.result;
      } else {
        EXPECT_EQ(nullptr, m_pHost->GetPlugin());
      }
      Free();
    }
    EXPECT_EQ(0u, Record().uLive);
    return bOk;
  });
  EXPECT_GT(nRuns, 2);
}

}  // namespace
