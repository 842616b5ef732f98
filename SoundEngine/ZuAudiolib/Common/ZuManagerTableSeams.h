// Seam: the table entries of the bank, state and environments managers, which are built elsewhere.
// Until they land here, each entry holds the manager's place (the bank entry makes the media-table
// stand-in, the other two an opaque block from the sound engine's category) and records its calls.
#pragma once

#include "ZU/SoundEngine/Common/ZuResult.h"

class CZuStateMgr;
class CZuEnvironmentsMgr;

extern CZuStateMgr* g_pStateMgr;
extern CZuEnvironmentsMgr* g_pEnvironmentMgr;

namespace ZuManagerSeams {

// Create: ZU_InsufficientMemory when the manager cannot be allocated (nothing kept); Destroy frees
// it and clears its pointer; Exists tells whether its pointer is set.
bool EnvironmentsExists();
ZURESULT EnvironmentsCreate();
ZURESULT EnvironmentsInit();
void EnvironmentsTerm();
void EnvironmentsDestroy();

// The threaded bank manager when g_settings.bUseSoundBankMgrThread.
bool BankExists();
ZURESULT BankCreate();
ZURESULT BankInit();
void BankStopThread();
void BankTerm();
void BankDestroy();

bool StateExists();
ZURESULT StateCreate();
ZURESULT StateInit();
void StateTerm();
void StateDestroy();

// Engine-wide values kept with the interface calls that use them: Init puts the three command
// priorities back to "none" and forgets the custom platform name; Term frees that name.
void ResetCommandPriorities();
void ForgetCustomPlatformName();
void FreeCustomPlatformName();

}  // namespace ZuManagerSeams
