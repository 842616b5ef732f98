/*
 * Creates, initialises, terminates and destroys the engine's managers through one table of
 * function pointers, so that callers handle them by index alone. For an index, Create has to come
 * before Init, because an Init step may use the pointer that Create sets. Whether an entry exists
 * is read from that pointer, or from a flag for the job manager and the renderer, and
 * TermAndDestroy goes by the answer. One armed failure at a time can take the place of a step.
 */
#include "SoundEngine/ZuAudiolib/Common/ZuManagerTable.h"

#include <stddef.h>
#include <string.h>

#include <new>

#include "SoundEngine/ZuAudiolib/Common/ZuManagerTableSeams.h"
#include "SoundEngine/ZuAudiolib/Common/ZuMidiDeviceMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuModulatorMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuPathManager.h"
#include "SoundEngine/ZuAudiolib/Common/ZuTransitionManager.h"
#include "SoundEngine/ZuAudiolib/Common/ZuURenderer.h"
#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuAudioMgr.h"
#include "ZU/SoundEngine/Common/ZuGameSyncMgr.h"
#include "ZU/SoundEngine/Common/ZuInitSettings.h"
#include "ZU/SoundEngine/Common/ZuJobMgr.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuPlayingMgr.h"
#include "ZU/SoundEngine/Common/ZuPositionRepository.h"
#include "ZU/SoundEngine/Common/ZuRegistryMgr.h"

namespace {

// Every manager object comes from the sound engine's category, constructed on zeroed memory.
template <class T>
ZURESULT CreateManager(T*& io_p) {
  // A manager that is already there is kept as it is and counts as success, so a repeated Create
  // neither leaks nor resets it.
  if (io_p) return ZU_Success;
  // Some hold members on their own cache lines.
  void* p = alignof(T) > alignof(max_align_t) ? ZU::MemoryMgr::Malign(ZuMemID_SoundEngine, sizeof(T), alignof(T))
                                              : ZU::MemoryMgr::Malloc(ZuMemID_SoundEngine, sizeof(T));
  if (!p) return ZU_InsufficientMemory;
  memset(p, 0, sizeof(T));
  io_p = ::new (p) T();
  return ZU_Success;
}

template <class T>
void DestroyManager(T*& io_p) {
  if (!io_p) return;
  T* p = io_p;
  // The global is cleared before the destructor runs, so code reached from the destructor sees
  // null and not a half-destroyed manager.
  io_p = nullptr;
  p->~T();
  ZU::MemoryMgr::Free(ZuMemID_SoundEngine, p);
}

// Fills the create or init slot of entries without such a step, so the table's callers need no
// null test.
ZURESULT NoStep() { return ZU_Success; }
void NoTerm() {}

// Only what Init initialised is terminated: a job manager the host brought up stays.
bool s_bJobMgrOwned = false;
// Set when initialisation starts, not when it succeeds, so a renderer that failed halfway still
// counts as existing and gets terminated.
bool s_bRendererInitialised = false;

// ---- object index
ZURESULT IndexInit() { return g_pIndex->Init() ? ZU_Success : ZU_InsufficientMemory; }

// ---- job manager
bool JobMgrExists() { return s_bJobMgrOwned; }
ZURESULT JobMgrInit() {
  // The ownership flag is left alone here: for a job manager the host started it stays false,
  // JobMgrExists() says no, and TermAndDestroy skips it.
  if (ZU::JobMgr::IsInitialized()) return ZU_Success;
  const ZURESULT eResult = ZU::JobMgr::Init(g_settings.settingsJobManager);
  // Partial success still leaves a running job manager that must be terminated later, so it is
  // owned and reported as plain success.
  if (eResult == ZU_Success || eResult == ZU_PartialSuccess) {
    s_bJobMgrOwned = true;
    return ZU_Success;
  }
  return eResult;
}
void JobMgrTerm() {
  ZU::JobMgr::Term();
  s_bJobMgrOwned = false;
}

// A manager held by one global pointer, with Init() and Term() of its own.
template <class T, T** PP>
struct Held {
  static bool Exists() { return *PP != nullptr; }
  static ZURESULT Create() { return CreateManager(*PP); }
  // Goes through the global without a test, so Create must have succeeded first.
  static ZURESULT Init() { return (*PP)->Init(); }
  static void Term() { (*PP)->Term(); }
  static void Destroy() { DestroyManager(*PP); }
  // A manager whose initialisation differs gives its own.
  static constexpr ZuManagerTable::Entry Entry(const char* in_pszName, ZURESULT (*in_pfnInit)() = Init) {
    // The members are static functions, so their addresses fit the table's plain function pointers
    // without an object.
    return ZuManagerTable::Entry{in_pszName, Exists, Create, in_pfnInit, Term, Destroy};
  }
};

// ---- paths
ZURESULT PathInit() { return g_pPathManager->Init(g_settings.uMaxNumPaths); }

// ---- MIDI devices: a singleton of its own
bool MidiExists() { return CZuMidiDeviceMgr::m_pMidiMgr != nullptr; }
ZURESULT MidiCreate() { return CZuMidiDeviceMgr::Create() ? ZU_Success : ZU_InsufficientMemory; }
void MidiDestroy() { CZuMidiDeviceMgr::Destroy(); }

// ---- renderer: static, initialised only
bool RendererExists() { return s_bRendererInitialised; }
ZURESULT RendererInit() {
  // Its termination also undoes a partial initialisation.
  s_bRendererInitialised = true;
  return CZuURenderer::Init();
}
void RendererTerm() {
  CZuURenderer::Term();
  s_bRendererInitialised = false;
}

using namespace ZuManagerSeams;

// A row's position is its only link to the Index enum, so both must change together. A row left
// out at the end would compile and leave null function pointers.
const ZuManagerTable::Entry s_aEntries[ZuManagerTable::Index_Num] = {
    Held<CZuAudioLibIndex, &g_pIndex>::Entry("CZuAudioLibIndex", IndexInit),
    {"ZU::JobMgr", JobMgrExists, NoStep, JobMgrInit, JobMgrTerm, NoTerm},
    Held<CZuGameSyncMgr, &g_pGameSyncMgr>::Entry("CZuGameSyncMgr"),
    {"CZuEnvironmentsMgr", EnvironmentsExists, EnvironmentsCreate, EnvironmentsInit, EnvironmentsTerm,
     EnvironmentsDestroy},
    {"CZuBankMgr", BankExists, BankCreate, BankInit, BankTerm, BankDestroy},
    Held<CZuPlayingMgr, &g_pPlayingMgr>::Entry("CZuPlayingMgr"),
    Held<CZuPositionRepository, &g_pPositionRepository>::Entry("CZuPositionRepository"),
    Held<CZuRegistryMgr, &g_pRegistryMgr>::Entry("CZuRegistryMgr"),
    Held<CZuModulatorMgr, &g_pModulatorMgr>::Entry("CZuModulatorMgr"),
    Held<CZuTransitionManager, &g_pTransitionManager>::Entry("CZuTransitionManager"),
    Held<CZuPathManager, &g_pPathManager>::Entry("CZuPathManager", PathInit),
    {"CZuStateMgr", StateExists, StateCreate, StateInit, StateTerm, StateDestroy},
    {"CZuMidiDeviceMgr", MidiExists, MidiCreate, NoStep, NoTerm, MidiDestroy},
    {"CZuURenderer", RendererExists, NoStep, RendererInit, RendererTerm, NoTerm},
    Held<CZuAudioMgr, &g_pAudioMgr>::Entry("CZuAudioMgr"),
};

struct Failure {
  ZuUInt32 uIndex;
  ZuManagerTable::Step eStep;
  ZURESULT eResult;
};
// Index_Num is one past the last entry, so this value matches no real index and nothing is armed.
Failure s_failure = {ZuManagerTable::Index_Num, ZuManagerTable::Step_Create, ZU_Success};

bool Armed(ZuUInt32 in_uIndex, ZuManagerTable::Step in_eStep) {
  return s_failure.uIndex == in_uIndex && s_failure.eStep == in_eStep;
}

}  // namespace

namespace ZuManagerTable {

// The index is not checked here or in the functions below; it must be less than Index_Num.
const Entry& Get(ZuUInt32 in_uIndex) { return s_aEntries[in_uIndex]; }

ZURESULT Create(ZuUInt32 in_uIndex) {
  // Tested before the entry is touched: an armed failure leaves the manager's pointer as it was,
  // just as a failed allocation would.
  if (Armed(in_uIndex, Step_Create)) return s_failure.eResult;
  return s_aEntries[in_uIndex].pfnCreate();
}

ZURESULT Init(ZuUInt32 in_uIndex) {
  // The manager made by Create still exists after this failure, so TermAndDestroy will terminate
  // and destroy it. The job manager and renderer set their flags inside the skipped step, so they
  // are passed over.
  if (Armed(in_uIndex, Step_Init)) return s_failure.eResult;
  return s_aEntries[in_uIndex].pfnInit();
}

bool Exists(ZuUInt32 in_uIndex) { return s_aEntries[in_uIndex].pfnExists(); }

void TermAndDestroy(ZuUInt32 in_uIndex) {
  const Entry& entry = s_aEntries[in_uIndex];
  // Existence says nothing about a successful Init, so an entry's Term can also run on a manager
  // whose Init failed or never ran.
  if (!entry.pfnExists()) return;
  entry.pfnTerm();
  entry.pfnDestroy();
}

// There is one slot: arming a second failure replaces the first, and the failure repeats on each
// call until it is cleared.
void FailAt(ZuUInt32 in_uIndex, Step in_eStep, ZURESULT in_eResult) {
  s_failure = Failure{in_uIndex, in_eStep, in_eResult};
}

void ClearFailure() { s_failure = Failure{Index_Num, Step_Create, ZU_Success}; }

}  // namespace ZuManagerTable
