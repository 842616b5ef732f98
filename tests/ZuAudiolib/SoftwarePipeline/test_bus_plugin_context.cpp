// The bus as a mixer plug-in context: both slot orders, the answers with and without an output
// device, the parent configuration over the bus's connections, custom data of insert effects,
// positioning (argument checks, the LFE pass, the listener frame), the 2-D panner's layout
// normalisation and the spherical VBAP panner's life cycle under allocation failures.
#include <gtest/gtest.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuBus.h"
#include "SoundEngine/ZuAudiolib/Common/ZuDevice.h"
#include "SoundEngine/ZuAudiolib/Common/ZuFXMemAlloc.h"
#include "SoundEngine/ZuAudiolib/Common/ZuOutputMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuVBAP.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuBusFX.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuCustomPluginDataStore.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuMixConnection.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPL.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuDecibel.h"
#include "ZU/SoundEngine/Common/ZuGlobalPluginContext.h"
#include "support/ZuTestMemHooks.h"
#include "support/ZuTestVtableSlot.h"

namespace {

using ZuTest::MemHooks;

// The fields are channel count, configuration type and channel mask. For type 1 the count equals
// the number of bits set in the mask: 0x60F has bits 0 to 3, 9 and 10 set, which makes six
// channels.
const ZuChannelConfig kMono = {1, 1, 0x4};
const ZuChannelConfig kStereo = {2, 1, 0x3};
const ZuChannelConfig kFiveOne = {6, 1, 0x60F};
// Type 2 channels have no speaker position, so the mask is 0 and the count alone gives the size.
const ZuChannelConfig kAmbisonic = {4, 2, 0};

using ZuTest::Slot;

// Compares each operation's index in the virtual table with its place in the list below. With two
// destructor entries in front, GlobalContext must be at index 2 and EnableMetering, the 25th
// entry, at 26. Adding, removing or moving a virtual function in the interface shifts what follows
// it, and plug-ins built against the old order would then call the wrong operation.
TEST(BusPluginContextSlots, TheInterfaceViewKeepsThePublishedOrder) {
  typedef ZU::IZuMixerPluginContext C;
  // Compute3DPositioning is overloaded, so its address is ambiguous until a cast names the
  // signature. These two typedefs pick the angle form and the transform form.
  typedef ZURESULT (C::*Angles)(ZuReal32, ZuReal32, ZuReal32, ZuReal32, ZuChannelConfig, ZuChannelMask,
                                ZuChannelConfig, ZuReal32, ZuReal32*);
  typedef ZURESULT (C::*Transforms)(const ZuWorldTransform&, const ZuWorldTransform&, ZuReal32, ZuReal32, ZuReal32,
                                    ZuChannelConfig, ZuChannelMask, ZuChannelConfig, ZuReal32*);
  const long slots[] = {Slot(&C::GlobalContext),
                        Slot(&C::GetGameObjectInfo),
                        Slot(&C::GetOutputID),
                        Slot(&C::GetPluginMedia),
                        Slot(&C::GetPluginCustomGameData),
                        Slot(&C::PostMonitorData),
                        Slot(&C::CanPostMonitorData),
                        Slot(&C::PostMonitorMessage),
                        Slot(&C::GetDownstreamGain),
                        Slot(&C::GetParentChannelConfig),
                        Slot(&C::GetProcessorFeatures),
                        Slot(&C::GetAudioNodeID),
                        Slot(&C::GetSinkChannelConfig),
                        Slot(&C::GetBusType),
                        Slot(&C::GetSpeakerAngles),
                        Slot(&C::ComputeSpeakerVolumesDirect),
                        Slot(&C::ComputeSpeakerVolumesPanner),
                        Slot(&C::ComputePlanarVBAPGains),
                        Slot(&C::InitSphericalVBAP),
                        Slot(&C::ComputeSphericalVBAPGains),
                        Slot(&C::TermSphericalVBAP),
                        Slot(static_cast<Angles>(&C::Compute3DPositioning)),
                        Slot(static_cast<Transforms>(&C::Compute3DPositioning)),
                        Slot(&C::ComputePositioning),
                        Slot(&C::EnableMetering)};
  for (size_t i = 0; i < sizeof(slots) / sizeof(slots[0]); ++i)
    EXPECT_EQ((long)i + 2, slots[i]) << "operation " << i << " (after the two destructors)";
}

// The same operations seen through CZuBusFX have other indices than through the interface:
// GlobalContext opens the interface's list but is eighth here. GetOutputConfig and
// GetMaxBufferLength appear in this list and not in the interface's. Both tests are needed because
// a change to the class can move one order and leave the other intact.
TEST(BusPluginContextSlots, TheBusOwnTableFollowsTheMixableInItsOrder) {
  typedef CZuBusFX B;
  typedef ZURESULT (B::*Angles)(ZuReal32, ZuReal32, ZuReal32, ZuReal32, ZuChannelConfig, ZuChannelMask,
                                ZuChannelConfig, ZuReal32, ZuReal32*);
  typedef ZURESULT (B::*Transforms)(const ZuWorldTransform&, const ZuWorldTransform&, ZuReal32, ZuReal32, ZuReal32,
                                    ZuChannelConfig, ZuChannelMask, ZuChannelConfig, ZuReal32*);
  EXPECT_EQ(2, Slot(&B::GetGameObjectID)) << "the mixable's slot, overridden";
  // The base index is measured, not written as a number, so operations added to the mixable move
  // the whole block without breaking the loop below. The expectation after it still ties the block
  // to the end of the mixable's operations.
  const long first = Slot(&B::GetOutputConfig);
  EXPECT_EQ(Slot(&CZuVPL3dMixable::GetAnalyzedEnvelope) + 1, first) << "right after the mixable's operations";
  const long slots[] = {first,
                        Slot(&B::GetParentChannelConfig),
                        Slot(&B::GetSinkChannelConfig),
                        Slot(&B::ComputeSpeakerVolumesDirect),
                        Slot(static_cast<Angles>(&B::Compute3DPositioning)),
                        Slot(static_cast<Transforms>(&B::Compute3DPositioning)),
                        Slot(&B::ComputePositioning),
                        Slot(&B::GlobalContext),
                        Slot(&B::GetMaxBufferLength),
                        Slot(&B::GetOutputID),
                        Slot(&B::GetPluginMedia),
                        Slot(&B::GetPluginCustomGameData),
                        Slot(&B::PostMonitorData),
                        Slot(&B::CanPostMonitorData),
                        Slot(&B::PostMonitorMessage),
                        Slot(&B::GetDownstreamGain),
                        Slot(&B::GetProcessorFeatures),
                        Slot(&B::GetAudioNodeID),
                        Slot(&B::GetBusType),
                        Slot(&B::GetSpeakerAngles),
                        Slot(&B::ComputeSpeakerVolumesPanner),
                        Slot(&B::ComputePlanarVBAPGains),
                        Slot(&B::InitSphericalVBAP),
                        Slot(&B::ComputeSphericalVBAPGains),
                        Slot(&B::TermSphericalVBAP),
                        Slot(&B::GetGameObjectInfo),
                        Slot(&B::EnableMetering)};
  for (size_t i = 0; i < sizeof(slots) / sizeof(slots[0]); ++i)
    EXPECT_EQ(first + (long)i, slots[i]) << "operation " << i;
}

class BusPluginContext : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
    MemHooks::Reset();
    // The baseline is taken before the panner and the device are set up, so whatever they allocate
    // counts as a leak unless TearDown gives it back.
    m_baseline = MemHooks::LiveCount();
    ASSERT_EQ(ZU_Success, CZuSpeakerPan::Init());
    m_pDevice = new ZuDevice();
    m_pDevice->m_uDeviceID = 0;
    m_pDevice->m_bPrimaryMaster = true;
    m_pDevice->m_uSinkPluginID = 0xAE0007;
    m_pDevice->m_userSettings.idDevice = 77;
    m_pDevice->m_speakerConfig = kFiveOne;
    m_pDevice->m_3DAudioCaps.uMaxSystemAudioObjects = 12;
    ASSERT_EQ(ZU_Success, m_pDevice->InitDefaultAngles());
    // The context is built from device ID 0, the ID the device was given above, and names no bus.
    // That is why the node ID and the bus type are expected to be 0 in the tests that keep this
    // context.
    m_bus.m_BusContext = ZU::CZuBusCtx((ZuOutputDeviceID)0);
    m_bus.m_cfg = kStereo;
    AttachDevice();
  }
  // The order matters. Connections are unlinked before they are destroyed, the device leaves the
  // global list before it is deleted so that the list never points at freed memory, and the live
  // count is compared after the panner's Term but before the memory manager goes.
  void TearDown() override {
    while (ZuMixConnection* p = m_bus.m_connections.First()) {
      m_bus.m_connections.RemoveFirst();
      CZuMixConnections::Destroy(p);
    }
    DetachDevice();
    delete m_pDevice;
    m_bus.m_BusContext = ZU::CZuBusCtx();
    CZuSpeakerPan::Term();
    EXPECT_EQ(m_baseline, MemHooks::LiveCount());
    MemHooks::TermMemoryMgr();
  }
  // A list of one: the same device is both first and last, with a count of 1. The list is global
  // state and does not own the device, which the fixture deletes itself.
  void AttachDevice() { CZuOutputMgr::m_listDevices = {m_pDevice, m_pDevice, 1}; }
  void DetachDevice() { CZuOutputMgr::m_listDevices = {nullptr, nullptr, 0}; }
  // Links m_bus to the given output. EXPECT is used because gtest's ASSERT macros cannot return
  // from a function with a result, so a failed creation is reported and the null pointer still
  // reaches the caller.
  ZuMixConnection* Connect(ZuVPL& io_output, ZuConnectionType in_eType) {
    ZuMixConnection* p = CZuMixConnections::Create(&m_bus, &io_output, nullptr, in_eType, false);
    EXPECT_NE(nullptr, p);
    return p;
  }

  // Returning the interface type makes the tests call through the interface's virtual table, as a
  // plug-in does, and not through the bus class directly.
  ZU::IZuMixerPluginContext& Ctx() { return m_bus; }

  ZuDevice* m_pDevice = nullptr;
  // As a fixture member the bus is destroyed after TearDown, when the memory manager has already
  // been terminated. Anything a test makes it allocate must therefore be released in the test or
  // in TearDown.
  CZuBusFX m_bus;
  long m_baseline = 0;
};

TEST_F(BusPluginContext, AnswersWhatTheBusHolds) {
  // -6 dB is a linear gain of 10^(-6/20), about 0.501. The bus stores decibels and the context
  // answers with the linear value.
  m_bus.m_fDownstreamGainDB = -6.f;
  ZU::IZuMixerPluginContext& c = Ctx();
  EXPECT_EQ(ZU::SoundEngine::GetGlobalPluginContext(), c.GlobalContext());
  EXPECT_EQ(static_cast<ZU::IZuGameObjectPluginInfo*>(&m_bus), c.GetGameObjectInfo());
  EXPECT_EQ(ZU::CZuBusCtx::kNoGameObject, c.GetGameObjectInfo()->GetGameObjectID()) << "the bus context's";
  ZuUInt64 outputID = 0;
  ZuPluginID type = 0;
  EXPECT_EQ(ZU_Success, c.GetOutputID(outputID, type));
  EXPECT_EQ(77u, outputID);
  EXPECT_EQ(0xAE0007u, type);
  // The outputs start with values that are neither null nor 0, so the checks below prove that the
  // call clears them and does not just leave them alone.
  ZuUInt8* pMedia = reinterpret_cast<ZuUInt8*>(1);
  ZuUInt32 uSize = 5;
  c.GetPluginMedia(3, pMedia, uSize);
  EXPECT_EQ(nullptr, pMedia);
  EXPECT_EQ(0u, uSize);
  void* pData = &uSize;
  // The media query has just set the size to 0, so it is made non-zero again; otherwise the next
  // check for 0 would prove nothing.
  uSize = 5;
  EXPECT_EQ(ZU_NotImplemented, c.GetPluginCustomGameData(pData, uSize));
  EXPECT_EQ(nullptr, pData);
  EXPECT_EQ(0u, uSize);
  EXPECT_EQ(ZU_Fail, c.PostMonitorData(&uSize, 4));
  EXPECT_FALSE(c.CanPostMonitorData());
  EXPECT_EQ(ZU_Fail, c.PostMonitorMessage("x", 1));
  EXPECT_EQ(ZuMath::dBToLin(-6.f), c.GetDownstreamGain());
  EXPECT_NE(nullptr, c.GetProcessorFeatures());
  EXPECT_EQ(0u, c.GetAudioNodeID()) << "no bus";
  EXPECT_EQ(0u, c.GetBusType());
  EXPECT_EQ(ZuAudioLibSettings::g_uNumSamplesPerFrame, m_bus.GetMaxBufferLength());
  ZuChannelConfig cfg;
  Zu3DAudioSinkCapabilities caps = {};
  EXPECT_EQ(ZU_Success, c.GetSinkChannelConfig(cfg, caps));
  EXPECT_EQ(6u, cfg.uNumChannels);
  EXPECT_EQ(12u, caps.uMaxSystemAudioObjects);
  ZuReal32 angles[3] = {};
  ZuUInt32 uNumAngles = 3;
  ZuReal32 fHeight = 0.f;
  EXPECT_EQ(ZU_Fail, c.GetSpeakerAngles(angles, uNumAngles, fHeight)) << "the device has no sink";
  // All eight low bits are asked for and 0x1F is stored: the flags are masked down to the lowest
  // five.
  c.EnableMetering((ZuMeteringFlags)0xFF);
  EXPECT_EQ(0x1F, m_bus.m_eMeteringPluginFlags);
}

TEST_F(BusPluginContext, WithoutADeviceTheDeviceOperationsFail) {
  // TearDown detaches again, which only writes the same empty list, and still deletes the device
  // through m_pDevice.
  DetachDevice();
  ZU::IZuMixerPluginContext& c = Ctx();
  ZuUInt64 outputID = 5;
  ZuPluginID type = 5;
  // This query succeeds even with no device and marks the missing output with all bits set in both
  // values. A caller has to test for that value, since the result code does not tell.
  EXPECT_EQ(ZU_Success, c.GetOutputID(outputID, type));
  EXPECT_EQ(~(ZuUInt64)0, outputID);
  EXPECT_EQ(~(ZuPluginID)0, type);
  // The configuration and the capabilities are filled in first, so the zeros expected after the
  // failure show that the call resets its outputs.
  ZuChannelConfig cfg = kStereo;
  Zu3DAudioSinkCapabilities caps = {};
  caps.uMaxSystemAudioObjects = 3;
  EXPECT_EQ(ZU_Fail, c.GetSinkChannelConfig(cfg, caps));
  EXPECT_EQ(0u, cfg.uNumChannels);
  EXPECT_EQ(0u, caps.uMaxSystemAudioObjects);
  ZuReal32 angles[3];
  ZuUInt32 uNumAngles = 3;
  ZuReal32 fHeight;
  EXPECT_EQ(ZU_Fail, c.GetSpeakerAngles(angles, uNumAngles, fHeight));
  std::vector<ZuReal32> mx(64, 0.f);
  const ZuVector front = {0.f, 0.f, 1.f};
  EXPECT_EQ(ZU_Fail, c.ComputeSpeakerVolumesPanner(ZU_DirectSpeakerAssignment, front, 0.f, kStereo, kFiveOne,
                                                   mx.data()));
  EXPECT_EQ(ZU_Fail, c.ComputePlanarVBAPGains(0.f, kFiveOne, 0.f, mx.data()));
  EXPECT_EQ(ZU_Fail, c.Compute3DPositioning(0.f, 0.f, 0.f, 0.f, kStereo, 3, kFiveOne, 0.f, mx.data()));
  ZuWorldTransform t = {{0.f, 0.f, 1.f}, {0.f, 1.f, 0.f}, {0., 0., 0.}};
  EXPECT_EQ(ZU_Fail, c.Compute3DPositioning(t, t, 0.f, 0.f, 0.f, kStereo, 3, kFiveOne, mx.data()));
  EXPECT_EQ(ZU_Success, c.ComputeSpeakerVolumesDirect(kStereo, kStereo, 0.f, mx.data())) << "needs no device";
}

TEST_F(BusPluginContext, TheParentIsTheFirstDirectConnectionsOutput) {
  ZU::IZuMixerPluginContext& c = Ctx();
  ZuChannelConfig cfg = kStereo;  // a valid value passed in must not decide the answer
  EXPECT_EQ(ZU_Fail, c.GetParentChannelConfig(cfg)) << "no connection";
  EXPECT_EQ(0u, cfg.uNumChannels);
  EXPECT_EQ(0u, cfg.eConfigType);

  ZuVPL direct, aux, objects, bad;
  direct.m_cfg = kFiveOne;
  aux.m_cfg = kMono;
  objects.m_cfg = {0, ZU_ChannelConfigType_Objects, 0};
  bad.m_cfg = {2, 5, 0};
  // Connections are listed newest first: the aux send comes before the direct connection.
  Connect(direct, ConnectionType_Direct);
  Connect(aux, ConnectionType_UserDefSend);
  // The walk meets the aux send first, with one channel, then the direct connection with six. The
  // answer of 6 shows that a direct connection wins over a send met before it.
  EXPECT_EQ(ZU_Success, c.GetParentChannelConfig(cfg));
  EXPECT_EQ(6u, cfg.uNumChannels);
  EXPECT_EQ(0x60Fu, cfg.uChannelMask);

  m_bus.RemoveAllOutputBusses();
  Connect(aux, ConnectionType_GameDefSend);
  EXPECT_EQ(ZU_Success, c.GetParentChannelConfig(cfg)) << "sends only: the last one walked";
  EXPECT_EQ(1u, cfg.uNumChannels);

  m_bus.RemoveAllOutputBusses();
  // Zero channels is a valid answer here, while the failure above also leaves a count of 0. Only
  // the result code separates an objects parent from no parent.
  Connect(objects, ConnectionType_Direct);
  EXPECT_EQ(ZU_Success, c.GetParentChannelConfig(cfg)) << "an objects configuration has no channels";
  m_bus.RemoveAllOutputBusses();
  Connect(bad, ConnectionType_Direct);
  EXPECT_EQ(ZU_Fail, c.GetParentChannelConfig(cfg)) << "type above 3";
  // The outputs are locals of this test and are destroyed before TearDown runs, so the connections
  // have to go now or they would point at dead objects.
  m_bus.RemoveAllOutputBusses();
}

TEST_F(BusPluginContext, InsertEffectsReadTheDataOfTheirSlotsPlugin) {
  CZuBus* pBus = CZuBus::Create(56);
  ASSERT_NE(nullptr, pBus);
  m_bus.m_BusContext = ZU::CZuBusCtx(pBus, 9);
  CZuBusFX::ProcessorSlotKey key = {3, false};
  CZuBusFX::ProcessorSlot* pSlot = m_bus.m_aProcessors.Set(key);
  ASSERT_NE(nullptr, pSlot);
  ASSERT_TRUE(pSlot->Allocate());
  // The processor's ID packs the three numbers used as the store's key below: 0x123 in the upper
  // 16 bits is the plug-in, the low digit 2 is the type, and company 0 leaves the bits between
  // them clear.
  pSlot->m_pProcessor->id = 0x1230002;
  int forPlugin = 1, forOthers = 2;
  const ZuUInt32 uType = 2, uCompany = 0, uPlugin = 0x123;
  // The store is keyed by bus ID and game object as well as by plug-in, so 56 and 9 must match the
  // bus and the object in the context set above. The two entries differ in pointer and size, so a
  // mix-up between them shows.
  ASSERT_EQ(ZU_Success, ZuCustomPluginDataStore::SetPluginCustomGameData(56, 9, uType, uCompany, uPlugin, &forPlugin,
                                                                         4, false));
  ASSERT_EQ(ZU_Success, ZuCustomPluginDataStore::SetPluginCustomGameData(56, 9, 0, 0, 0, &forOthers, 8, false));
  void* pData = nullptr;
  ZuUInt32 uSize = 0;
  m_bus.GetPluginCustomGameDataForInsertFx(3, pData, uSize);
  EXPECT_EQ(&forPlugin, pData);
  EXPECT_EQ(4u, uSize);
  m_bus.GetPluginCustomGameDataForInsertFx(4, pData, uSize);
  EXPECT_EQ(&forOthers, pData) << "a slot without a processor asks for plug-in 0";
  EXPECT_EQ(8u, uSize);
  EXPECT_EQ(56u, Ctx().GetAudioNodeID());
  EXPECT_EQ(9u, Ctx().GetGameObjectInfo()->GetGameObjectID());
  // With the store emptied, the same lookup must return null and 0 and not the values left in the
  // variables by the previous call.
  ZuCustomPluginDataStore::TermPluginCustomGameData();
  m_bus.GetPluginCustomGameDataForInsertFx(3, pData, uSize);
  EXPECT_EQ(nullptr, pData);
  EXPECT_EQ(0u, uSize);
  // The processors are deleted slot by slot before the array's own memory is released. The context
  // is then reset before the bus is released, so m_bus does not keep a pointer to a bus that is
  // gone.
  for (CZuBusFX::ProcessorSlot& s : m_bus.m_aProcessors) s.Delete();
  m_bus.m_aProcessors.Term();
  m_bus.m_BusContext = ZU::CZuBusCtx();
  pBus->Release();
}

// NaN is included because each ordered comparison with it is false: a check written as "below 0 or
// above 1" would let it through. The rejection must also come before the first write, so the
// matrix is filled with 7 and has to keep it.
TEST_F(BusPluginContext, SpreadOrFocusOutsideTheUnitRangeLeavesTheMatrixUntouched) {
  const ZuReal32 nan = NAN;
  const struct {
    ZuReal32 fSpread, fFocus;
  } cases[] = {{1.5f, 0.f}, {-0.1f, 0.f}, {0.f, 1.01f}, {nan, 0.f}, {0.f, nan}};
  for (const auto& k : cases) {
    std::vector<ZuReal32> mx(2 * 8, 7.f);
    EXPECT_EQ(ZU_InvalidParameter,
              Ctx().Compute3DPositioning(0.f, 0.f, k.fSpread, k.fFocus, kStereo, 3, kFiveOne, 0.f, mx.data()))
        << k.fSpread << " " << k.fFocus;
    for (ZuReal32 v : mx) ASSERT_EQ(7.f, v);
  }
  // The matrix has one row per input, and a row is the output count rounded up to a multiple of
  // four: six outputs take 8 floats, so two inputs need 16.
  std::vector<ZuReal32> mx(2 * 8, 7.f);
  EXPECT_EQ(ZU_Success, Ctx().Compute3DPositioning(0.f, 0.f, 1.f, 0.f, kStereo, 3, kFiveOne, 0.f, mx.data()))
      << "1 is within the range";
}

TEST_F(BusPluginContext, TheLfePassesAloneFromInputToOutput) {
  const ZuChannelConfig fiveOne = {6, 1, 0x3F};  // LFE on its own bit, planes in pipeline order (LFE last)
  m_pDevice->m_speakerConfig = fiveOne;
  std::vector<ZuReal32> mx(6 * 8, 7.f);
  ASSERT_EQ(ZU_Success, Ctx().Compute3DPositioning(0.4f, 0.f, 0.3f, 0.5f, fiveOne, 0x3F, fiveOne, 0.f, mx.data()));
  // Gains are found at input * row + output. The LFE is plane 5 on both sides, so its one non-zero
  // gain is at 5 * 8 + 5 = 45.
  const ZuUInt32 row = 8;
  for (ZuUInt32 out = 0; out < row; ++out)
    EXPECT_EQ(out == 5 ? 1.f : 0.f, mx[5 * row + out]) << "from the input LFE to output " << out;
  for (ZuUInt32 in = 0; in < 5; ++in) EXPECT_EQ(0.f, mx[in * row + 5]) << "from input " << in << " to the LFE";
  // This is a plain sum of the gains between the five other channels. It guards against a matrix
  // that is zero apart from the LFE, which would pass the checks above.
  ZuReal32 energy = 0.f;
  for (ZuUInt32 in = 0; in < 5; ++in)
    for (ZuUInt32 out = 0; out < 5; ++out) energy += mx[in * row + out];
  EXPECT_GT(energy, 0.f) << "the other channels are panned";
  for (ZuUInt32 in = 0; in < 6; ++in)
    for (ZuUInt32 out = 6; out < row; ++out) EXPECT_EQ(0.f, mx[in * row + out]) << "padding cleared";

  // Stereo rows are padded to four floats, so the LFE's row is elements 20 to 23 and all of them
  // must be cleared.
  std::vector<ZuReal32> noLfe(6 * 4, 7.f);
  ASSERT_EQ(ZU_Success, Ctx().Compute3DPositioning(0.4f, 0.f, 0.f, 0.f, fiveOne, 0x3F, kStereo, 0.f, noLfe.data()));
  for (ZuUInt32 out = 0; out < 4; ++out) EXPECT_EQ(0.f, noLfe[5 * 4 + out]) << "an output without LFE gets nothing";
}

TEST_F(BusPluginContext, TransformsArePannedInTheListenersFrame) {
  // The listener faces +X with +Y up: its right-hand side is -Z.
  const ZuWorldTransform listener = {{1.f, 0.f, 0.f}, {0.f, 1.f, 0.f}, {1000.25, 3., -500.}};
  const struct {
    const char* name;
    ZuVector64 offset;
    ZuReal32 fAngle;
  } cases[] = {{"ahead", {1., 0., 0.}, 0.f},
               {"right", {0., 0., -1.}, (ZuReal32)M_PI_2},
               {"left", {0., 0., 1.}, -(ZuReal32)M_PI_2},
               {"behind right", {-1., 0., -1.}, 3.f * (ZuReal32)M_PI_4}};
  for (const auto& k : cases) {
    // Offsets are scaled to length 1, so the emitter is one unit away in each case. For "behind
    // right", (-1, -1) has length 1.414 and becomes about (-0.707, -0.707), which is 135 degrees
    // to the right of the front, or 3/4 of pi.
    const ZuReal64 len = sqrt(k.offset.X * k.offset.X + k.offset.Z * k.offset.Z);
    // The emitter starts from the listener's position, far from the origin, so the right angle
    // comes out only if the listener's position is subtracted first.
    ZuWorldTransform emitter = listener;
    emitter.position.X += k.offset.X / len;
    emitter.position.Z += k.offset.Z / len;
    std::vector<ZuReal32> fromTransforms(8, 7.f), fromAngles(8, 7.f);
    ASSERT_EQ(ZU_Success, Ctx().Compute3DPositioning(emitter, listener, 0.f, 0.f, 0.f, kMono, 0x4, kFiveOne,
                                                     fromTransforms.data()));
    ASSERT_EQ(ZU_Success,
              Ctx().Compute3DPositioning(k.fAngle, 0.f, 0.f, 0.f, kMono, 0x4, kFiveOne, 0.f, fromAngles.data()));
    for (ZuUInt32 i = 0; i < 8; ++i) EXPECT_NEAR(fromAngles[i], fromTransforms[i], 1e-4f) << k.name << " " << i;
  }
  // Right of the listener lands on the right speakers only.
  std::vector<ZuReal32> mx(8, 0.f);
  // The loop above compares two paths through the same panner, which could both be mirrored. This
  // case pins down the actual side by naming the speakers.
  ZuWorldTransform right = listener;
  right.position.Z -= 1.;
  ASSERT_EQ(ZU_Success, Ctx().Compute3DPositioning(right, listener, 0.f, 0.f, 0.f, kMono, 0x4, kFiveOne, mx.data()));
  // Planes: front left, front right, centre, side left, side right, LFE.
  EXPECT_EQ(0.f, mx[0]) << "front left";
  EXPECT_EQ(0.f, mx[3]) << "side left";
  EXPECT_GT(mx[1] + mx[4], 0.9f) << "front right and side right";
}

// In the mask, 0x30 is the back pair and 0x600 the side pair. With no side bits present, back bits
// are replaced by the side pair: 0x33 becomes 0x603. One back bit is enough, as 0x13 also gives
// 0x603. A mask with both pairs, with neither, or of a type other than 1 comes back unchanged.
TEST_F(BusPluginContext, TheTwoDPannerSeesBackOrSideOnlyLayoutsAsTheSidePair) {
  const struct {
    const char* name;
    ZuChannelConfig in, expected;
  } cases[] = {
      {"back only", {4, 1, 0x33}, {4, 1, 0x603}},
      {"side only", {4, 1, 0x603}, {4, 1, 0x603}},
      {"both", {6, 1, 0x633}, {6, 1, 0x633}},
      {"neither", {3, 1, 0x7}, {3, 1, 0x7}},
      {"back left only", {3, 1, 0x13}, {3, 1, 0x603}},
      {"not standard", {4, 2, 0x33}, {4, 2, 0x33}},
  };
  for (const auto& k : cases) {
    const ZuChannelConfig got = CZuBusFX::NormalizeForPanner(k.in);
    EXPECT_EQ(k.expected.uNumChannels, got.uNumChannels) << k.name;
    EXPECT_EQ(k.expected.eConfigType, got.eConfigType) << k.name;
    EXPECT_EQ(k.expected.uChannelMask, got.uChannelMask) << k.name;
  }
  // Through the panner: a quad with a back pair pans as the quad with the side pair.
  const ZuVector behindLeft = {-0.5f, 0.f, -0.8f};
  std::vector<ZuReal32> back(2 * 4, 7.f), side(2 * 4, 7.f);
  ASSERT_EQ(ZU_Success, Ctx().ComputeSpeakerVolumesPanner(ZU_DirectSpeakerAssignment, behindLeft, 0.f, kStereo,
                                                          {4, 1, 0x33}, back.data()));
  ASSERT_EQ(ZU_Success, Ctx().ComputeSpeakerVolumesPanner(ZU_DirectSpeakerAssignment, behindLeft, 0.f, kStereo,
                                                          {4, 1, 0x603}, side.data()));
  // Exact equality is right here: after the normalisation both calls work on the same layout, so
  // no rounding difference can arise.
  for (ZuUInt32 i = 0; i < back.size(); ++i) EXPECT_EQ(side[i], back[i]) << i;
}

TEST_F(BusPluginContext, PlanarAndDirectGainsComeFromTheEngine) {
  std::vector<ZuReal32> gains(8, 7.f), reference(8, 7.f);
  // The reference calls the engine directly with the device's speaker data. Both buffers start at
  // 7 and are compared whole, so a difference in which elements get written shows up as well.
  ASSERT_EQ(ZU_Success, Ctx().ComputePlanarVBAPGains(0.3f, kFiveOne, 0.f, gains.data()));
  ASSERT_EQ(ZU_Success,
            CZuSpeakerPan::ComputePlanarVBAPGains(&m_pDevice->m_SpeakerInfo, 0.3f, kFiveOne, 0.f, reference.data()));
  EXPECT_EQ(reference, gains);
  std::vector<ZuReal32> direct(2 * 8, 7.f), globalDirect(2 * 8, 7.f);
  ASSERT_EQ(ZU_Success, Ctx().ComputeSpeakerVolumesDirect(kStereo, kFiveOne, 0.5f, direct.data()));
  ZU::SoundEngine::GetGlobalPluginContext()->ComputeSpeakerVolumesDirect(kStereo, kFiveOne, 0.5f, globalDirect.data());
  EXPECT_EQ(globalDirect, direct);
  ZuPositioningData pos = {};
  std::vector<ZuReal32> positioned(kAmbisonic.uNumChannels * 8, 7.f), expected(kAmbisonic.uNumChannels * 8, 7.f);
  // The two result codes are compared with each other, not with success, so the test holds
  // whatever the engine answers for this zeroed positioning data.
  EXPECT_EQ(CZuSpeakerPan::ComputePositioning(pos, kAmbisonic, kFiveOne, &m_pDevice->m_SpeakerInfo, expected.data()),
            Ctx().ComputePositioning(pos, kAmbisonic, kFiveOne, positioned.data()));
  EXPECT_EQ(expected, positioned);
}

TEST_F(BusPluginContext, ASphericalPannerIsMadeUsedAndFreedThroughThePluginsAllocator) {
  // A square of four speakers around the listener and one above.
  const ZuReal32 q = (ZuReal32)M_PI_4;
  // Each entry is radius, azimuth and elevation in radians: four speakers at 45, -45, 135 and -135
  // degrees on the horizon, then one at elevation 90 degrees.
  const ZuSphericalCoord speakers[] = {
      {1.f, q, 0.f}, {1.f, -q, 0.f}, {1.f, 3.f * q, 0.f}, {1.f, -3.f * q, 0.f}, {1.f, 0.f, (ZuReal32)M_PI_2}};
  IZuPluginMemAlloc* pAlloc = &ZuFXMemAlloc::m_instanceLower;
  // The body reports false when the panner could not be made and true after a full life cycle. A
  // failed Init must null the pointer, which starts at 1 so that the clearing is visible, and must
  // give back what it had allocated, or the live count in TearDown would not match.
  const long failing = ZuTest::SweepAllocationFailures([&]() {
    void* pPanner = reinterpret_cast<void*>(1);
    const ZURESULT e = Ctx().InitSphericalVBAP(pAlloc, speakers, 5, pPanner);
    if (e != ZU_Success) {
      EXPECT_EQ(ZU_Fail, e);
      EXPECT_EQ(nullptr, pPanner);
      return false;
    }
    EXPECT_NE(nullptr, pPanner);
    ZuReal32 gains[5] = {};
    EXPECT_EQ(ZU_Success, Ctx().ComputeSphericalVBAPGains(pPanner, q, 0.f, 5, gains));
    EXPECT_NEAR(1.f, gains[0], 1e-4f) << "straight at the first speaker";
    for (int i = 1; i < 5; ++i) EXPECT_NEAR(0.f, gains[i], 1e-4f) << i;
    EXPECT_EQ(ZU_Success, Ctx().TermSphericalVBAP(pAlloc, pPanner));
    return true;
  });
  // Without this the sweep could pass with no allocation failure provoked at all.
  EXPECT_GT(failing, 0);
  void* pPanner = reinterpret_cast<void*>(1);
  // The array holds five speakers while the count claims more, so the call must refuse the count
  // before it reads any coordinates past the fifth.
  EXPECT_EQ(ZU_Fail, Ctx().InitSphericalVBAP(pAlloc, speakers, ZuVBAPMap::kMaxSpeakers + 1, pPanner))
      << "a layout too large for the triangulation";
  EXPECT_EQ(nullptr, pPanner);
  EXPECT_EQ(ZU_Fail, Ctx().InitSphericalVBAP(nullptr, speakers, 5, pPanner));
  ZuReal32 gains[5];
  EXPECT_EQ(ZU_InvalidParameter, Ctx().ComputeSphericalVBAPGains(nullptr, 0.f, 0.f, 5, gains));
  // Terminating a null panner succeeds, so a caller can clean up after a failed Init without a
  // check of its own.
  EXPECT_EQ(ZU_Success, Ctx().TermSphericalVBAP(pAlloc, nullptr));
}

}  // namespace
