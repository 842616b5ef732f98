#include "SoundEngine/ZuAudiolib/Common/ZuModulatorMgr.h"

#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"

CZuModulatorMgr* g_pModulatorMgr = nullptr;

void CZuModulatorMgr::ProcessModulators() { ZuSeamCalls::Record("CZuModulatorMgr::ProcessModulators"); }
