// Bus volume and metering callbacks and device metering registrations: unknown buses, replacing,
// the entry kept without callback, removal, what the bus instances are told, memory failures, and
// the engine calls before initialisation.
#include <gtest/gtest.h>

#include "SoundEngine/ZuAudiolib/Common/ZuLEngine.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPL.h"
#include "ZU/SoundEngine/Common/ZuBusCallbackMgr.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineOutputs.h"
#include "support/ZuTestMemHooks.h"
#include "support/ZuTestWatchedBus.h"

namespace {

using ZuTest::MemHooks;

// Drives a callback manager with one bus and one instance of it, and checks both what the manager
// answers and which flags reach the instance. SetUp puts m_vpl, whose context points at the bus,
// into the lower engine's static list, so a registration through Mgr() shows as a changed flag on
// it. The tests then make the Do calls themselves, in place of a running engine. The callbacks
// record into g_calls, which SetUp clears, so counts start at zero in each test.
const ZuUniqueID kBus = 0x300;

// Separate counters tell which of two volume callbacks ran. MeteringA shares a with VolumeA, so a
// count in a alone does not tell those two apart.
struct Calls {
  int a = 0;
  int b = 0;
  void* pLastCookie = nullptr;
};
Calls g_calls;

void VolumeA(ZuSpeakerVolumeMatrixCallbackInfo* in_p) {
  ++g_calls.a;
  g_calls.pLastCookie = in_p->pCookie;
}
void VolumeB(ZuSpeakerVolumeMatrixCallbackInfo* in_p) {
  ++g_calls.b;
  g_calls.pLastCookie = in_p->pCookie;
}
void MeteringA(ZuBusMeteringCallbackInfo* in_p) {
  ++g_calls.a;
  g_calls.pLastCookie = in_p->pCookie;
}

class BusCallbacks : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
    MemHooks::Reset();
    // The baseline is taken before the bus and the list entry exist, so memory of theirs that
    // outlives TearDown shows up as a difference.
    m_live = MemHooks::LiveCount();
    g_calls = Calls();
    m_pWatched.reset(new ZuTest::WatchedBus(kBus));
    ASSERT_NE(nullptr, m_pWatched->pBus);
    // One instance of the bus in the lower engine, to see the flags it is given.
    m_vpl.m_BusContext = ZU::CZuBusCtx(m_pWatched->pBus, 1);
    ASSERT_NE(nullptr, CZuLEngine::m_arrayVPLs.AddLast(&m_vpl));
  }
  // The static list lets go of m_vpl first, since it holds a pointer into this fixture. The
  // context is cleared before its bus is destroyed, and the live count is compared while the
  // memory manager still runs.
  void TearDown() override {
    CZuLEngine::m_arrayVPLs.Term();
    m_vpl.m_BusContext = ZU::CZuBusCtx();
    m_pWatched.reset();
    EXPECT_EQ(m_live, MemHooks::LiveCount());
    MemHooks::TermMemoryMgr();
  }
  CZuBusCallbackMgr& Mgr() { return m_pWatched->callbacks; }

  // Held by pointer so that TearDown can destroy it before counting; a plain member would live
  // until after the comparison.
  std::unique_ptr<ZuTest::WatchedBus> m_pWatched;
  ZuVPL m_vpl;
  long m_live = 0;
};

TEST_F(BusCallbacks, AVolumeCallbackForAnUnknownBusChangesNothing) {
  EXPECT_EQ(ZU_IDNotFound, Mgr().SetVolumeCallback(kBus + 1, &VolumeA, nullptr));
  EXPECT_EQ(ZU_IDNotFound, Mgr().SetMeteringCallback(kBus + 1, &MeteringA, ZU_EnableBusMeter_Peak, nullptr));
  EXPECT_FALSE(Mgr().IsVolumeCallbackEnabled(kBus + 1));
  EXPECT_EQ(ZU_NoMetering, Mgr().IsMeteringCallbackEnabled(kBus + 1));
  ZuSpeakerVolumeMatrixCallbackInfo info{};
  EXPECT_FALSE(Mgr().DoVolumeCallback(kBus + 1, info));
  EXPECT_EQ(0, g_calls.a);
}

TEST_F(BusCallbacks, RegisteringTwiceKeepsTheNewerCallbackAndCookie) {
  int cookieA = 0, cookieB = 0;
  ASSERT_EQ(ZU_Success, Mgr().SetVolumeCallback(kBus, &VolumeA, &cookieA));
  EXPECT_TRUE(m_vpl.m_bVolumeCallbackEnabled);
  ASSERT_EQ(ZU_Success, Mgr().SetVolumeCallback(kBus, &VolumeB, &cookieB));
  ZuSpeakerVolumeMatrixCallbackInfo info{};
  EXPECT_TRUE(Mgr().DoVolumeCallback(kBus, info));
  EXPECT_EQ(0, g_calls.a);
  EXPECT_EQ(1, g_calls.b);
  EXPECT_EQ(&cookieB, g_calls.pLastCookie);
  // The info passed in started zeroed, so the manager itself has written the registered cookie
  // into it.
  EXPECT_EQ(&cookieB, info.pCookie);
  // Removing takes the one entry away and turns the instances' flag off.
  ASSERT_EQ(ZU_Success, Mgr().SetVolumeCallback(kBus, nullptr, nullptr));
  EXPECT_FALSE(Mgr().IsVolumeCallbackEnabled(kBus));
  EXPECT_FALSE(m_vpl.m_bVolumeCallbackEnabled);
  EXPECT_FALSE(Mgr().DoVolumeCallback(kBus, info));
  EXPECT_EQ(1, g_calls.b);
}

TEST_F(BusCallbacks, MeteringWithoutCallbackKeepsAnEntryThatCallsNothing) {
  ZU::ZuMetering metering{};
  const ZuChannelConfig stereo = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO);
  EXPECT_FALSE(Mgr().DoMeteringCallback(kBus, 1, &metering, stereo)) << "no entry";

  // Two flags together, so the comparisons below show that the whole mask is kept and passed on.
  const auto flags = (ZuMeteringFlags)(ZU_EnableBusMeter_Peak | ZU_EnableBusMeter_RMS);
  int cookie = 0;
  ASSERT_EQ(ZU_Success, Mgr().SetMeteringCallback(kBus, &MeteringA, flags, &cookie));
  EXPECT_EQ(flags, Mgr().IsMeteringCallbackEnabled(kBus));
  EXPECT_EQ(flags, m_vpl.m_eMeteringCallbackFlags);
  EXPECT_TRUE(Mgr().DoMeteringCallback(kBus, 1, &metering, stereo));
  EXPECT_EQ(1, g_calls.a);
  EXPECT_EQ(&cookie, g_calls.pLastCookie);

  // Null with flags 0: the entry stays without callback, metering is off, nothing is called even by
  // a frame that still has the old flags.
  ASSERT_EQ(ZU_Success, Mgr().SetMeteringCallback(kBus, nullptr, ZU_NoMetering, &cookie));
  EXPECT_EQ(ZU_NoMetering, Mgr().IsMeteringCallbackEnabled(kBus));
  EXPECT_EQ(ZU_NoMetering, m_vpl.m_eMeteringCallbackFlags);
  EXPECT_FALSE(Mgr().DoMeteringCallback(kBus, 1, &metering, stereo));
  EXPECT_EQ(1, g_calls.a);

  // Null with flags removes the entry; registering again works.
  ASSERT_EQ(ZU_Success, Mgr().SetMeteringCallback(kBus, nullptr, flags, nullptr));
  EXPECT_FALSE(Mgr().DoMeteringCallback(kBus, 1, &metering, stereo));
  // A flag not used earlier in this test, so a value left on the instance cannot satisfy the
  // check.
  ASSERT_EQ(ZU_Success, Mgr().SetMeteringCallback(kBus, &MeteringA, ZU_EnableBusMeter_TruePeak, nullptr));
  EXPECT_EQ(ZU_EnableBusMeter_TruePeak, m_vpl.m_eMeteringCallbackFlags);
}

TEST_F(BusCallbacks, ARegistrationThatCannotBeStoredFailsAndKeepsNothing) {
  // Each round fails the n-th allocation. If the two registrations allocated twice in all, rounds
  // 1 and 2 would fail and round 3, with no failure, would check plain success and end the loop.
  for (long n = 1;; ++n) {
    SCOPED_TRACE(n);
    MemHooks::FailAt(n);
    const ZURESULT eVolume = Mgr().SetVolumeCallback(kBus, &VolumeA, nullptr);
    const ZURESULT eMetering = Mgr().SetMeteringCallback(kBus, &MeteringA, ZU_EnableBusMeter_Peak, nullptr);
    const bool bFailed = MemHooks::FailureHappened();
    // Ends the injected failure before the checks and the cleanup.
    MemHooks::Reset();
    // Each result is compared with its own flag, because one registration can succeed while the
    // other fails in the same round.
    EXPECT_EQ(eVolume == ZU_Success, Mgr().IsVolumeCallbackEnabled(kBus));
    EXPECT_EQ(eVolume == ZU_Success, m_vpl.m_bVolumeCallbackEnabled);
    EXPECT_EQ(eMetering == ZU_Success ? ZU_EnableBusMeter_Peak : ZU_NoMetering, m_vpl.m_eMeteringCallbackFlags);
    EXPECT_TRUE(eVolume == ZU_Success || eVolume == ZU_InsufficientMemory) << eVolume;
    EXPECT_TRUE(eMetering == ZU_Success || eMetering == ZU_InsufficientMemory) << eMetering;
    Mgr().Term();
    // A failed registration is expected to leave the instance's flags off, so both are switched
    // off directly before the next round.
    CZuLEngine::EnableVolumeCallback(kBus, false);
    CZuLEngine::EnableMeteringCallback(kBus, ZU_NoMetering);
    if (!bFailed) break;
  }
}

TEST_F(BusCallbacks, ACallbackMayUnregisterItself) {
  // A lambda passed as a plain function pointer cannot capture, so it reaches the manager through
  // a static, set again here because each test has its own manager.
  static CZuBusCallbackMgr* s_pMgr;
  s_pMgr = &Mgr();
  ASSERT_EQ(ZU_Success, Mgr().SetVolumeCallback(
                            kBus,
                            [](ZuSpeakerVolumeMatrixCallbackInfo*) {
                              ++g_calls.a;
                              s_pMgr->SetVolumeCallback(kBus, nullptr, nullptr);
                            },
                            nullptr));
  ZuSpeakerVolumeMatrixCallbackInfo info{};
  // True because the callback was called, although it removed its own entry meanwhile; the second
  // call finds no entry.
  EXPECT_TRUE(Mgr().DoVolumeCallback(kBus, info));
  EXPECT_FALSE(Mgr().DoVolumeCallback(kBus, info));
  EXPECT_EQ(1, g_calls.a);
  // The instances follow before the next frame's graph analysis.
  EXPECT_TRUE(m_vpl.m_bVolumeCallbackEnabled);
  // A removal made outside a callback clears the flag at once, as
  // RegisteringTwiceKeepsTheNewerCallbackAndCookie shows; one made inside waits for this call.
  Mgr().ApplyDeferredFlags();
  EXPECT_FALSE(m_vpl.m_bVolumeCallbackEnabled);
}

TEST_F(BusCallbacks, DeviceMeteringNeedsADeviceAndTheEngine) {
  EXPECT_EQ(ZU_DeviceNotFound, Mgr().SetDeviceMeteringCallback(
                                   12345, [](ZuOutputDeviceMeteringCallbackInfo*) {}, ZU_EnableBusMeter_Peak, nullptr));
  EXPECT_EQ(ZU_NoMetering, Mgr().IsDeviceMeteringCallbackEnabled(12345));
  ZuOutputDeviceMeteringCallbackInfo info{};
  EXPECT_FALSE(Mgr().DoDeviceMeteringCallback(12345, info));
  // The fixture starts only the memory manager, so the engine's own entry points answer
  // ZU_NotInitialized, where the manager called directly reports the missing device.
  EXPECT_EQ(ZU_NotInitialized, ZU::SoundEngine::RegisterOutputDeviceMeteringCallback(
                                   0, [](ZuOutputDeviceMeteringCallbackInfo*) {}, ZU_EnableBusMeter_Peak, nullptr));
  EXPECT_EQ(ZU_NotInitialized, ZU::SoundEngine::SetOutputDeviceEffect(0, 1, 2));
}

}  // namespace
