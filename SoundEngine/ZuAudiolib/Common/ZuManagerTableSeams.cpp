/*
 * Supplies the table steps for the environments, bank and state managers, and records the steps by
 * name as they run. Make and Unmake handle the memory, while the remaining steps forward to the
 * manager object. The bank manager is reached through two pointers: a private one that owns the
 * object and the global one that the rest of the engine sees. A manager must be created before its
 * Init and terminated before its Destroy.
 */
#include "SoundEngine/ZuAudiolib/Common/ZuManagerTableSeams.h"

#include <new>

#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"
#include "ZU/SoundEngine/Common/ZuBankMgr.h"
#include "ZU/SoundEngine/Common/ZuCustomPlatform.h"
#include "ZU/SoundEngine/Common/ZuEngineLimits.h"
#include "ZU/SoundEngine/Common/ZuEnvironmentsMgr.h"
#include "ZU/SoundEngine/Common/ZuInitSettings.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuStateMgr.h"
#include "ZU/SoundEngine/Common/ZuThreadedBankMgr.h"

namespace {

// Made is the class really built and T the one the pointer is declared with, which lets a threaded
// bank manager sit behind a CZuBankMgr pointer.
template <class T, class Made = T>
ZURESULT Make(T*& io_p, const char* in_pszName) {
  // Recorded before the test, so the call shows up even when the manager already exists or the
  // allocation fails.
  ZuSeamCalls::Record(in_pszName);
  if (io_p) return ZU_Success;
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_SoundEngine, sizeof(Made));
  if (!p) return ZU_InsufficientMemory;
  io_p = ::new (p) Made();
  return ZU_Success;
}

template <class T>
void Unmake(T*& io_p, const char* in_pszName) {
  ZuSeamCalls::Record(in_pszName);
  if (!io_p) return;
  // The object may be of a class derived from T, so T needs a virtual destructor for the whole
  // object to be destroyed.
  io_p->~T();
  ZU::MemoryMgr::Free(ZuMemID_SoundEngine, io_p);
  io_p = nullptr;
}

}  // namespace

namespace ZuManagerSeams {

bool EnvironmentsExists() { return g_pEnvironmentMgr != nullptr; }
ZURESULT EnvironmentsCreate() { return Make(g_pEnvironmentMgr, "CZuEnvironmentsMgr::Create"); }
ZURESULT EnvironmentsInit() {
  ZuSeamCalls::Record("CZuEnvironmentsMgr::Init");
  return g_pEnvironmentMgr->Init();
}
void EnvironmentsTerm() {
  ZuSeamCalls::Record("CZuEnvironmentsMgr::Term");
  if (g_pEnvironmentMgr) g_pEnvironmentMgr->Term();
}
void EnvironmentsDestroy() { Unmake(g_pEnvironmentMgr, "CZuEnvironmentsMgr::Destroy"); }

// The bank manager clears g_pBankManager in its Term, so the entry keeps its own pointer to free.
static CZuBankMgr* s_pBankMgr = nullptr;

bool BankExists() { return s_pBankMgr != nullptr; }
ZURESULT BankCreate() {
  // The recorded value is 1 for the threaded manager and 0 for the plain one; Make then adds a
  // second record with the class name.
  ZuSeamCalls::Record("CZuBankMgr::Create", g_settings.bUseSoundBankMgrThread ? 1u : 0u);
  const ZURESULT eResult = g_settings.bUseSoundBankMgrThread
                               ? Make<CZuBankMgr, CZuThreadedBankMgr>(s_pBankMgr, "CZuThreadedBankMgr")
                               : Make(s_pBankMgr, "CZuBankMgr");
  // The global is published only on success, so a failed allocation leaves it unchanged.
  if (eResult == ZU_Success) g_pBankManager = s_pBankMgr;
  return eResult;
}
ZURESULT BankInit() {
  ZuSeamCalls::Record("CZuBankMgr::Init");
  // Set again because Term clears the global while the object lives on; an Init after a Term would
  // otherwise leave it null.
  g_pBankManager = s_pBankMgr;
  return s_pBankMgr->Init();
}
// Call it only while BankExists() is true. It is separate from BankTerm, so the thread can be
// stopped earlier in the shutdown.
void BankStopThread() {
  ZuSeamCalls::Record("CZuBankMgr::StopThread");
  s_pBankMgr->StopThread();
}
void BankTerm() {
  ZuSeamCalls::Record("CZuBankMgr::Term");
  s_pBankMgr->Term();
}
void BankDestroy() {
  // Cleared before the object is freed, so the global never points at released memory.
  if (g_pBankManager == s_pBankMgr) g_pBankManager = nullptr;
  Unmake(s_pBankMgr, "CZuBankMgr::Destroy");
}
void BankConnectToAudioMgr() {
  if (s_pBankMgr) s_pBankMgr->ConnectToAudioMgr();
}

bool StateExists() { return g_pStateMgr != nullptr; }
ZURESULT StateCreate() { return Make(g_pStateMgr, "CZuStateMgr::Create"); }
ZURESULT StateInit() {
  ZuSeamCalls::Record("CZuStateMgr::Init");
  return g_pStateMgr->Init();
}
void StateTerm() {
  ZuSeamCalls::Record("CZuStateMgr::Term");
  g_pStateMgr->Term();
}
void StateDestroy() { Unmake(g_pStateMgr, "CZuStateMgr::Destroy"); }

void ResetCommandPriorities() {
  // The record carries this function's name, which differs from that of the engine function called
  // below.
  ZuSeamCalls::Record("ZU::SoundEngine::ResetCommandPriorities");
  ZU::SoundEngine::ResetLimitPriorities();
}
void ForgetCustomPlatformName() {
  ZuSeamCalls::Record("ZU::SoundEngine::ForgetCustomPlatformName");
  ZU::SoundEngine::ForgetCustomPlatformName();
}
void FreeCustomPlatformName() {
  ZuSeamCalls::Record("ZU::SoundEngine::FreeCustomPlatformName");
  ZU::SoundEngine::TermCustomPlatformName();
}

}  // namespace ZuManagerSeams
