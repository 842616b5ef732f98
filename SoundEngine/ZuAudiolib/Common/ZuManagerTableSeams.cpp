#include "SoundEngine/ZuAudiolib/Common/ZuManagerTableSeams.h"

#include <new>

#include "SoundEngine/ZuAudiolib/Common/ZuBankMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"
#include "ZU/SoundEngine/Common/ZuInitSettings.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"

CZuStateMgr* g_pStateMgr = nullptr;
CZuEnvironmentsMgr* g_pEnvironmentMgr = nullptr;

namespace {

// The place of a manager whose class is not here: a block nobody reads.
const size_t kPlaceholderSize = 16;

template <class T>
ZURESULT CreatePlaceholder(T*& io_p, const char* in_pszName) {
  ZuSeamCalls::Record(in_pszName);
  if (io_p) return ZU_Success;
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_SoundEngine, kPlaceholderSize);
  if (!p) return ZU_InsufficientMemory;
  io_p = static_cast<T*>(p);
  return ZU_Success;
}

template <class T>
void DestroyPlaceholder(T*& io_p, const char* in_pszName) {
  ZuSeamCalls::Record(in_pszName);
  ZU::MemoryMgr::Free(ZuMemID_SoundEngine, static_cast<void*>(io_p));
  io_p = nullptr;
}

}  // namespace

namespace ZuManagerSeams {

bool EnvironmentsExists() { return g_pEnvironmentMgr != nullptr; }
ZURESULT EnvironmentsCreate() { return CreatePlaceholder(g_pEnvironmentMgr, "CZuEnvironmentsMgr::Create"); }
ZURESULT EnvironmentsInit() {
  ZuSeamCalls::Record("CZuEnvironmentsMgr::Init");
  return ZU_Success;
}
void EnvironmentsTerm() { ZuSeamCalls::Record("CZuEnvironmentsMgr::Term"); }
void EnvironmentsDestroy() { DestroyPlaceholder(g_pEnvironmentMgr, "CZuEnvironmentsMgr::Destroy"); }

bool BankExists() { return g_pBankManager != nullptr; }
ZURESULT BankCreate() {
  ZuSeamCalls::Record("CZuBankMgr::Create", g_settings.bUseSoundBankMgrThread ? 1u : 0u);
  if (g_pBankManager) return ZU_Success;
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_SoundEngine, sizeof(CZuBankMgr));
  if (!p) return ZU_InsufficientMemory;
  g_pBankManager = ::new (p) CZuBankMgr();
  return ZU_Success;
}
ZURESULT BankInit() {
  ZuSeamCalls::Record("CZuBankMgr::Init");
  return ZU_Success;
}
void BankStopThread() { ZuSeamCalls::Record("CZuBankMgr::StopThread"); }
void BankTerm() { ZuSeamCalls::Record("CZuBankMgr::Term"); }
void BankDestroy() {
  ZuSeamCalls::Record("CZuBankMgr::Destroy");
  if (!g_pBankManager) return;
  g_pBankManager->~CZuBankMgr();
  ZU::MemoryMgr::Free(ZuMemID_SoundEngine, g_pBankManager);
  g_pBankManager = nullptr;
}

bool StateExists() { return g_pStateMgr != nullptr; }
ZURESULT StateCreate() { return CreatePlaceholder(g_pStateMgr, "CZuStateMgr::Create"); }
ZURESULT StateInit() {
  ZuSeamCalls::Record("CZuStateMgr::Init");
  return ZU_Success;
}
void StateTerm() { ZuSeamCalls::Record("CZuStateMgr::Term"); }
void StateDestroy() { DestroyPlaceholder(g_pStateMgr, "CZuStateMgr::Destroy"); }

void ResetCommandPriorities() { ZuSeamCalls::Record("ZU::SoundEngine::ResetCommandPriorities"); }
void ForgetCustomPlatformName() { ZuSeamCalls::Record("ZU::SoundEngine::ForgetCustomPlatformName"); }
void FreeCustomPlatformName() { ZuSeamCalls::Record("ZU::SoundEngine::FreeCustomPlatformName"); }

}  // namespace ZuManagerSeams
