// The table entries of the bank, state and environments managers, with the engine-wide values the
// banks keep. Each makes the real manager (the bank manager threaded when the settings ask); every
// step also records itself.
#pragma once

#include "ZU/SoundEngine/Common/ZuResult.h"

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
// The bank manager was made before the audio manager: it takes its record handlers once that exists.
void BankConnectToAudioMgr();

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
