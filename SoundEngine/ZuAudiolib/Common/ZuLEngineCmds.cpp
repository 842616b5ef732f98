#include "SoundEngine/ZuAudiolib/Common/ZuLEngineCmds.h"

#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"

ZuUInt32 CZuLEngineCmds::m_ulPlayEventID = 0;
bool CZuLEngineCmds::m_bProcessPlayCmdsNeeded = false;

void CZuLEngineCmds::ProcessAllCommands() { ZuSeamCalls::Record("CZuLEngineCmds::ProcessAllCommands"); }

void CZuLEngineCmds::ProcessPlayCommands() {
  ZuSeamCalls::Record("CZuLEngineCmds::ProcessPlayCommands");
  m_bProcessPlayCmdsNeeded = false;
}
