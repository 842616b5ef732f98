// The bank manager over real parts: the counting memory manager, the job manager, a stream manager
// with the POSIX hook over a temporary banks folder, the object index, the audio manager without an
// audio thread (frames on the caller) and either bank manager. A test item reader (type 2) indexes
// one object per item and fails on an item whose first body byte is 0xEE.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuLEngineCmds.h"
#include "SoundEngine/ZuAudiolib/Common/ZuModulatorMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuOutputMgr.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuPipelineBufferBase.h"
#include "SoundEngine/ZuAudiolib/Common/ZuPathManager.h"
#include "ZU/SoundEngine/Common/ZuRegistryMgr.h"
#include "support/ZuTestSeamCalls.h"
#include "SoundEngine/ZuAudiolib/Common/ZuTransitionManager.h"
#include "StreamManager/ZuStmTestFixture.h"
#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuAudioMgr.h"
#include "ZU/SoundEngine/Common/ZuBanks.h"
#include "ZU/SoundEngine/Common/ZuClock.h"
#include "ZU/SoundEngine/Common/ZuGlobalCallbacks.h"
#include "ZU/SoundEngine/Common/ZuInitSettings.h"
#include "ZU/SoundEngine/Common/ZuOfflineRendering.h"
#include "ZU/SoundEngine/Common/ZuThreadedBankMgr.h"
#include "support/ZuTestBankWriter.h"
#include "support/ZuTestClock.h"
#include "support/ZuTestJobWorkers.h"
#include "support/ZuTestMemHooks.h"
#include "support/ZuTestPosixFileHook.h"
#include "support/ZuTestScriptedOutput.h"

namespace ZuTest {

// An authored object as a bank item makes it: indexed by ID, released by the bank.
class TestNode : public CZuIndexableObj<CZuIndexable::AudioNode> {};

inline ZURESULT TestItemReader(ZuReadCursor& io_body, ZuHircItemContext& in_ctx) {
  if (!io_body.AtEnd() && io_body.U8() == 0xEE) return ZU_BankReadError;
  CZuIndexable* pObj = g_pIndex->GetPtrAndAddRef(CZuIndexable::AudioNode, in_ctx.id);
  if (!pObj) {
    TestNode* pNew = ZuNewIndexable<TestNode>();
    if (!pNew) return ZU_InsufficientMemory;
    pNew->m_key = in_ctx.id;
    const ZURESULT r = g_pIndex->SetIDToPtr(CZuIndexable::AudioNode, pNew);
    if (r != ZU_Success) {
      pNew->m_key = 0;
      pNew->Destroy();
      return r;
    }
    pObj = pNew;
  }
  const ZURESULT r = CZuBankMgr::AddLoadedItem(in_ctx.pSlot, pObj);
  if (r != ZU_Success) pObj->Release();
  return r;
}

// What bank callbacks reported, in order.
struct BankCallbacks {
  struct Call {
    ZuBankID id;
    const void* pInMemory;
    ZURESULT result;
    void* pCookie;
  };
  std::mutex lock;
  std::vector<Call> calls;
  std::atomic<int> count{0};

  static void Func(ZuBankID in_id, const void* in_p, ZURESULT in_r, void* in_pCookie) {
    BankCallbacks* pThis = s_pCurrent;
    {
      std::lock_guard<std::mutex> g(pThis->lock);
      pThis->calls.push_back({in_id, in_p, in_r, in_pCookie});
    }
    pThis->count++;
  }
  Call Last() {
    std::lock_guard<std::mutex> g(lock);
    return calls.empty() ? Call{0, nullptr, ZU_NotImplemented, nullptr} : calls.back();
  }
  static inline BankCallbacks* s_pCurrent = nullptr;
};

// A medium: a small RIFF-looking block of the given size.
inline std::vector<ZuUInt8> Medium(ZuUInt32 in_uSize, ZuUInt32 in_uSeed) { return PatternBytes(in_uSize, in_uSeed); }

// A bank of version 150 with these media and these item IDs (test items), in memory.
inline std::vector<ZuUInt8> MakeBank(ZuUInt32 in_bankID, const std::vector<MediaSpec>& in_media,
                                     const std::vector<ZuUInt32>& in_items = {}, ZuUInt32 in_uFailItem = 0) {
  BankWriter w;
  BankHeaderSpec h;
  h.uBankID = in_bankID;
  w.Header(h);
  if (!in_media.empty()) w.Media(in_media);
  if (!in_items.empty()) {
    std::vector<HircItemSpec> items;
    for (ZuUInt32 id : in_items)
      items.emplace_back(2, id, id == in_uFailItem ? std::vector<ZuUInt8>{0xEE} : std::vector<ZuUInt8>{0x01});
    w.Hierarchy(items);
  }
  return w.Bytes();
}

// A copy of bank bytes at a 16-byte aligned address, as a view needs.
class AlignedBank {
 public:
  explicit AlignedBank(const std::vector<ZuUInt8>& in_bytes, size_t in_uOffset = 0)
      : m_store(in_bytes.size() + 64 + in_uOffset) {
    ZuUIntPtr p = ((ZuUIntPtr)m_store.data() + 63) & ~(ZuUIntPtr)63;
    m_p = (ZuUInt8*)p + in_uOffset;
    // Copied through the store's own view of its length: gcc's armhf size analysis otherwise sees the
    // vector's length wrap past the 64 bytes of slack and refuses the copy as an overflow.
    const size_t uRoom = m_store.size() - 64 - in_uOffset;
    memcpy(m_p, in_bytes.data(), in_bytes.size() < uRoom ? in_bytes.size() : uRoom);
    m_uSize = (ZuUInt32)in_bytes.size();
  }
  const void* Data() const { return m_p; }
  ZuUInt32 Size() const { return m_uSize; }

 private:
  std::vector<ZuUInt8> m_store;
  ZuUInt8* m_p;
  ZuUInt32 m_uSize;
};

class BankMgrTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(GetThreaded()); }
  void TearDown() override { Stop(); }

  virtual bool GetThreaded() const { return false; }

  void Start(bool in_bThreaded) {
    ASSERT_EQ(ZU_Success, StartJobMgr(JobWorkers::CountFromEnvironment()));
    MemHooks::Reset();
    m_liveAtStart = LiveOutsideJobMgr();
    ZuTestSeamCalls::Reset();
    ScriptedOutput::Install();
    Clock::Install();
    memset(&g_settings, 0, sizeof(g_settings));
    memset(&g_PDSettings, 0, sizeof(g_PDSettings));
    g_settings.uCommandQueueSize = 16384;
    g_settings.uMaxHardwareTimeoutMs = 1000;
    g_settings.uBankReadBufferSize = 32768;
    g_settings.bUseSoundBankMgrThread = in_bThreaded;
    g_PDSettings.uNumRefillsInVoice = 4;
    g_PDSettings.threadLEngine = {0, 131072, 0, 0};
    g_PDSettings.threadBankManager = {0, 131072, 0, 0};
    ASSERT_EQ(ZU_Success, ZuAudioLibSettings::SetAudioBufferSettings(48000, 512));
    CZuLEngineCmds::m_ulPlayEventID = 0;
    OfflineRendering::Term();
    g_pTransitionManager = &m_transitions;
    g_pPathManager = &m_paths;
    g_pModulatorMgr = &m_modulators;
    g_pRegistryMgr = &m_registry;

    ZU::StreamMgr::SetUsingIOThread(false);
    ZuStreamMgrSettings stm;
    ZU::StreamMgr::GetDefaultSettings(stm);
    ASSERT_NE(nullptr, ZU::StreamMgr::Create(stm));
    m_hook.SetBanksPath(m_dir.Prefix().c_str());
    ASSERT_EQ(ZU_Success, m_hook.Init(DefaultDeviceSettings()));

    BankCallbacks::s_pCurrent = &m_callbacks;
    m_readers.Set(2, TestItemReader);
    g_pIndex = new CZuAudioLibIndex;
    ASSERT_TRUE(g_pIndex->Init());
    g_pAudioMgr = new CZuAudioMgr;
    ASSERT_EQ(ZU_Success, g_pAudioMgr->Init());
    ASSERT_EQ(ZU_Success, StartBankMgr(in_bThreaded));
  }

  ZURESULT StartBankMgr(bool in_bThreaded) {
    m_pBankMgr = in_bThreaded ? new CZuThreadedBankMgr : new CZuBankMgr;
    m_pBankMgr->SetItemReaders(&m_readers);
    g_pBankManager = m_pBankMgr;
    return m_pBankMgr->Init();
  }

  void StopBankMgr() {
    if (!m_pBankMgr) return;
    m_pBankMgr->StopThread();
    m_pBankMgr->Term();
    delete m_pBankMgr;
    m_pBankMgr = nullptr;
    g_pBankManager = nullptr;
  }

  void Stop() {
    if (m_pBankMgr) m_pBankMgr->StopThread();
    if (g_pAudioMgr) {
      g_pAudioMgr->Term();
      delete g_pAudioMgr;
      g_pAudioMgr = nullptr;
    }
    // A bank that re-initialised the output made the main device; its mix went back to the cache.
    CZuOutputMgr::TermIfRunning();
    ZuPipelineBufferBase::TermFreeListBuckets();
    StopBankMgr();
    ZU::SoundEngine::_TermGlobalExtensions();
    if (g_pIndex) {
      EXPECT_EQ(0u, IndexedObjects()) << "objects left in the index";
      g_pIndex->Term();
      delete g_pIndex;
      g_pIndex = nullptr;
    }
    EXPECT_EQ(ZU_Success, m_hook.Term());
    if (ZU::IZuStreamMgr::Get()) ZU::IZuStreamMgr::Get()->Destroy();
    // Devices keep spare stream records: counted once the device is gone.
    EXPECT_EQ(m_liveAtStart, LiveOutsideJobMgr()) << "blocks left behind";
    ZU::StreamMgr::ResetUsingIOThread();
    g_pTransitionManager = nullptr;
    g_pPathManager = nullptr;
    g_pModulatorMgr = nullptr;
    g_pRegistryMgr = nullptr;
    OfflineRendering::Term();
    Clock::Uninstall();
    ScriptedOutput::Uninstall();
    ZuTestSeamCalls::Reset();
    StopJobMgr();
  }

  // The job manager grows its pools as frames need them and frees them at its own end.
  static long LiveOutsideJobMgr() { return MemHooks::LiveCount() - MemHooks::LiveCount(ZuMemID_JobMgr); }

  static ZuUInt32 IndexedObjects() {
    CZuIndexBase& t = g_pIndex->Table(CZuIndexable::AudioNode);
    AutoIndexReadLock lock(t);
    return t.Length();
  }
  static bool Indexed(ZuUniqueID in_id) {
    CZuIndexable* p = g_pIndex->GetPtrAndAddRef(CZuIndexable::AudioNode, in_id);
    if (p) p->Release();
    return p != nullptr;
  }

  bool WriteBank(const std::string& in_name, const std::vector<ZuUInt8>& in_bytes) {
    return BankWriter::WriteFile(m_dir.Prefix() + in_name, in_bytes);
  }

  // Waits for the callbacks (the bank thread's), rendering frames meanwhile as a game would.
  bool WaitCallbacks(int in_n) {
    for (int i = 0; i < 4000; ++i) {
      if (m_callbacks.count.load() >= in_n) return true;
      g_pAudioMgr->RenderAudio(true, false);
      usleep(500);
    }
    return m_callbacks.count.load() >= in_n;
  }

  // The media reference a voice would take.
  static ZuMediaRef TakeMedia(ZuUniqueID in_id) {
    ZuMediaRef ref;
    g_pBankManager->GetMedia(in_id, SrcTypeMemory, ref);
    return ref;
  }

  TempDir m_dir;
  PosixFileHook m_hook;
  ZuHircItemReaderTable m_readers;
  BankCallbacks m_callbacks;
  CZuBankMgr* m_pBankMgr = nullptr;
  CZuTransitionManager m_transitions;
  CZuPathManager m_paths;
  CZuModulatorMgr m_modulators;
  CZuRegistryMgr m_registry;
  long m_liveAtStart = 0;
};

// Each case for both managers.
class BothBankMgrs : public BankMgrTest, public ::testing::WithParamInterface<bool> {
 protected:
  bool GetThreaded() const override { return GetParam(); }
};

}  // namespace ZuTest
