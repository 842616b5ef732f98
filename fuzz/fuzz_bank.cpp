// A whole bank through the engine's banks interface: LoadBankMemoryCopy on the bank manager that
// runs commands on the caller, with no audio thread (frames run where a wait needs them), then
// ClearBanks. Sound items read their source records; every input must leave no block behind.
#include <stdint.h>
#include <stdlib.h>

#include "SoundEngine/ZuAudiolib/Common/ZuModulatorMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuPathManager.h"
#include "ZU/SoundEngine/Common/ZuRegistryMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuTransitionManager.h"
#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuAudioMgr.h"
#include "ZU/SoundEngine/Common/ZuBankMgr.h"
#include "ZU/SoundEngine/Common/ZuBanks.h"
#include "ZU/SoundEngine/Common/ZuCustomPlatform.h"
#include "ZU/SoundEngine/Common/ZuEnvironmentsMgr.h"
#include "ZU/SoundEngine/Common/ZuGameSyncMgr.h"
#include "ZU/SoundEngine/Common/ZuInitSettings.h"
#include "ZU/SoundEngine/Common/ZuOfflineRendering.h"
#include "ZU/SoundEngine/Common/ZuStateMgr.h"
#include "support/ZuTestClock.h"
#include "support/ZuTestJobWorkers.h"
#include "support/ZuTestMemHooks.h"
#include "support/ZuTestScriptedOutput.h"

namespace {

CZuStateMgr s_stateMgr;
CZuGameSyncMgr s_gameSyncMgr;
CZuEnvironmentsMgr s_envMgr;
CZuTransitionManager s_transitions;
CZuPathManager s_paths;
CZuModulatorMgr s_modulators;
CZuRegistryMgr s_registry;
ZuHircItemReaderTable s_readers;

ZURESULT ReadSound(ZuReadCursor& io_body, ZuHircItemContext&) {
  ZuBankSourceData source;
  return CZuBankParser::LoadSource(io_body, source);
}

CZuBankMgr* s_pBankMgr = nullptr;

void Teardown() {
  if (s_pBankMgr) {
    s_pBankMgr->Term();
    delete s_pBankMgr;
    s_pBankMgr = nullptr;
    g_pBankManager = nullptr;
  }
  if (g_pAudioMgr) {
    g_pAudioMgr->Term();
    delete g_pAudioMgr;
    g_pAudioMgr = nullptr;
  }
  if (g_pIndex) {
    g_pIndex->Term();
    delete g_pIndex;
    g_pIndex = nullptr;
  }
  ZuTest::StopJobMgr();
  s_gameSyncMgr.Term();
  s_stateMgr.Term();
  s_envMgr.Term();
  ZuTest::MemHooks::TermMemoryMgr();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (ZuTest::MemHooks::InitMemoryMgr() != ZU_Success) return 1;
  atexit(Teardown);
  if (ZuTest::StartJobMgr(0) != ZU_Success) return 1;
  ZuTest::ScriptedOutput::Install();
  ZuTest::Clock::Install();
  memset(&g_settings, 0, sizeof(g_settings));
  memset(&g_PDSettings, 0, sizeof(g_PDSettings));
  g_settings.uCommandQueueSize = 16384;
  g_settings.uMaxHardwareTimeoutMs = 1000;
  g_settings.uBankReadBufferSize = 32768;
  g_settings.bUseSoundBankMgrThread = false;
  g_PDSettings.uNumRefillsInVoice = 4;
  if (ZuAudioLibSettings::SetAudioBufferSettings(48000, 512) != ZU_Success) return 1;
  OfflineRendering::Term();
  g_pTransitionManager = &s_transitions;
  g_pPathManager = &s_paths;
  g_pModulatorMgr = &s_modulators;
  g_pRegistryMgr = &s_registry;
  g_pStateMgr = &s_stateMgr;
  g_pGameSyncMgr = &s_gameSyncMgr;
  g_pEnvironmentMgr = &s_envMgr;
  s_readers.Set(ZuBank::HIRCType_Sound, ReadSound);
  s_readers.Set(ZuBank::HIRCType_Track, ReadSound);
  g_pIndex = new CZuAudioLibIndex;
  if (!g_pIndex->Init()) return 1;
  g_pAudioMgr = new CZuAudioMgr;
  if (g_pAudioMgr->Init() != ZU_Success) return 1;
  s_pBankMgr = new CZuBankMgr;
  s_pBankMgr->SetItemReaders(&s_readers);
  g_pBankManager = s_pBankMgr;
  return s_pBankMgr->Init() == ZU_Success ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* in_pData, size_t in_uSize) {
  if (in_uSize > 0xFFFFFFFFu) return 0;
  ZuBankID bankID = 0;
  ZU::SoundEngine::LoadBankMemoryCopy(in_pData, (ZuUInt32)in_uSize, bankID);
  ZU::SoundEngine::ClearBanks();
  ZU::SoundEngine::TermCustomPlatformName();
  // The game syncs, state groups and environment curves a bank's settings made stay until their
  // managers end.
  s_gameSyncMgr.Term();
  s_stateMgr.Term();
  s_envMgr.Term();
  // Every bank is gone again (a lost block shows as a leak of this input).
  if (s_pBankMgr->NumSlots() != 0) __builtin_trap();
  return 0;
}
