// Effect contexts: the eighteen operations as a voice and as a bus instance answer them, the sink
// configuration of a voice that only sends, plug-in media narrowed out of "PLUG" wrappers, media
// fetched for bus effects before their jobs run, and media relocation when a bank unloads.
#include <gtest/gtest.h>

#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuAuxBus.h"
#include "SoundEngine/ZuAudiolib/Common/ZuDevice.h"
#include "SoundEngine/ZuAudiolib/Common/ZuOutputMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuEffectContext.h"
#include "SoundEngine/ZuAudiolib/Common/ZuFxBase.h"
#include "support/ZuTestSeamCalls.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuCustomPluginDataStore.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuMixConnection.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLSrcCbxNode.h"
#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuAudioObject.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuDecibel.h"
#include "ZU/SoundEngine/Common/ZuGlobalPluginContext.h"
#include "support/ZuTestBankMedia.h"
#include "support/ZuTestMemHooks.h"
#include "support/ZuTestWrappedMedia.h"
#include "support/ZuTestFxSettings.h"

using ZuTest::MemHooks;

namespace {

// The first value is the channel count. The parent bus is given 2 channels and the device 6, so a
// test can tell which of the two an answer came from.
const ZuChannelConfig kStereo = {2, 1, 3};
const ZuChannelConfig kFiveOne = {6, 1, 0x3F};

// A plug-in that may relocate its media and records what it was handed.
class RelocPlugin : public IZuPlugin {
 public:
  ZURESULT Term(IZuPluginMemAlloc*) override { return ZU_Success; }
  ZURESULT Reset() override { return ZU_Success; }
  ZURESULT GetPluginInfo(ZuPluginInfo&) override { return ZU_Success; }
  bool SupportMediaRelocation() const override { return m_bSupports; }
  // The pointers are recorded even when m_eResult makes the move fail, so after a refusal they
  // hold the attempted move.
  ZURESULT RelocateMedia(ZuUInt8* in_pNew, ZuUInt8* in_pOld) override {
    m_pNew = in_pNew;
    m_pOld = in_pOld;
    return m_eResult;
  }
  bool m_bSupports = true;
  ZURESULT m_eResult = ZU_Success;
  ZuUInt8* m_pNew = nullptr;
  ZuUInt8* m_pOld = nullptr;
};

// Puts one voice, one output bus, one device and two bank slots in place without starting the
// engine. Tests add media through m_media and connections through Connect, and TearDown proves
// that every reference and memory block was returned.
class EffectContext : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
    MemHooks::Reset();
    // Counted once the memory manager is up but before the index and media exist, so TearDown can
    // compare after both are gone and before the manager itself terminates.
    m_baseline = MemHooks::LiveCount();
    ASSERT_TRUE(m_index.Init());
    // The global points into this fixture, so TearDown has to clear it before the index goes away.
    g_pIndex = &m_index;
    ASSERT_EQ(ZU_Success, m_media.Start());
    m_pSlotA = m_media.NewSlot(1);
    m_pSlotB = m_media.NewSlot(2);
    ASSERT_NE(nullptr, m_pSlotA);
    ASSERT_NE(nullptr, m_pSlotB);
    ZuTestSeamCalls::Reset();
    m_device.m_uDeviceID = 0;
    m_device.m_speakerConfig = kFiveOne;
    m_device.m_3DAudioCaps.uMaxSystemAudioObjects = 12;
    // Both pointers name the one device, and the count is 1. The list is static and m_device is
    // not, so TearDown empties it again.
    CZuOutputMgr::m_listDevices = {&m_device, &m_device, 1};
    m_outputBus.m_cfg = kStereo;
    // These IDs and the -6 dB gain have no meaning beyond being distinct: the voice test reads
    // them back through the context.
    m_voice.m_soundID = 4321;
    m_voice.m_playingID = 88;
    m_voice.m_gameObjectID = 5;
    m_voice.m_fDownstreamGainDB = -6.f;
    // A and B hold equal bytes in separate vectors, standing for the same medium in two banks.
    // Only the address tells which copy is in use, and that is what the relocation test compares.
    // C differs in length and content.
    m_pluginA = ZuTest::PluginMedia({1, 2, 3});
    m_pluginB = ZuTest::PluginMedia({1, 2, 3});
    m_pluginC = ZuTest::PluginMedia({7, 7, 7, 7});
  }
  void TearDown() override {
    // Read while the media are still registered, since Stop comes next.
    EXPECT_EQ(0u, TotalUsers()) << "every media reference was given back";
    CZuOutputMgr::m_listDevices = {nullptr, nullptr, 0};
    m_media.Stop();
    g_pIndex = nullptr;
    m_index.Term();
    EXPECT_EQ(m_baseline, MemHooks::LiveCount());
    MemHooks::TermMemoryMgr();
  }
  // Links the voice to m_outputBus. A test that connects must call Disconnect before it ends, or
  // the blocks of its connections are still live when TearDown counts them.
  ZuMixConnection* Connect(ZuConnectionType in_eType) {
    ZuMixConnection* p = CZuMixConnections::Create(&m_voice, &m_outputBus, nullptr, in_eType, false);
    EXPECT_NE(nullptr, p);
    return p;
  }
  void Disconnect() {
    // Each connection is taken off the voice's list before it is destroyed, so the list never
    // leads to a dead one.
    while (ZuMixConnection* p = m_voice.m_connections.First()) {
      m_voice.m_connections.RemoveFirst();
      CZuMixConnections::Destroy(p);
    }
  }

  // The copy is served from the vector's own storage, which is why tests can compare plug-in
  // pointers with data(). The vector must not be resized or destroyed while the medium is
  // registered.
  bool AddBankCopy(CZuUsageSlot* in_pSlot, ZuUniqueID in_id, std::vector<uint8_t>& in_media) {
    return m_media.AddBankCopy(in_pSlot, in_id, in_media);
  }
  bool AddGameCopy(ZuUniqueID in_id, std::vector<uint8_t>& in_media) { return m_media.AddGameCopy(in_id, in_media); }
  // Counts the references to one copy, picked by its address, where TotalUsers adds up all copies
  // of the listed IDs.
  ZuUInt32 CopyUsers(ZuUniqueID in_id, const ZuUInt8* in_pData) { return m_media.CopyUsers(in_id, in_pData); }
  // Users of every copy of the media the tests use; 0 once every reference is given back.
  ZuUInt32 TotalUsers() { return m_media.TotalUsers({501u, 502u, 503u, 601u, 602u, 801u}); }

  // Share set 700 listing media 601 (plug-in data {1, 2, 3}) and 602 ({7, 7, 7, 7}), both set by the game.
  CZuFxBase* EffectWithTwoMedia() {
    EXPECT_TRUE(AddGameCopy(601, m_pluginA));
    EXPECT_TRUE(AddGameCopy(602, m_pluginC));
    CZuFxBase* pFx = ZuTest::MakeEffect(700, true);
    if (!pFx) return nullptr;
    // The position in this list is the index that GetPluginMedia takes: 0 gives medium 601 and 1
    // gives 602.
    pFx->m_media.Resize(2);
    pFx->m_media[0] = 601;
    pFx->m_media[1] = 602;
    return pFx;
  }

  CZuAudioLibIndex m_index;
  // Media used by a test must have its ID in the list in TotalUsers, or a reference left on it
  // goes unnoticed.
  ZuTest::BankMedia m_media;
  CZuUsageSlot* m_pSlotA = nullptr;
  CZuUsageSlot* m_pSlotB = nullptr;
  ZuDevice m_device;
  ZuVPL m_outputBus;
  CZuVPLSrcCbxNode m_voice;
  std::vector<uint8_t> m_pluginA, m_pluginB, m_pluginC;
  long m_baseline = 0;
};

TEST_F(EffectContext, AVoiceAnswersTheEighteenOperations) {
  // A send stands beside the direct connection to show that it does not get in the way of the
  // parent and sink answers. With sends alone both fail, as the next test shows.
  Connect(ConnectionType_GameDefSend);
  Connect(ConnectionType_Direct);
  CZuInsertFXContext ctx;
  ctx.Init(&m_voice, 1);
  ZU::IZuEffectPluginContext& c = ctx;

  EXPECT_EQ(ZU::SoundEngine::GetGlobalPluginContext(), c.GlobalContext());
  ASSERT_NE(nullptr, c.GetGameObjectInfo());
  EXPECT_EQ(5u, c.GetGameObjectInfo()->GetGameObjectID());
  ZuUInt64 outputID = 1;
  ZuPluginID type = 1;
  EXPECT_EQ(ZU_NotCompatible, c.GetOutputID(outputID, type));
  // Starts as a non-null junk value, and the size as 1, so that null and 0 afterwards prove the
  // call wrote both outputs.
  ZuUInt8* pData = reinterpret_cast<ZuUInt8*>(1);
  ZuUInt32 uSize = 1;
  c.GetPluginMedia(0, pData, uSize);
  EXPECT_EQ(nullptr, pData);
  EXPECT_EQ(0u, uSize);
  void* pCustom = &uSize;
  c.GetPluginCustomGameData(pCustom, uSize);
  EXPECT_EQ(nullptr, pCustom);
  EXPECT_EQ(0u, uSize);
  EXPECT_EQ(ZU_Fail, c.PostMonitorData(&uSize, 4));
  EXPECT_FALSE(c.CanPostMonitorData());
  EXPECT_EQ(ZU_Fail, c.PostMonitorMessage("x", 0));
  // Exact equality is fair because both sides convert the same -6 dB, about 0.5 linear, with the
  // same function.
  EXPECT_EQ(ZuMath::dBToLin(-6.f), c.GetDownstreamGain());
  ZuChannelConfig cfg;
  EXPECT_EQ(ZU_Success, c.GetParentChannelConfig(cfg));
  EXPECT_EQ(2u, cfg.uNumChannels);
  EXPECT_EQ(ZU::ZuRuntimeEnvironmentMgr::Instance(), c.GetProcessorFeatures());
  EXPECT_EQ(4321u, c.GetAudioNodeID());
  Zu3DAudioSinkCapabilities caps = {};
  EXPECT_EQ(ZU_Success, c.GetSinkChannelConfig(cfg, caps));
  // Six channels come from the device behind the bus, not from the stereo bus that answered as
  // parent above.
  EXPECT_EQ(6u, cfg.uNumChannels);
  EXPECT_EQ(12u, caps.uMaxSystemAudioObjects);
  EXPECT_FALSE(c.IsSendModeEffect());
  ASSERT_EQ(&m_voice, c.GetVoiceInfo());
  EXPECT_EQ(88u, c.GetVoiceInfo()->GetPlayingID());
  EXPECT_EQ(nullptr, c.GetMixerCtx());
  // The count starts at 3, so reading 0 below shows that GetOutputObjects reports none by writing
  // it.
  ZuAudioObjects objects = {3, nullptr, nullptr};
  EXPECT_EQ(ZU_NotImplemented, c.CreateOutputObjects(kStereo, objects));
  c.GetOutputObjects(objects);
  EXPECT_EQ(0u, objects.uNumObjects);
  EXPECT_EQ(ZU::IZuStreamMgr::m_pStreamMgr, ctx.GetStreamMgr());
  EXPECT_FALSE(ctx.IsRenderingOffline());

  m_voice.m_fDownstreamGainDB = -800.f;
  EXPECT_EQ(0.f, c.GetDownstreamGain()) << "below -740 dB the gain is 0";
  // With the device list empty the connection still exists, but nothing is left to describe the
  // sink. The call fails and also clears the configuration that held 6 channels.
  CZuOutputMgr::m_listDevices = {nullptr, nullptr, 0};
  EXPECT_EQ(ZU_Fail, c.GetSinkChannelConfig(cfg, caps)) << "no device behind the bus";
  EXPECT_EQ(0u, cfg.uNumChannels);
  Disconnect();
}

TEST_F(EffectContext, AVoiceThatOnlySendsHasNoParentOrSinkConfiguration) {
  Connect(ConnectionType_UserDefSend);
  Connect(ConnectionType_GameDefSend);
  CZuInsertFXContext ctx;
  ctx.Init(&m_voice, 0);
  // Both outputs start with valid-looking values so that the zeros below show a failed call clears
  // them and leaves nothing stale for a plug-in to use.
  ZuChannelConfig cfg = kStereo;
  Zu3DAudioSinkCapabilities caps;
  caps.uMaxSystemAudioObjects = 3;
  EXPECT_EQ(ZU_Fail, ctx.GetSinkChannelConfig(cfg, caps));
  EXPECT_EQ(0u, cfg.uNumChannels);
  EXPECT_EQ(0u, caps.uMaxSystemAudioObjects);
  // Filled again because the sink call has just cleared it.
  cfg = kStereo;
  EXPECT_EQ(ZU_Fail, ctx.GetParentChannelConfig(cfg));
  EXPECT_EQ(0u, cfg.uNumChannels);
  Disconnect();
}

TEST_F(EffectContext, ABusInstanceAnswersTheEighteenOperations) {
  CZuVPLMixBusNode busNode;
  // This context has no bus, while the one built below has aux bus 55. The difference shows which
  // of the two each answer is drawn from: custom data is looked up through the node, the audio
  // node ID comes from the context passed in.
  busNode.m_BusContext = ZU::CZuBusCtx(nullptr, 9);  // the bus node answers its context's game object
  busNode.m_fDownstreamGainDB = -3.f;
  int custom = 0;
  // The bus node has no bus and slot 2 no processor: its data is kept for (0, every object, 0).
  ASSERT_EQ(ZU_Success, ZuCustomPluginDataStore::SetPluginCustomGameData(0, ~(ZuGameObjectID)0, 0, 0, 0, &custom, 4,
                                                                         false));
  CZuAuxBus* pAux = CZuAuxBus::Create(55);
  ASSERT_NE(nullptr, pAux);
  ZU::CZuBusCtx busCtx(pAux, 9);
  CZuBusFXContext ctx(&busNode, 2, &busCtx);
  ZU::IZuEffectPluginContext& c = ctx;

  EXPECT_EQ(ZU::SoundEngine::GetGlobalPluginContext(), c.GlobalContext());
  EXPECT_EQ(9u, c.GetGameObjectInfo()->GetGameObjectID());
  ZuUInt64 outputID = 0;
  ZuPluginID type = 0;
  EXPECT_EQ(ZU_Success, c.GetOutputID(outputID, type));
  // The node is asked directly and the answers compared, so the test checks that the context
  // forwards the call without fixing what the output ID must be.
  ZuUInt64 busOutputID = 0;
  ZuPluginID busType = 0;
  busNode._GetOutputID(busOutputID, busType);
  EXPECT_EQ(busOutputID, outputID);
  EXPECT_EQ(busType, type);
  ZuUInt8* pData = reinterpret_cast<ZuUInt8*>(1);
  ZuUInt32 uSize = 1;
  c.GetPluginMedia(0, pData, uSize);
  EXPECT_EQ(nullptr, pData);
  void* pCustom = nullptr;
  c.GetPluginCustomGameData(pCustom, uSize);
  // The same address comes back, so the store keeps the game's pointer and does not copy what it
  // points to.
  EXPECT_EQ(&custom, pCustom);
  EXPECT_EQ(4u, uSize);
  // The store is static and its entry points at a local variable, so it is emptied here before
  // that variable goes out of scope.
  ZuCustomPluginDataStore::TermPluginCustomGameData();
  EXPECT_EQ(ZU_Fail, c.PostMonitorData(&uSize, 4));
  EXPECT_FALSE(c.CanPostMonitorData());
  EXPECT_EQ(ZU_Fail, c.PostMonitorMessage("x", 0));
  EXPECT_EQ(ZuMath::dBToLin(-3.f), c.GetDownstreamGain());
  ZuChannelConfig cfg = kStereo;
  EXPECT_EQ(ZU_Fail, c.GetParentChannelConfig(cfg)) << "the bus node has no connection";
  EXPECT_EQ(0u, cfg.uNumChannels);
  EXPECT_NE(nullptr, c.GetProcessorFeatures());
  EXPECT_EQ(55u, c.GetAudioNodeID());
  Zu3DAudioSinkCapabilities caps;
  ZuChannelConfig busCfg;
  Zu3DAudioSinkCapabilities busCaps;
  // As with the output ID, the context must give the node's own result, whether that is success or
  // failure.
  EXPECT_EQ(busNode.GetSinkChannelConfig(busCfg, busCaps), c.GetSinkChannelConfig(cfg, caps));
  EXPECT_EQ(busCfg.uNumChannels, cfg.uNumChannels);
  EXPECT_EQ(busCaps.uMaxSystemAudioObjects, caps.uMaxSystemAudioObjects);
  // True because the context's bus is an aux bus; the plain bus at the end of the test gives false
  // on the same node and slot.
  EXPECT_TRUE(c.IsSendModeEffect());
  EXPECT_EQ(nullptr, c.GetVoiceInfo());
  EXPECT_EQ(static_cast<ZU::IZuMixerPluginContext*>(&busNode), c.GetMixerCtx());
  ZuAudioObjects objects = {1, nullptr, nullptr};
  EXPECT_EQ(ZU_Fail, c.CreateOutputObjects(kStereo, objects)) << "slot 2 holds no object processor";
  c.GetOutputObjects(objects);
  EXPECT_EQ(0u, objects.uNumObjects);
  EXPECT_EQ(ZuAudioLibSettings::g_uNumSamplesPerFrame, ctx.GetMaxBufferLength());
  // Each input channel has a row of four gains, so stereo to stereo takes 2 * 4 = 8 values. Left
  // to left is at 0 * 4 + 0 = 0 and right to right at 1 * 4 + 1 = 5.
  ZuReal32 volumes[8] = {};
  EXPECT_EQ(ZU_Success, ctx.ComputeSpeakerVolumesDirect(kStereo, kStereo, 1.f, volumes));
  EXPECT_EQ(1.f, volumes[0]);
  EXPECT_EQ(1.f, volumes[5]) << "left to left, right to right";
  CZuBus* pPlain = CZuBus::Create(56);
  ASSERT_NE(nullptr, pPlain);
  ZU::CZuBusCtx plainCtx(pPlain, 9);
  CZuBusFXContext plain(&busNode, 2, &plainCtx);
  EXPECT_FALSE(static_cast<ZU::IZuEffectPluginContext&>(plain).IsSendModeEffect());
  pPlain->Release();
  pAux->Release();
}

TEST_F(EffectContext, InsertMediaAreNarrowedToThePluginData) {
  std::vector<uint8_t> bad = m_pluginC;
  // The last eight bytes are the four-byte data size and the four data bytes. Changing the size's
  // low byte from 4 to 255 makes the chunk claim more than the blob holds.
  bad[bad.size() - 8] = 0xFF;  // "data" size past the blob
  ASSERT_TRUE(AddGameCopy(501, m_pluginA));
  ASSERT_TRUE(AddGameCopy(502, bad));
  CZuFxBase* pFx = ZuTest::MakeEffect(900, true);
  ASSERT_NE(nullptr, pFx);
  pFx->m_media.Resize(3);
  pFx->m_media[0] = 501;
  pFx->m_media[1] = 502;
  pFx->m_media[2] = 503;  // not loaded
  {
    // No Term is called on the array in this test: the context gives its references back when the
    // block ends, which is before the effect is released.
    CZuInsertFXContext ctx;
    ctx.Init(&m_voice, 0);
    ctx.FetchMedia(pFx, false);
    EXPECT_EQ(2u, ctx.m_dataArray.Length()) << "a medium without data leaves no entry";
    // The medium with the broken wrapper is still held. Its entry exists and counts as a user,
    // even though GetPluginMedia gives nothing for it.
    EXPECT_EQ(2u, TotalUsers());
    ZuUInt8* pData;
    ZuUInt32 uSize;
    ctx.GetPluginMedia(0, pData, uSize);
    ASSERT_EQ(3u, uSize);
    // The three data bytes are padded to four, so the body starts four bytes before the end of the
    // blob.
    EXPECT_EQ(m_pluginA.data() + m_pluginA.size() - 4, pData) << "the data body, not the wrapper";
    EXPECT_EQ(1, pData[0]);
    ctx.GetPluginMedia(1, pData, uSize);
    EXPECT_EQ(nullptr, pData) << "a wrapper that cannot be read gives nothing";
    EXPECT_EQ(0u, uSize);
    ctx.GetPluginMedia(2, pData, uSize);
    EXPECT_EQ(nullptr, pData);
  }
  pFx->Release();
}

// The fetch does all the acquiring and allocating up front. After it GetPluginMedia may run on a
// bus job, since it only looks up what is already in the array.
TEST_F(EffectContext, BusMediaAreFetchedUnderTheLockAndGetPluginMediaOnlyReads) {
  CZuFxBase* pFx = EffectWithTwoMedia();
  ASSERT_NE(nullptr, pFx);
  CZuBus* pBus = CZuBus::Create(57);
  ASSERT_NE(nullptr, pBus);
  CZuBus& bus = *pBus;
  // The bus gets share set 700 by ID in slot 3, the slot the context below is built for, so a
  // fetch without an effect can find the media through the bus.
  ASSERT_EQ(ZU_Success, bus.m_effectSlots.SetFX(3, 700, true, SharedSetOverride_Bank));
  ZU::CZuBusCtx busCtx(&bus, 9);
  CZuVPLMixBusNode busNode;
  {
    CZuBusFXContext ctx(&busNode, 3, &busCtx);
    ctx.FetchMedia(nullptr, true);
    EXPECT_EQ(2u, ctx.m_dataArray.Length()) << "every index the bus names, until all ones";
    // Users and allocations are noted after the fetch and compared after the reads, so only what
    // GetPluginMedia does can make them differ.
    const ZuUInt32 uUsers = TotalUsers();
    const long allocations = MemHooks::AllocationCount();
    ZuUInt8* pData;
    ZuUInt32 uSize;
    ctx.GetPluginMedia(1, pData, uSize);
    EXPECT_EQ(4u, uSize);
    EXPECT_EQ(7, pData[0]);
    // An index beyond the list gives null and does not start a late fetch.
    ctx.GetPluginMedia(5, pData, uSize);
    EXPECT_EQ(nullptr, pData);
    EXPECT_EQ(allocations, MemHooks::AllocationCount()) << "no allocation on the render path";
    EXPECT_EQ(uUsers, TotalUsers()) << "no acquisition from a bus job";
    // This time the effect is passed in directly. It lists the same two media, so the entries
    // already held are kept or replaced, never doubled.
    ctx.FetchMedia(pFx, true);
    EXPECT_EQ(2u, ctx.m_dataArray.Length());
    EXPECT_EQ(2u, TotalUsers()) << "fetching again holds each medium once";
  }
  pBus->Release();
  pFx->Release();
}

// In the notifications true means the effect must be dropped and false that it can stay. The calls
// bring in one condition after another until the move succeeds, so their order matters.
TEST_F(EffectContext, ABankUnloadingMediaInUseRelocatesWhenAnotherCopyExists) {
  ASSERT_TRUE(AddBankCopy(m_pSlotA, 801, m_pluginA));
  CZuInsertFXContext ctx;
  ctx.Init(&m_voice, 0);
  // Acquired straight into index 0 without an effect, which makes the context a user of bank A's
  // copy.
  ASSERT_NE(nullptr, ctx.m_dataArray.AcquireData(0, 801));
  RelocPlugin reverb;
  EXPECT_FALSE(ctx.NotifySlotUnloading(m_pSlotB, &reverb)) << "another bank's slot holds nothing of ours";

  // A prohibited slot is passed over by look-ups, so the search for another copy cannot return the
  // one that is going away.
  m_pSlotA->m_bUsageProhibited = true;  // bank A unloads
  EXPECT_TRUE(ctx.NotifySlotUnloading(m_pSlotA, &reverb)) << "no other copy: drop the effect";
  ASSERT_TRUE(AddBankCopy(m_pSlotB, 801, m_pluginB));
  reverb.m_bSupports = false;
  EXPECT_TRUE(ctx.NotifySlotUnloading(m_pSlotA, &reverb)) << "no relocation support: drop the effect";
  reverb.m_bSupports = true;
  reverb.m_eResult = ZU_Fail;
  EXPECT_TRUE(ctx.NotifySlotUnloading(m_pSlotA, &reverb)) << "the plug-in refused the move";
  // The failed move had already acquired copy B. The single user left is the original reference to
  // copy A, so the attempt changed nothing.
  EXPECT_EQ(1u, TotalUsers()) << "refused look-ups were given back";
  reverb.m_eResult = ZU_Success;
  // Now another copy exists, the plug-in supports the move and accepts it, so the effect survives
  // the unload.
  EXPECT_FALSE(ctx.NotifySlotUnloading(m_pSlotA, &reverb));
  // The wrapper takes 8 + 8 + 16 + 8 = 40 bytes in front of the data. The plug-in gets addresses
  // past it on both sides, the same kind GetPluginMedia gives, so it can match the old one with
  // what it kept.
  EXPECT_EQ(m_pluginB.data() + 8 + 8 + 16 + 8, reverb.m_pNew) << "both sides narrowed to the plug-in data";
  EXPECT_EQ(m_pluginA.data() + 8 + 8 + 16 + 8, reverb.m_pOld);
  const ZuDataReference* pRef = ctx.m_dataArray.Exists(0);
  ASSERT_NE(nullptr, pRef);
  // The array entry has to follow the move, or a later unload of bank B would not be seen as
  // touching this effect.
  EXPECT_EQ(m_pSlotB, pRef->mediaRef.pUsageSlot);
  EXPECT_EQ(0u, CopyUsers(801, m_pluginA.data())) << "the unloading copy was given back";
  EXPECT_EQ(1u, CopyUsers(801, m_pluginB.data()));

  // This variant identifies the medium by the address of its data instead of by a slot, and the
  // last argument says whether a move may be tried.
  EXPECT_TRUE(ctx.NotifyMediaUnloading(m_pluginB.data(), &reverb, false)) << "in use and no relocation allowed";
  EXPECT_FALSE(ctx.NotifyMediaUnloading(m_pluginA.data(), &reverb, false)) << "not ours any more";
  // Relocation is allowed here, but copy A is still prohibited, so there is nowhere to move to and
  // the effect has to go.
  EXPECT_TRUE(ctx.NotifyMediaUnloading(m_pluginB.data(), &reverb, true)) << "the only usable copy is this one";
  ctx.m_dataArray.Term();
}

TEST_F(EffectContext, AllocationFailuresWhileFetchingLeakNothing) {
  CZuFxBase* pFx = EffectWithTwoMedia();
  ASSERT_NE(nullptr, pFx);
  // The body runs again and again with allocations failing at different points. Its result says
  // whether both media were fetched, and each run, complete or not, must end with no users.
  ZuTest::SweepAllocationFailures([&] {
    CZuInsertFXContext ctx;
    ctx.FetchMedia(pFx, false);
    // Read before Term, which empties the array.
    const bool bAll = ctx.m_dataArray.Length() == 2;
    ctx.m_dataArray.Term();
    EXPECT_EQ(0u, TotalUsers());
    return bAll;
  });
  pFx->Release();
}

}  // namespace

// A medium the bank manager knows but whose data is not there yet holds the plug-in back wherever it
// sits in the list; media nobody knows are skipped.
TEST_F(EffectContext, AnyKnownMediumNotReadyHoldsTheFirstFillBack) {
  // 501 comes from a bank so that its slot can be prohibited and released again; 601 comes from
  // the game and stays usable throughout.
  ASSERT_TRUE(AddBankCopy(m_pSlotA, 501, m_pluginB));
  ASSERT_TRUE(AddGameCopy(601, m_pluginA));
  m_pSlotA->m_bUsageProhibited = true;  // 501 is known, its only copy unusable
  struct Case {
    const char* name;
    std::vector<ZuUniqueID> media;
    ZURESULT expected;
    // The entries expected after the first fetch. A medium that is not ready does not stop the
    // ones after it from being acquired.
    ZuUInt32 filled;
  };
  // With {501, 601} the first medium is known but unusable, so the result is ZU_FormatNotReady,
  // yet 601 is still fetched and the count is 1. With {601, 999} nobody knows 999, so waiting
  // would be pointless: it is skipped and the fetch succeeds with 1.
  const Case cases[] = {
      {"not ready, then ready", {501, 601}, ZU_FormatNotReady, 1},
      {"ready, then not ready", {601, 501}, ZU_FormatNotReady, 1},
      {"ready, then unknown", {601, 999}, ZU_Success, 1},
      {"ready only", {601}, ZU_Success, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CZuFxBase* pFx = ZuTest::MakeEffect(710, true);
    ASSERT_NE(nullptr, pFx);
    ASSERT_TRUE(pFx->m_media.Resize((ZuUInt32)c.media.size()));
    for (size_t i = 0; i < c.media.size(); ++i) pFx->m_media[(ZuUInt32)i] = c.media[i];
    ZuDataReferenceArray array;
    EXPECT_EQ(c.expected, pFx->FetchDataArray(array, false));
    EXPECT_EQ(c.filled, array.Length());
    if (c.expected == ZU_FormatNotReady) {
      // The second fetch goes into the same array, which already holds 601. It adds 501 and ends
      // with two entries, so a retry needs no Term in between.
      m_pSlotA->m_bUsageProhibited = false;
      EXPECT_EQ(ZU_Success, pFx->FetchDataArray(array, false)) << "the data arrived";
      EXPECT_EQ(2u, array.Length());
      // Made unusable again for the next case, which expects 501 to be known but not ready.
      m_pSlotA->m_bUsageProhibited = true;
    }
    // Gives back this case's references so that the next one, and the check in TearDown, start
    // from none.
    array.Term();
    pFx->Release();
  }
  m_pSlotA->m_bUsageProhibited = false;
}
