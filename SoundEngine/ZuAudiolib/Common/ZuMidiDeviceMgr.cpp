/*
 * Makes and frees the one object behind m_pMidiMgr and records each call, even when Create finds
 * it already made or Destroy finds none.
 */
#include "SoundEngine/ZuAudiolib/Common/ZuMidiDeviceMgr.h"

#include <new>

#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"

CZuMidiDeviceMgr* CZuMidiDeviceMgr::m_pMidiMgr = nullptr;

CZuMidiDeviceMgr* CZuMidiDeviceMgr::Create() {
  ZuSeamCalls::Record("CZuMidiDeviceMgr::Create");
  if (m_pMidiMgr) return m_pMidiMgr;
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_SoundEngine, sizeof(CZuMidiDeviceMgr));
  if (p) m_pMidiMgr = ::new (p) CZuMidiDeviceMgr();
  return m_pMidiMgr;
}

void CZuMidiDeviceMgr::Destroy() {
  ZuSeamCalls::Record("CZuMidiDeviceMgr::Destroy");
  if (!m_pMidiMgr) return;
  m_pMidiMgr->~CZuMidiDeviceMgr();
  ZU::MemoryMgr::Free(ZuMemID_SoundEngine, m_pMidiMgr);
  m_pMidiMgr = nullptr;
}

void CZuMidiDeviceMgr::ExecuteAction(ActionParamType in_eType, ZuUniqueID in_targetID, ZuGameObjectID,
                                     ZuPlayingID in_playingID) {
  // The type takes the low 8 bits, the target the next 32 and the playing ID the rest: 2, 5 and 1
  // give 0x10000000502.
  ZuSeamCalls::Record("CZuMidiDeviceMgr::ExecuteAction",
                      (ZuUInt64)in_eType | ((ZuUInt64)in_targetID << 8) | ((ZuUInt64)in_playingID << 40));
}
