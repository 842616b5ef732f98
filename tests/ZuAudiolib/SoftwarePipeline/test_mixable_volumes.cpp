// A mixable's connections through a frame: sends, connection gains and silence, HDR attenuation, and
// the gains and matrices the mixer receives from GetVolumes.
#include <gtest/gtest.h>

#include <math.h>

#include <vector>

#include "ZU/SoundEngine/Common/ZuAttenuation.h"
#include "ZU/SoundEngine/Common/ZuBusCallbackMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuBehavioralCtx.h"
#include "SoundEngine/ZuAudiolib/Common/ZuListenerMix.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuHdrBus.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuMixer.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPL.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPL3dMixable.h"
#include "ZU/SoundEngine/Common/Zu3DListener.h"
#include "ZU/SoundEngine/Common/ZuEmitter.h"
#include "ZU/SoundEngine/Common/ZuEngineLimits.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "ZU/SoundEngine/Common/ZuTempAlloc.h"
#include "support/ZuTestBehavioralCtx.h"
#include "support/ZuTestMemHooks.h"
#include "support/ZuTestSeamCalls.h"
#include "support/ZuTestWatchedBus.h"
#include "ZuAudiolib/ZuRegistryTestFixture.h"

using ZuTest::MemHooks;

namespace {

const ZuChannelConfig kMono = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_MONO);
const ZuChannelConfig kStereo = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO);
// Both the listener ID in an auxiliary bus's context and the one in a game-defined send must carry
// this value for the send to feed the connection; the tests use kAuxListener + 1 as the value that
// must not match.
const ZuGameObjectID kAuxListener = 42;

// Drives one voice, m_voice, against the behavioural context it points to and a stereo bus. A test
// adds connections with Connect, runs whole frames with Frame or single steps by hand, and reads
// the gains and matrices left on the connections. TearDown compares the number of live allocations
// with the one SetUp recorded, so whatever a test allocates itself must be released before the
// test ends.
class MixableVolumes : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
    MemHooks::Reset();
    // Read after the memory manager is up and the hooks are reset; TearDown compares against it
    // before it shuts the manager down, so both counts are taken in the same state.
    m_live = MemHooks::LiveCount();
    m_voice.m_pContext = &m_ctx;
    // StartPlainListener registers the same ID, and a connection to m_bus takes it as its listener
    // ID, so the registry tests depend on this 7.
    m_voice.m_gameObjectID = 7;
    m_bus.m_BusContext = ZU::CZuBusCtx((ZuOutputDeviceID)5);
    m_bus.m_cfg = kStereo;
    m_bus.m_fDownstreamGainDB = 0.f;  // a 0 dB bus into a unity device
  }
  void TearDown() override {
    // First() is asked again on every pass because Remove unlinks the connection just handled;
    // unlinking comes before Destroy so the list does not keep a dead entry.
    while (ZuMixConnection* p = m_voice.m_connections.First()) {
      m_voice.m_connections.Remove(p);
      CZuMixConnections::Destroy(p);
    }
    // The arrays are emptied by hand because the fixture's members are destroyed after TearDown,
    // which would be too late for the live count below.
    m_voice.m_arSendValues.Term();
    m_voice.m_mapHdrBusToPeak.Term();
    m_ctx.m_standInSends.Term();
    m_ctx.m_arVolumeData.Term();
    CZuConnectedListeners::TermDefault();  // made on first use by listener-relative routing
    EXPECT_EQ(m_live, MemHooks::LiveCount());
    MemHooks::TermMemoryMgr();
  }

  // Makes a connection from the voice to a bus and prepares its first object. The connection ends
  // up in m_voice.m_connections, so a test either removes and destroys it or leaves it to
  // TearDown. Returns null, with the test already marked failed, when creation fails.
  ZuMixConnection* Connect(ZuVPL& io_bus, ZuChannelConfig in_in, ZuConnectionType in_eType = ConnectionType_Direct,
                           bool in_bSilent = false, ZuHdrBus* in_pHdr = nullptr) {
    ZuMixConnection* p = CZuMixConnections::Create(&m_voice, &io_bus, in_pHdr, in_eType, in_bSilent);
    // A fatal ASSERT needs a function returning void, so the failure is recorded here and the null
    // is handed on by the next line.
    EXPECT_NE(nullptr, p);
    if (!p) return nullptr;
    // As the voice prepares its objects: a new matrix starts without a ramp from silence.
    p->m_objects[0].m_desiredInputCfg = in_in;
    p->m_objects[0].m_skipNewMxDirectRamp = true;
    return p;
  }
  // One frame as the lower engine drives a voice: sends, connections, HDR, then the volumes.
  void Frame(bool in_bFadeIn = false) {
    // The render scratch memory is recycled first, since GetVolumes takes its working memory from
    // it. The steps after it depend on one another: ManageAuxSends fills m_arSendValues,
    // UpdateConnections turns the sends into connection gains and records the HDR peaks, UpdateHDR
    // applies those peaks to the gains, and GetVolumes makes ramps and matrices from the result.
    ZU::TempAlloc::ReleaseBlocksForThread(ZU::TempAlloc::Type_AudioRender);
    ZU::TempAlloc::BeginTick(ZU::TempAlloc::Type_AudioRender);
    m_voice.ManageAuxSends();
    m_voice.UpdateConnections(true);
    m_voice.UpdateHDR();
    m_voice.GetVolumes(&m_ctx, 1.f, in_bFadeIn, nullptr);
    // Set last, so that the frame just run still counted as the first one, in which gains start at
    // their target unless a fade-in is asked for.
    m_voice.m_bFirstBufferProcessed = true;
  }
  // Undoes a test's TempAlloc::Term. The scratch allocator does not belong to the fixture, so a
  // test that shuts it down has to bring it back for the tests after it.
  static void RestoreScratch() {
    ZU::TempAlloc::InitSettings s[ZU::TempAlloc::Type_NUM];
    ZU::TempAlloc::GetDefaultSettings(s);
    ASSERT_EQ(ZU_Success, ZU::TempAlloc::Init(s));
  }
  // Gives the HDR bus the same device, channels and 0 dB downstream gain as m_bus, so a difference
  // in the result comes from the HDR values alone. The test must also set m_bIsHDR on the context.
  static void SetUpHdr(ZuHdrBus& io_hdr, ZuReal32 in_fThreshold, ZuReal32 in_fGainFactor, ZuReal32 in_fWinTop) {
    io_hdr.m_BusContext = ZU::CZuBusCtx((ZuOutputDeviceID)5);
    io_hdr.m_cfg = kStereo;
    io_hdr.m_fDownstreamGainDB = 0.f;
    io_hdr.m_fThreshold = in_fThreshold;
    io_hdr.m_fGainFactor = in_fGainFactor;
    io_hdr.m_fHdrWinTop = in_fWinTop;
  }
  // The voice's game object 7 registered and made a listener that does not spatialise.
  static void StartPlainListener(RegistryEnv& io_env) {
    // An ASSERT in here leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
    // They must also stop io_env themselves.
    io_env.Start();
    ASSERT_EQ(ZU_Success, io_env.registry.RegisterObject(7));
    CZuListener* pListener = io_env.registry.GetObj(7)->CreateComponent<CZuListener>();
    ASSERT_NE(nullptr, pListener);
    pListener->data.bSpatialized = false;
  }
  // Reads one cell of the matrix to be reached at the end of the buffer. Rows are input channels
  // and are padded to RowStride of the output channel count, so row times channel count would be
  // the wrong index. The matrix must exist already, that is after a GetVolumes that mixed the
  // object.
  static ZuReal32 Next(const ZuConnectedObject& in_obj, ZuUInt32 in_row, ZuUInt32 in_col) {
    return in_obj.mxDirect.pNext[in_row * ZuAudioMix::RowStride(in_obj.GetOutputConfig().uNumChannels) + in_col];
  }
  // The same cell in the matrix the buffer starts from; where it equals Next there is no sweep.
  static ZuReal32 Prev(const ZuConnectedObject& in_obj, ZuUInt32 in_row, ZuUInt32 in_col) {
    return in_obj.mxDirect.pPrevious[in_row * ZuAudioMix::RowStride(in_obj.GetOutputConfig().uNumChannels) + in_col];
  }

  long m_live = 0;
  // Declared before m_voice and therefore destroyed after it, since the voice keeps a pointer to
  // the context.
  ZuTest::BehavioralCtx m_ctx;
  CZuVPL3dMixable m_voice;
  ZuVPL m_bus;
};

// A -6 dB voice with direct assignment into a 0 dB bus: the connection's gain times its matrix.
TEST_F(MixableVolumes, DirectAssignmentGainsOfAStereoAndAMonoVoice) {
  struct Case {
    const char* name;
    ZuChannelConfig in;
    ZuReal32 expected[2][2];  // input row x output column, gain times matrix
  };
  // The gain expected from ZuMath::dBToLin(-6). The exact 10^(-6/20) is 0.5011872, about 0.0005
  // more, which the 1e-6 tolerance below would reject.
  const ZuReal32 g = 0.5006684f;
  // A stereo voice keeps its sides apart. A mono voice reaches both sides at 0.7071068, so its
  // cells are 0.7071068 x 0.5006684 = 0.3540; its second row is filler, as the check stops at the
  // input's channel count.
  const Case cases[] = {
      {"stereo", kStereo, {{g, 0.f}, {0.f, g}}},
      {"mono", kMono, {{0.7071068f * g, 0.7071068f * g}, {0.f, 0.f}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Frame sets this flag, so without the reset the mono case would run as a later buffer and not
    // as a first one.
    m_voice.m_bFirstBufferProcessed = false;
    m_voice.m_fBehavioralVolume = ZuMath::dBToLin(-6.f);
    ZuMixConnection* p = Connect(m_bus, c.in);
    Frame();
    const ZuConnectedObject& obj = p->m_objects[0];
    ASSERT_NE(nullptr, obj.mxDirect.pNext);
    EXPECT_FALSE(p->m_bNextSilent);
    // The bus adds 0 dB, so the cumulated level is the voice's own -6 dB; the tolerance covers the
    // rounding of the conversion to linear and back.
    EXPECT_NEAR(0.f, p->m_fCumulDownstreamVolumeDB + 6.f, 0.05f);
    EXPECT_FLOAT_EQ(p->mixVolume.fNext, p->mixVolume.fPrev) << "a voice's first buffer does not ramp";
    for (ZuUInt32 r = 0; r < c.in.uNumChannels; ++r)
      for (ZuUInt32 k = 0; k < 2; ++k) {
        EXPECT_NEAR(c.expected[r][k], p->mixVolume.fNext * Next(obj, r, k), 1e-6) << r << "," << k;
        EXPECT_NEAR(c.expected[r][k], p->mixVolume.fPrev * Prev(obj, r, k), 1e-6) << r << "," << k;
      }
    // The next case must find the voice without connections, or two of them would feed m_bus.
    m_voice.m_connections.Remove(p);
    CZuMixConnections::Destroy(p);
  }
}

TEST_F(MixableVolumes, AFadeInRampsTheFirstBufferFromSilenceFrameByFrame) {
  // The mixer dispatches through a function table, which has to be filled before ApplyGain is
  // called.
  ZuMixer::InitMixerFunctTable();
  m_voice.m_fBehavioralVolume = 0.5f;
  ZuMixConnection* p = Connect(m_bus, kMono);
  Frame(true);
  // The fade-in flag puts the start of the ramp at zero, where a first buffer would otherwise
  // start at its target of 0.5.
  EXPECT_EQ(0.f, p->mixVolume.fPrev);
  EXPECT_FLOAT_EQ(0.5f, p->mixVolume.fNext);
  // The mixer's ramp over the buffer: frame k of n at (k + 1) / n of the target.
  const ZuUInt16 n = 16;
  // An input of ones makes every output sample equal to the gain applied to it: 0.5 x 1/16 =
  // 0.03125 in the first frame and 0.5 in the last.
  std::vector<ZuReal32> in(n, 1.f), out(n, 0.f);
  ZuAudioBuffer bin{}, bout{};
  bin.pData = in.data();
  bin.channelConfig = kMono;
  bin.uMaxFrames = bin.uValidFrames = n;
  bout = bin;
  bout.pData = out.data();
  ZuMixer::ApplyGain(&bin, &bout, p->mixVolume, false);
  for (ZuUInt32 k = 0; k < n; ++k) EXPECT_FLOAT_EQ(0.5f * (ZuReal32)(k + 1) / n, out[k]) << k;
}

TEST_F(MixableVolumes, AConnectionAddedToARunningVoiceFadesInWithItsMatrixAtTarget) {
  m_voice.m_fBehavioralVolume = 1.f;
  Connect(m_bus, kStereo);
  // Two frames make this a running voice, so the later connection cannot be taken for part of a
  // first buffer.
  Frame();
  Frame();
  // Created silent, which is what makes its gain start at zero. Connect also sets
  // m_skipNewMxDirectRamp, so the matrix is at its target at both ends and the fade is done by the
  // gain alone.
  ZuMixConnection* p = Connect(m_bus, kStereo, ConnectionType_Direct, true);
  Frame();
  const ZuConnectedObject& obj = p->m_objects[0];
  EXPECT_EQ(0.f, p->mixVolume.fPrev);
  EXPECT_NEAR(1.f, p->mixVolume.fNext, 1e-6);
  for (ZuUInt32 r = 0; r < 2; ++r)
    for (ZuUInt32 k = 0; k < 2; ++k) {
      EXPECT_EQ(r == k ? 1.f : 0.f, Next(obj, r, k));
      EXPECT_EQ(Next(obj, r, k), Prev(obj, r, k)) << "no sweep of the matrix";
    }
  // The next buffer keeps both ends at the target.
  Frame();
  EXPECT_NEAR(1.f, p->mixVolume.fPrev, 1e-6);
  EXPECT_EQ(1.f, Prev(obj, 0, 0));
}

TEST_F(MixableVolumes, AVanishedGameDefinedSendIsMixedAtZeroForOneFrameThenRemoved) {
  ZuVPL aux;
  // An auxiliary bus is identified here by a null bus pointer and its listener, unlike m_bus,
  // which is identified by its output device.
  aux.m_BusContext = ZU::CZuBusCtx(nullptr, kAuxListener);
  aux.m_cfg = kStereo;
  aux.m_fDownstreamGainDB = 0.f;
  // Without this flag ManageAuxSends gathers no sends, whatever the context holds.
  m_ctx.m_bAuxRoutable = true;
  ZuAuxSendValueEx* pSend = m_ctx.m_standInSends.AddLast();
  ASSERT_NE(nullptr, pSend);
  *pSend = ZuAuxSendValueEx{kAuxListener, 0, 0.5f, ConnectionType_GameDefSend, 10.f, 20.f};
  // A send to another listener does not count.
  pSend = m_ctx.m_standInSends.AddLast();
  ASSERT_NE(nullptr, pSend);
  *pSend = ZuAuxSendValueEx{kAuxListener + 1, 0, 0.25f, ConnectionType_GameDefSend, 0.f, 0.f};
  m_voice.m_fBehavioralVolume = 1.f;
  ZuMixConnection* p = Connect(aux, kStereo, ConnectionType_GameDefSend);
  Frame();
  // The matching send alone gives 0.5; counting the one for listener 43 as well would give 0.75.
  EXPECT_FLOAT_EQ(0.5f, p->mixVolume.fNext);
  EXPECT_EQ(10.f, p->fBehavioralLPF);
  EXPECT_EQ(20.f, p->fBehavioralHPF);

  // With the send gone the target gain is zero, but the last buffer ended at 0.5. The connection
  // has to live through one more frame to ramp from 0.5 to 0, or the sound would be cut off.
  m_ctx.m_standInSends.RemoveAll();
  Frame();
  ASSERT_EQ(p, m_voice.m_connections.First()) << "still there for its fade";
  EXPECT_FLOAT_EQ(0.5f, p->mixVolume.fPrev);
  EXPECT_EQ(0.f, p->mixVolume.fNext);
  EXPECT_TRUE(p->m_bNextSilent);

  // The connection is silent by now, so this update takes it out of the voice. From here on p must
  // not be read; the checks look at the list and the context.
  m_voice.ManageAuxSends();
  m_voice.UpdateConnections(true);
  EXPECT_EQ(nullptr, m_voice.m_connections.First());
  // An invalid previous pan matches no real one, so the next frame computes its matrices instead
  // of reusing the old ones.
  EXPECT_EQ(kZuInvalidPrevPan, m_ctx.m_Prev2DParams.m_fPAN_X_2D) << "the routing changed: pan again";
}

TEST_F(MixableVolumes, ZeroTotalGainIsSilentEvenWithoutAudibility) {
  struct Case {
    const char* name;
    ZuReal32 fVolume;
    bool bEvaluate;
    bool bSilent;
  };
  // The flag is the argument of UpdateConnections that turns the audibility threshold on. A gain
  // of 1e-7, which is -140 dB, is silent only when it is on, while a gain of exactly zero is
  // silent either way.
  const Case cases[] = {
      {"zero, bus", 0.f, false, true},
      {"zero, voice", 0.f, true, true},
      {"under threshold, bus", 1e-7f, false, false},
      {"under threshold, voice", 1e-7f, true, true},
      {"audible, voice", 1.f, true, false},
  };
  // One connection serves all the cases, so the last one also shows that silence is decided anew
  // in each update and does not stick.
  ZuMixConnection* p = Connect(m_bus, kMono);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_voice.m_fBehavioralVolume = c.fVolume;
    m_voice.UpdateConnections(c.bEvaluate);
    EXPECT_EQ(c.bSilent, (bool)p->m_bNextSilent);
    if (c.fVolume == 0.f) {
      // Zero has no finite level in decibels, so -4096 dB is the value used for it.
      EXPECT_EQ(-4096.f, p->m_fCumulDownstreamVolumeDB);
    }
  }
}

// An HDR bus at threshold -20 dB, ratio 2, its window top set by the test.
TEST_F(MixableVolumes, HdrPeaksAndAttenuation) {
  struct Case {
    const char* name;
    ZuReal32 fVoiceDB;
    ZuReal32 fWinTop;
    ZuReal32 fPeak;    // f + max(0, cumul - f) x gain factor, f = -20
    ZuReal32 fGainDB;  // 0 - max(peak, window top)
  };
  // With threshold -20 and gain factor 0.5, a 0 dB voice peaks at -20 + 20 x 0.5 = -10. A window
  // top of -30 lies below that, so the gain is 0 - (-10) = 10 dB; a top of 0 lies above it and
  // gives 0 dB. A voice at -30 dB does not pass the threshold, so its peak stays at -20 and the
  // gain is 20 dB.
  const Case cases[] = {
      {"over threshold, window below", 0.f, -30.f, -10.f, 10.f},
      {"over threshold, window above", 0.f, 0.f, -10.f, 0.f},
      {"under threshold", -30.f, -40.f, -20.f, 20.f},
  };
  m_ctx.m_bIsHDR = true;
  m_ctx.m_EffectiveParams.fHDRActiveRange = 12.f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new bus for each case, because m_fHdrMaxVoiceVolume would otherwise still hold the level
    // of the case before.
    ZuHdrBus hdr;
    SetUpHdr(hdr, -20.f, 0.5f, c.fWinTop);
    ZuMixConnection* p = Connect(hdr, kMono, ConnectionType_Direct, false, &hdr);
    m_voice.m_fBehavioralVolume = ZuMath::dBToLin(c.fVoiceDB);
    m_voice.UpdateConnections(true);
    const ZuReal32 fCumul = p->m_fCumulDownstreamVolumeDB;
    EXPECT_NEAR(c.fVoiceDB, fCumul, 0.05f);
    EXPECT_EQ(fCumul, hdr.m_fHdrMaxVoiceVolume);
    // One HDR bus in use means one entry, which the read at index 0 relies on.
    ASSERT_EQ(1u, m_voice.m_mapHdrBusToPeak.Length());
    EXPECT_NEAR(c.fPeak, m_voice.m_mapHdrBusToPeak[0].peak, 0.05f);
    // Copied now because UpdateHDR changes m_fVolume and the cumulated level in place.
    const ZuReal32 fVolume = p->m_fVolume;
    m_voice.UpdateHDR();
    EXPECT_NEAR(fCumul + c.fGainDB, p->m_fCumulDownstreamVolumeDB, 0.05f);
    EXPECT_NEAR(fVolume * ZuMath::dBToLin(c.fGainDB), p->m_fVolume, 1e-3f * p->m_fVolume);
    // The connection refers to hdr, which goes out of scope at the end of this pass, so it has to
    // go first.
    m_voice.m_connections.Remove(p);
    CZuMixConnections::Destroy(p);
  }
}

TEST_F(MixableVolumes, AnHdrPeakEntryThatCannotBeHadSilencesItsConnectionForTheFrame) {
  ZuHdrBus hdr;
  SetUpHdr(hdr, 0.f, 0.f, -4096.f);
  m_ctx.m_bIsHDR = true;
  m_voice.m_fBehavioralVolume = 1.f;
  ZuMixConnection* p = Connect(hdr, kMono, ConnectionType_Direct, false, &hdr);
  // A second connection without HDR shows that the failed allocation affects just the connection
  // that needed it.
  ZuMixConnection* pPlain = Connect(m_bus, kMono);
  // The peak map is still empty, so the first allocation of the update is the one for its entry.
  // With no peak there is no attenuation to apply, and the connection is silenced rather than
  // played at the wrong level.
  MemHooks::FailAt(1);
  m_voice.UpdateConnections(true);
  EXPECT_TRUE(MemHooks::FailureHappened());
  EXPECT_TRUE(p->m_bNextSilent);
  EXPECT_EQ(0.f, p->m_fVolume);
  EXPECT_EQ(-4096.f, p->m_fCumulDownstreamVolumeDB);
  EXPECT_FALSE(pPlain->m_bNextSilent) << "the other connection is heard";
  // Both later steps have to cope with a connection whose bus has no entry in the peak map.
  m_voice.UpdateHDR();
  m_voice.GetVolumes(&m_ctx, 1.f, false, nullptr);
  EXPECT_EQ(0.f, p->mixVolume.fNext);
  // Zero switches the forced failure off again.
  MemHooks::FailAt(0);
  m_voice.UpdateConnections(true);
  EXPECT_FALSE(p->m_bNextSilent) << "heard again the frame after";
  EXPECT_EQ(1u, m_voice.m_mapHdrBusToPeak.Length());
}

TEST_F(MixableVolumes, AnonymousOutputsTakeTheObjectsInOrderOfTheirKeys) {
  m_bus.m_cfg = ZU::ChannelConfig::Anonymous(6);
  m_voice.m_fBehavioralVolume = 1.f;
  ZuMixConnection* p = Connect(m_bus, kStereo);
  // The keys run against the array order: index 0 has key 5 and index 1 has key 2. Taking the
  // objects by index would swap the output pairs checked below.
  p->m_objects[0].inputKey = 5;
  ZuConnectedObject* pSecond = p->CreateObject(2, 0);
  ASSERT_NE(nullptr, pSecond);
  pSecond->m_desiredInputCfg = kStereo;
  Frame();
  ASSERT_EQ(2u, p->m_objects.Length());
  // The references are taken once both objects exist, so growth of m_objects cannot leave them
  // dangling.
  const ZuConnectedObject& key5 = p->m_objects[0];
  const ZuConnectedObject& key2 = p->m_objects[1];
  for (ZuUInt32 r = 0; r < 2; ++r)
    for (ZuUInt32 k = 0; k < 6; ++k) {
      EXPECT_EQ(k == r ? 1.f : 0.f, Next(key2, r, k)) << "key 2 on 0-1: " << r << "," << k;
      // Key 2 uses up outputs 0 and 1, so input row r of key 5 lands on output r + 2; outputs 4
      // and 5 stay at zero for both objects.
      EXPECT_EQ(k == r + 2 ? 1.f : 0.f, Next(key5, r, k)) << "key 5 on 2-3: " << r << "," << k;
    }

  // Without scratch memory for the key map the matrices stay as they were.
  ZU::TempAlloc::Term();
  // GetVolumes is called directly, because Frame would begin a tick on the scratch allocator that
  // was just shut down.
  m_voice.GetVolumes(&m_ctx, 1.f, false, nullptr);
  EXPECT_EQ(1.f, Next(key2, 0, 0));
  EXPECT_EQ(1.f, Next(key5, 1, 3));
  // The checks above are EXPECTs, so this line is reached even when one of them fails.
  RestoreScratch();
}

TEST_F(MixableVolumes, ListenerRelativeMixWithoutScratchMemorySkipsTheConnection) {
  m_ctx.m_BasePosParams.bHasListenerRelativeRouting = true;
  m_ctx.m_posParams.settings.m_eSpatializationMode = ZU_SpatializationMode_PositionOnly;
  ZuRayVolumeData* pRay = m_ctx.m_arVolumeData.AddLast();
  ASSERT_NE(nullptr, pRay);
  // The ray must name the connection's listener, here the voice's own object, or the connection
  // would have no ray to work with and the missing scratch memory would not matter.
  pRay->m_uListenerID = m_voice.m_gameObjectID;
  pRay->fDryMixGain = 1.f;
  m_voice.m_fBehavioralVolume = 1.f;
  ZuMixConnection* p = Connect(m_bus, kStereo);
  ZU::TempAlloc::Term();
  m_voice.UpdateConnections(true);
  m_voice.GetVolumes(&m_ctx, 1.f, false, nullptr);
  EXPECT_EQ(nullptr, p->m_objects[0].mxDirect.pMemory) << "nothing computed, nothing broken";
  RestoreScratch();
}

TEST_F(MixableVolumes, ASteady2DFrameMakesNoHeapAllocation) {
  m_voice.m_fBehavioralVolume = 0.5f;
  m_ctx.m_bAuxRoutable = true;
  ZuAuxSendValueEx* pSend = m_ctx.m_standInSends.AddLast();
  ASSERT_NE(nullptr, pSend);
  *pSend = ZuAuxSendValueEx{kAuxListener, 0, 0.5f, ConnectionType_GameDefSend, 0.f, 0.f};
  ZuVPL aux;
  aux.m_BusContext = ZU::CZuBusCtx(nullptr, kAuxListener);
  // An anonymous output brings in the ordering of objects by key as well, whose working memory
  // must come from the scratch allocator and not from the heap.
  aux.m_cfg = ZU::ChannelConfig::Anonymous(4);
  Connect(m_bus, kStereo);
  Connect(aux, kStereo, ConnectionType_GameDefSend);
  // Two frames get the first-time allocations, such as the matrices and the send array, out of the
  // way before the counter is reset.
  Frame();
  Frame();
  MemHooks::Reset();
  for (int i = 0; i < 4; ++i) Frame();
  EXPECT_EQ(0, MemHooks::AllocationCount());
}

// An unchanged 2D pan reuses the last matrix; a pan set between two buffers is heard in the next one,
// swept from the old matrix, and is then the one kept.
TEST_F(MixableVolumes, APanChangedBetweenBuffersMovesTheNextMatrixAndIsThenKept) {
  m_voice.m_fBehavioralVolume = 1.f;
  m_ctx.m_BasePosParams.ePannerType = ZU_BalanceFadeHeight;
  m_ctx.m_BasePosParams.m_fPAN_X_2D = 0.f;
  ZuMixConnection* p = Connect(m_bus, kMono);
  ASSERT_NE(nullptr, p);
  const ZuConnectedObject& obj = p->m_objects[0];
  // After two frames both ends of the ramp are at the centre and the context remembers a pan of 0,
  // which is what the next change is compared with.
  Frame();
  Frame();
  // Copied by value, since obj refers to live matrices that the next frame rewrites.
  const ZuReal32 fCentreL = Next(obj, 0, 0), fCentreR = Next(obj, 0, 1);
  EXPECT_NEAR(fCentreL, fCentreR, 1e-6) << "centred";
  EXPECT_GT(fCentreL, 0.f);

  // The pan now differs from the one remembered in m_Prev2DParams, so GetVolumes computes a new
  // target and keeps the old matrix as the start of the sweep.
  m_ctx.m_BasePosParams.m_fPAN_X_2D = 100.f;
  Frame();
  EXPECT_FLOAT_EQ(fCentreL, Prev(obj, 0, 0)) << "the sweep starts at the old pan";
  EXPECT_FLOAT_EQ(fCentreR, Prev(obj, 0, 1));
  EXPECT_NEAR(0.f, Next(obj, 0, 0), 1e-6) << "hard right";
  EXPECT_GT(Next(obj, 0, 1), fCentreR);
  EXPECT_FLOAT_EQ(100.f, m_ctx.m_Prev2DParams.m_fPAN_X_2D);

  const ZuReal32 fRightR = Next(obj, 0, 1);
  // Nothing changed since the last frame, so the target stays and the start catches up with it.
  Frame();
  EXPECT_NEAR(0.f, Next(obj, 0, 0), 1e-6) << "kept, not recomputed back";
  EXPECT_FLOAT_EQ(fRightR, Next(obj, 0, 1));
  EXPECT_FLOAT_EQ(fRightR, Prev(obj, 0, 1)) << "no sweep when nothing changed";
}

TEST_F(MixableVolumes, GetListenersCountsAndCopiesWhatFits) {
  // The voice has no game object in its context here, so the default listeners are the ones
  // GetListeners reports.
  CZuConnectedListeners* pDefault = CZuConnectedListeners::GetDefault();
  ASSERT_NE(nullptr, pDefault);
  ZuListenerSet set;
  ASSERT_NE(nullptr, set.Set(3));
  ASSERT_NE(nullptr, set.Set(9));
  pDefault->SetListeners(set);
  ZuUInt32 uSize = 0;
  // A null array asks for the count, which comes back in uSize whatever was passed in.
  EXPECT_TRUE(m_voice.GetListeners(nullptr, uSize));
  EXPECT_EQ(2u, uSize);
  ZuGameObjectID ids[2] = {0, 0};
  // With an array, uSize is the room in it on the way in and the number of IDs written on the way
  // out. Room for none of the two gives false and zero.
  uSize = 0;
  EXPECT_FALSE(m_voice.GetListeners(ids, uSize)) << "nothing fitted";
  EXPECT_EQ(0u, uSize);
  uSize = 2;
  EXPECT_TRUE(m_voice.GetListeners(ids, uSize));
  EXPECT_EQ(3u, ids[0]);
  EXPECT_EQ(9u, ids[1]);
  // The set holds memory of its own, which TearDown would otherwise count as leaked.
  set.Term();
}

}  // namespace

namespace {

TEST_F(MixableVolumes, GameObjectInformationComesFromTheContextsGameObject) {
  // Released into the memory manager like every game object.
  void* pMem = ZU::MemoryMgr::Malloc(ZuMemID_GameObject, sizeof(CZuRegisteredObj));
  ASSERT_NE(nullptr, pMem);
  CZuRegisteredObj* pGameObj = new (pMem) CZuRegisteredObj(11);
  CZuEmitter* pEmitter = pGameObj->CreateComponent<CZuEmitter>();
  ASSERT_NE(nullptr, pEmitter);
  ZuChannelEmitter positions[2] = {};
  positions[1].position.position = ZuVector64{1., 2., 3.};
  pEmitter->SetPosition(positions, 2, ZU::SoundEngine::MultiPositionType_MultiDirections);
  pEmitter->m_fScalingFactor = 2.5f;
  m_ctx.m_rtpcKey.pGameObj = pGameObj;  // not referenced: the test holds it
  ZuRayVolumeData* pRay = m_ctx.m_arVolumeData.AddLast();
  ASSERT_NE(nullptr, pRay);
  pRay->m_uListenerID = 4;

  EXPECT_EQ(11u, m_voice.GetGameObjectID());
  EXPECT_EQ(2u, m_voice.GetNumGameObjectPositions());
  ZuWorldTransform x{};
  EXPECT_EQ(ZU_Success, m_voice.GetGameObjectPosition(1, x));
  EXPECT_EQ(3., x.position.Z);
  // Two positions make 0 and 1 the valid indices; the count itself is refused.
  EXPECT_EQ(ZU_InvalidParameter, m_voice.GetGameObjectPosition(2, x));
  EXPECT_EQ(ZU::SoundEngine::MultiPositionType_MultiDirections, m_voice.GetGameObjectMultiPositionType());
  EXPECT_EQ(2.5f, m_voice.GetGameObjectScaling());
  // The pairs come from the context's volume data, so the one ray added above makes one pair.
  ASSERT_EQ(1u, m_voice.GetNumEmitterListenerPairs());
  ZuEmitterListenerPair pair;
  EXPECT_EQ(ZU_Success, m_voice.GetEmitterListenerPair(0, pair));
  EXPECT_EQ(4u, pair.m_uListenerID);
  EXPECT_EQ(ZU_InvalidParameter, m_voice.GetEmitterListenerPair(1, pair));
  ZuListenerInfo listener{};
  EXPECT_EQ(ZU_Fail, m_voice.GetListenerData(4, listener)) << "not a listener";
  EXPECT_EQ(ZU_Fail, m_voice.GetDistanceProbe(4, x));

  // Cleared before the object is released, so the context does not point at a dead object; it also
  // brings out the fallbacks of no positions and a neutral scaling of 1.
  m_ctx.m_rtpcKey.pGameObj = nullptr;
  EXPECT_EQ(7u, m_voice.GetGameObjectID()) << "without a game object, the instance's own";
  EXPECT_EQ(0u, m_voice.GetNumGameObjectPositions());
  EXPECT_EQ(1.f, m_voice.GetGameObjectScaling());
  pGameObj->Release();
}

}  // namespace

namespace {

TEST_F(MixableVolumes, AnObjectWithoutItsRaysListenerIsClearedOnAnObjectOutput) {
  // An object output has no channel count of its own, so each matrix is sized for the object's
  // input channels, here 2 x 2.
  m_bus.m_cfg = ZU::ChannelConfig::Make(0, ZU_ChannelConfigType_Objects, 0);
  m_ctx.m_BasePosParams.bHasListenerRelativeRouting = true;
  m_ctx.m_posParams.settings.m_eSpatializationMode = ZU_SpatializationMode_PositionOnly;
  ZuRayVolumeData* pRay = m_ctx.m_arVolumeData.AddLast();
  ASSERT_NE(nullptr, pRay);
  pRay->m_uListenerID = m_voice.m_gameObjectID;  // not a listener
  pRay->fDryMixGain = 1.f;
  m_voice.m_fBehavioralVolume = 1.f;
  ZuMixConnection* p = Connect(m_bus, kStereo);
  Frame();
  ZuConnectedObject& obj = p->m_objects[0];
  ASSERT_NE(nullptr, obj.mxDirect.pNext) << "made for the object's own channels";
  EXPECT_EQ(2u, obj.GetOutputConfig().uNumChannels);
  // Filling both matrices with 7 shows what the next frame writes: the target is cleared while the
  // start keeps the old level, so the object fades out. The loop goes beyond four cells because
  // the rows are padded.
  for (ZuUInt32 k = 0; k < 8; ++k) obj.mxDirect.pNext[k] = obj.mxDirect.pPrevious[k] = 7.f;
  Frame();
  for (ZuUInt32 k = 0; k < 8; ++k) {
    EXPECT_EQ(0.f, obj.mxDirect.pNext[k]) << k;
    EXPECT_EQ(7.f, obj.mxDirect.pPrevious[k]) << k;
  }
}

}  // namespace

namespace {

// Each allocation of a new channel count failing in turn: the object sits out that buffer and is
// mixed, without a ramp from silence, from the next.
TEST_F(MixableVolumes, AnObjectWhoseMatricesCannotBeResizedIsMixedFromTheNextBuffer) {
  m_voice.m_fBehavioralVolume = 1.f;
  ZuMixConnection* p = Connect(m_bus, kStereo);
  Frame();
  ZuConnectedObject& obj = p->m_objects[0];
  // Pass n lets allocation n of the frame fail. The loop ends with the first pass in which no
  // failure happened, because by then each allocation of a resize has had its turn.
  for (long n = 1;; ++n) {
    SCOPED_TRACE(n);
    // Switching between mono and stereo gives every pass a new channel count and so a real resize.
    // This works after a failure too, as the extra frame below brings the object to the count it
    // wanted.
    obj.m_desiredInputCfg = n % 2 ? kMono : kStereo;
    MemHooks::Reset();
    MemHooks::FailAt(n);
    Frame();
    const bool bFailed = MemHooks::FailureHappened();
    // Switched off before the extra frame, which has to succeed; the outcome was read just before.
    MemHooks::FailAt(0);
    if (bFailed) {
      // The old matrices have the wrong channel count for the new input, so the object is left
      // with none rather than with those.
      EXPECT_EQ(nullptr, obj.mxDirect.pMemory);
      Frame();
    }
    ASSERT_NE(nullptr, obj.mxDirect.pMemory);
    // The object's filter has to follow the same channel count as its matrices, or the two would
    // disagree on the input.
    EXPECT_EQ(obj.m_desiredInputCfg.uNumChannels, obj.m_BQF.GetChannelConfig().uNumChannels);
    const ZuReal32 fExpected = obj.m_desiredInputCfg.uNumChannels == 1 ? 0.7071068f : 1.f;
    EXPECT_NEAR(fExpected, Next(obj, 0, 0), 1e-6);
    EXPECT_EQ(Next(obj, 0, 0), Prev(obj, 0, 0));
    if (!bFailed) break;
  }
}

}  // namespace

namespace {

// Listener-relative routing into speakers: the rays of the connection's listener are panned, here by a
// listener that does not spatialise (every cell 1 / (sqrt(inputs) x outputs)).
TEST_F(MixableVolumes, AListenerRelativeConnectionIsPannedThroughItsListenersRays) {
  RegistryEnv env;
  ASSERT_NO_FATAL_FAILURE(StartPlainListener(env));
  m_ctx.m_BasePosParams.bHasListenerRelativeRouting = true;
  m_ctx.m_posParams.settings.m_eSpatializationMode = ZU_SpatializationMode_PositionOnly;
  ZuRayVolumeData* pRay = m_ctx.m_arVolumeData.AddLast();
  ASSERT_NE(nullptr, pRay);
  pRay->m_uListenerID = 7;
  pRay->fDryMixGain = 0.5f;
  pRay = m_ctx.m_arVolumeData.AddLast();
  ASSERT_NE(nullptr, pRay);
  pRay->m_uListenerID = 8;  // another listener's ray counts for neither gain nor matrix
  pRay->fDryMixGain = 0.9f;
  // The positioning's attenuation, held by the context as its set-up leaves it.
  CZuAttenuation* pAttenuation = CZuAttenuation::Create();
  ASSERT_NE(nullptr, pAttenuation);
  pAttenuation->m_key = 33;
  ASSERT_EQ(ZU_Success, env.index.SetIDToPtr(CZuIndexable::Attenuations, pAttenuation));
  // This reference stands for the context's own. Together with the one from Create it makes the
  // count of 2 checked below; the index adds none.
  pAttenuation->AddRef();
  m_ctx.m_posParams.settings.m_bEnableAttenuation = true;
  m_ctx.m_posParams.m_uAttenuationID = 33;
  m_ctx.m_posParams.m_pAttenuation = pAttenuation;
  m_voice.m_fBehavioralVolume = 1.f;
  ZuMixConnection* p = Connect(m_bus, kStereo);
  ASSERT_EQ(7u, p->m_ListenerID);
  Frame();
  EXPECT_EQ(pAttenuation, m_ctx.GetAttenuation());
  EXPECT_EQ(2, pAttenuation->GetRefCount());
  // The gain is taken from listener 7's ray alone; the 0.9 of listener 8 plays no part.
  EXPECT_FLOAT_EQ(0.5f, p->rayVolume.fNext);
  EXPECT_FLOAT_EQ(0.5f, p->rayVolume.fPrev) << "a first buffer does not ramp";
  const ZuConnectedObject& obj = p->m_objects[0];
  EXPECT_EQ(ZU_SpatializationMode_PositionOnly, obj.metadata.positioning.behavioral.spatMode);
  for (ZuUInt32 r = 0; r < 2; ++r)
    for (ZuUInt32 k = 0; k < 2; ++k) {
      // Two inputs and two outputs give 1 / (sqrt(2) x 2) = 0.3535534 in every cell. The ray's
      // gain of 0.5 is not part of the matrix, as it is kept in rayVolume.
      EXPECT_NEAR(0.3535534f, Next(obj, r, k), 1e-6) << r << "," << k;
      EXPECT_EQ(Next(obj, r, k), Prev(obj, r, k));
    }
  Frame();
  EXPECT_EQ(2, pAttenuation->GetRefCount()) << "no reference taken by the gains";
  // Done here and not left to TearDown, which runs after the local env has been stopped and
  // destroyed.
  while (ZuMixConnection* q = m_voice.m_connections.First()) {
    m_voice.m_connections.Remove(q);
    CZuMixConnections::Destroy(q);
  }
  // Gives back the context's reference and clears the pointer, while the release further down
  // gives back the test's own. Both happen while the index that knows the attenuation still runs.
  m_ctx.m_posParams.m_pAttenuation->Release();
  m_ctx.m_posParams.m_pAttenuation = nullptr;
  m_ctx.m_posParams.settings.m_bEnableAttenuation = false;
  pAttenuation->Release();
  env.Stop();
}

}  // namespace

namespace {

// The game hears of a connection's matrices once per frame, however many objects it carries, and
// after all of them are computed.
TEST_F(MixableVolumes, TheMatrixCallbackRunsOncePerConnectionOfSeveralObjects) {
  RegistryEnv env;
  ASSERT_NO_FATAL_FAILURE(StartPlainListener(env));
  ZuTest::WatchedBus watched(0x77u);
  ASSERT_EQ(ZU_Success, watched.Watch(ZU_NoMetering));
  m_voice.m_fBehavioralVolume = 1.f;
  ZuMixConnection* p = Connect(m_bus, kStereo);
  for (ZuAudioObjectID key : {1ull, 2ull}) {
    // pObj is used up before the next CreateObject, which may move the objects in the array.
    ZuConnectedObject* pObj = p->CreateObject(key, 0);
    ASSERT_NE(nullptr, pObj);
    pObj->m_desiredInputCfg = kStereo;
  }
  ASSERT_EQ(3u, p->m_objects.Length());
  // The callback carries the same bus ID as the watched bus; with another one the counter would
  // stay at zero.
  SpeakerVolumeMatrixCallback cb(0, 7, 0x77u);
  struct Case {
    const char* what;
    bool bRelative;
  } cases[] = {{"not listener-relative", false}, {"through the listener's rays", true}};
  // The two kinds of routing compute their matrices differently, so the single call is checked for
  // both.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_ctx.m_BasePosParams.bHasListenerRelativeRouting = c.bRelative;
    m_ctx.m_posParams.settings.m_eSpatializationMode =
        c.bRelative ? ZU_SpatializationMode_PositionOnly : ZU_SpatializationMode_None;
    m_ctx.m_arVolumeData.RemoveAll();
    if (c.bRelative) {
      ZuRayVolumeData* pRay = m_ctx.m_arVolumeData.AddLast();
      ASSERT_NE(nullptr, pRay);
      pRay->m_uListenerID = 7;
      pRay->fDryMixGain = 1.f;
    }
    // The steps of Frame are written out because Frame passes no callback to GetVolumes.
    ZU::TempAlloc::ReleaseBlocksForThread(ZU::TempAlloc::Type_AudioRender);
    ZU::TempAlloc::BeginTick(ZU::TempAlloc::Type_AudioRender);
    m_voice.UpdateConnections(true);
    watched.uVolumeCalls = 0;
    m_voice.GetVolumes(&m_ctx, 1.f, false, &cb);
    EXPECT_EQ(1u, watched.uVolumeCalls);
    for (const ZuConnectedObject& obj : p->m_objects) EXPECT_NE(nullptr, obj.mxDirect.pMemory) << "every object mixed";
    m_voice.m_bFirstBufferProcessed = true;
  }
  while (ZuMixConnection* q = m_voice.m_connections.First()) {
    m_voice.m_connections.Remove(q);
    CZuMixConnections::Destroy(q);
  }
  env.Stop();
}

TEST_F(MixableVolumes, ReleasingTheBufferLetsGoOfWhatTheFramesObjectsBorrowed) {
  ZuMixConnection* p = Connect(m_bus, kStereo);
  ZuConnectedObject* pOwned = p->CreateObject(3, 0);
  ASSERT_NE(nullptr, pOwned);
  ZuConnectedObject& borrowed = p->m_objects[0];
  // Memory from this allocator belongs to the frame and is recycled with it, so an object still
  // holding the array afterwards would point at reused memory.
  borrowed.metadata.arCustomMetadata.SetAllocator(&ZU::TempAlloc::MemAlloc::m_instanceAudioRenderCurrent);
  ASSERT_NE(nullptr, borrowed.metadata.arCustomMetadata.AddLast());
  borrowed.metadata.objectName.SetBorrowed("frame's name");
  // A copied name belongs to the object and must survive the release, unlike the borrowed one,
  // which points at text owned by someone else.
  ASSERT_EQ(ZU_Success, p->m_objects[1].metadata.objectName.SetCopy("own name"));
  ZuAudioBuffer buffer{};
  // This hands the buffer to the objects; ReleaseBuffer must clear those pointers, since the
  // buffer may be gone by the next frame.
  m_voice.SetMixableBuffer(&buffer);
  m_voice.ReleaseBuffer();
  EXPECT_EQ(0u, p->m_objects[0].metadata.arCustomMetadata.Length());
  EXPECT_EQ(nullptr, p->m_objects[0].metadata.objectName.Get());
  EXPECT_STREQ("own name", p->m_objects[1].metadata.objectName.Get());
  for (ZuUInt32 i = 0; i < 2; ++i) EXPECT_EQ(nullptr, p->m_objects[i].m_pMixableBuffer);
}

}  // namespace

namespace {

TEST_F(MixableVolumes, GatheringSendsRefreshesTheParametersItNeedsAndSendsOnlyWhenRoutable) {
  struct Case {
    const char* name;
    bool bValid, bNonAdditiveDirty, bFadeDirty, bRoutable;
    ZuUInt32 uNonAdditive, uMuted, uAll, uSends;
  };
  // Valid parameters get just the partial refresh whose flag is set. Invalid ones get a single
  // full refresh, which replaces the partial ones even if their flags are set. The last case shows
  // that the refresh does not depend on whether sends can be routed.
  const Case cases[] = {
      {"valid, nothing pending", true, false, false, true, 0, 0, 0, 1},
      {"valid, non-additive value pending", true, true, false, true, 1, 0, 0, 1},
      {"valid, fade changed", true, false, true, true, 0, 1, 0, 1},
      {"invalid, everything pending", false, true, true, true, 0, 0, 1, 1},
      {"not routable", true, true, false, false, 1, 0, 0, 0},
  };
  ZuAuxSendValueEx* pSend = m_ctx.m_standInSends.AddLast();
  ASSERT_NE(nullptr, pSend);
  *pSend = ZuAuxSendValueEx{kAuxListener, 0, 0.5f, ConnectionType_GameDefSend, 0.f, 0.f};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZuTestSeamCalls::Reset();
    // All the flags are set again for every case, because a refresh in the case before may have
    // changed them.
    m_ctx.m_bAreParametersValid = c.bValid;
    m_ctx.m_EffectiveParams.bNonAdditiveDirty = c.bNonAdditiveDirty;
    m_ctx.m_bFadeRatioDirty = c.bFadeDirty;
    m_ctx.m_bAuxRoutable = c.bRoutable;
    EXPECT_EQ(c.bRoutable, m_voice.ManageAuxSends());
    EXPECT_EQ(c.uNonAdditive, ZuTestSeamCalls::Count("CZuBehavioralCtx::RefreshNonAdditive"));
    EXPECT_EQ(c.uMuted, ZuTestSeamCalls::Count("CZuBehavioralCtx::CalculateMutedEffectiveVolume"));
    EXPECT_EQ(c.uAll, ZuTestSeamCalls::Count("CZuBehavioralCtx::RefreshParameters"));
    // The case that is not routable follows one that left a send in the array, so its length of 0
    // shows that the array is emptied even when nothing is gathered.
    EXPECT_EQ(c.uSends, m_voice.m_arSendValues.Length()) << "the last frame's sends never stay";
  }
}

}  // namespace
