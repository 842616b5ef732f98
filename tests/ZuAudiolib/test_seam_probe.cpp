// The seam probe on a rendering engine with a playing voice: unset, the stand-ins that the frame
// and the voice call each buffer report to nothing; the record the tests install takes no lock on
// the rendering thread, so that a render takes the same mutexes with it as without it.
#include <algorithm>
#include <atomic>
#include <climits>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuURenderer.h"
#include "ZU/SoundEngine/Common/ZuSound.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineEvents.h"
#include "ZuEventTestFixture.h"
#include "support/ZuTestMediaWriter.h"
#include "support/ZuTestMutexLocks.h"
#include "support/ZuTestSeamCalls.h"

namespace {

// Mutexes taken by a thread while it counts.
thread_local bool t_bCountLocks = false;
std::atomic<long> g_nLocks{0};
void CountLock(pthread_mutex_t*) {
  if (t_bCountLocks) g_nLocks.fetch_add(1, std::memory_order_relaxed);
}
const bool g_bObserving = (ZuTest::SetMutexLockObserver(CountLock), true);

class SeamProbe : public EventTest {
 protected:
  void SetUp() override {
    EventTest::SetUp();
    ASSERT_EQ(ZU_Success, CZuEffectsMgr::Init(nullptr));
  }
  void TearDown() override {
    ZuTestSeamCalls::Reset();
    CZuEffectsMgr::Term();
    EventTest::TearDown();
  }

  // Event 10 on object 5 plays 4 s of mono PCM from memory, routed by the object's listener.
  CZuPBI* PlayLongVoice() {
    ZuTest::Media::PcmSpec spec;
    spec.nChannels = 1;
    spec.uFrames = 4 * 48000;
    m_media = ZuTest::Media::PcmFile(spec);
    CZuSound* p = CZuSound::Create(1);
    EXPECT_NE(nullptr, p);
    if (!p) return nullptr;
    ZuMediaInformation info;
    info.sourceID = 77;
    info.uInMemoryMediaSize = (ZuUInt32)m_media.size();
    info.Type = SrcTypeMemory;
    p->m_Source.SetSource(CZuEffectsMgr::kPCMCodecKey, m_media.data(), info);
    p->m_Source.m_sSrcTypeInfo.bExternallySupplied = 1;
    p->SetListenerRelativeRouting(true);
    EXPECT_EQ(ZU_Success, g_pIndex->SetIDToPtr(CZuIndexable::AudioNode, p));
    m_kept.push_back(p);
    Action(ZuActionType_Play, 2, 1);
    Event(10, {2});
    for (ZuGameObjectID id : {5, 9}) EXPECT_EQ(ZU_Success, ZU::SoundEngine::RegisterGameObj(id));
    const ZuGameObjectID listener = 9;
    EXPECT_EQ(ZU_Success, ZU::SoundEngine::SetDefaultListeners(&listener, 1));
    EXPECT_NE(0u, ZU::SoundEngine::PostEvent(10, 5));
    m_engine.Step(2);
    CZuPBI* pVoice = CZuURenderer::GetVoices().First();
    return pVoice && pVoice->m_State == CtxStatePlay ? pVoice : nullptr;
  }
  long LocksOver(ZuUInt32 in_uBuffers) {
    g_nLocks.store(0);
    t_bCountLocks = true;
    m_engine.Step(in_uBuffers);
    t_bCountLocks = false;
    return g_nLocks.load();
  }

  std::vector<uint8_t> m_media;
};

TEST_F(SeamProbe, UnsetNothingIsReportedAndTheRecordAddsNoLock) {
  CZuPBI* pVoice = PlayLongVoice();
  ASSERT_NE(nullptr, pVoice);

  ZuTestSeamCalls::Reset();
  m_engine.Step(4);
  // Per buffer: the frame's path and modulator managers, and the voice's rays.
  for (const char* psz :
       {"CZuPathManager::ProcessPathsList", "CZuModulatorMgr::ProcessModulators", "CZuListener::ComputeVolumeRays"})
    EXPECT_EQ(4u, ZuTestSeamCalls::Count(psz)) << psz;

  ZuSeamCalls::SetProbe(nullptr);
  const ZuUInt32 uTotal = ZuTestSeamCalls::Total();
  m_engine.Step(64);
  EXPECT_EQ(uTotal, ZuTestSeamCalls::Total()) << "no probe, no record";
  g_nLocks.store(0);
  t_bCountLocks = true;
  for (ZuUInt32 i = 0; i < 16; ++i) ZuSeamCalls::Record("CZuTest::Call", i);
  t_bCountLocks = false;
  EXPECT_EQ(0, g_nLocks.load()) << "a call with no probe takes no lock";
  EXPECT_EQ(uTotal, ZuTestSeamCalls::Total());

  // The same buffers with the record and without it, in turn; the least of each kind leaves out a
  // lock the engine takes now and then (a refill of its memory, say).
  long nWith = LONG_MAX, nWithout = LONG_MAX;
  for (int round = 0; round < 8; ++round) {
    ZuSeamCalls::SetProbe(ZuTestSeamCalls::Record);
    nWith = std::min(nWith, LocksOver(2));
    ZuSeamCalls::SetProbe(nullptr);
    nWithout = std::min(nWithout, LocksOver(2));
  }
  EXPECT_GE(ZuTestSeamCalls::Total(), uTotal + 8 * 2 * 3) << "the rounds with the record recorded";
  EXPECT_EQ(nWithout, nWith);
  EXPECT_GT(nWithout, 0) << "the count sees the engine's own locks";
  EXPECT_EQ(pVoice, CZuURenderer::GetVoices().First());
  EXPECT_EQ((ZuUInt32)CtxStatePlay, (ZuUInt32)pVoice->m_State) << "the voice played throughout";
}

}  // namespace
