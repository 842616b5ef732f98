// The engine's managers in the order Init creates them, each with its creation, initialisation,
// termination and destruction. Initialisation walks the table; termination takes the managers down
// in its own order (see ZU::SoundEngine::Term). A test can make any entry fail at either step.
#pragma once

#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

namespace ZuManagerTable {

enum Index : ZuUInt32 {
  Index_ObjectIndex = 0,
  Index_JobMgr,
  Index_GameSyncMgr,
  Index_EnvironmentsMgr,
  Index_BankMgr,
  Index_PlayingMgr,
  Index_PositionRepository,
  Index_RegistryMgr,
  Index_ModulatorMgr,
  Index_TransitionMgr,
  Index_PathMgr,
  Index_StateMgr,
  Index_MidiDeviceMgr,
  Index_NumPreInit,  // PreInit creates the entries above; Init then these two
  Index_Renderer = Index_NumPreInit,
  Index_AudioMgr,
  Index_Num,
};

struct Entry {
  const char* pszName;
  bool (*pfnExists)();
  ZURESULT (*pfnCreate)();  // only when absent; ZU_InsufficientMemory when it cannot be allocated
  ZURESULT (*pfnInit)();
  void (*pfnTerm)();
  void (*pfnDestroy)();  // frees it and clears its pointer
};

const Entry& Get(ZuUInt32 in_uIndex);

// Each runs the entry's step, or gives the failure a test armed for it.
ZURESULT Create(ZuUInt32 in_uIndex);
ZURESULT Init(ZuUInt32 in_uIndex);
bool Exists(ZuUInt32 in_uIndex);
// Terminates and destroys the entry when it exists.
void TermAndDestroy(ZuUInt32 in_uIndex);

// ---- test controls
enum Step { Step_Create = 0, Step_Init = 1 };
// From now on the entry's step returns in_eResult instead of running (until ClearFailure).
void FailAt(ZuUInt32 in_uIndex, Step in_eStep, ZURESULT in_eResult);
void ClearFailure();

}  // namespace ZuManagerTable
