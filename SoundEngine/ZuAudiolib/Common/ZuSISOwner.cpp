#include "ZU/SoundEngine/Common/ZuSISOwner.h"

#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"

void CZuSISOwner::Unregister(CZuRegisteredObj* in_pGameObj) {
  ZuSeamCalls::Record("CZuSISOwner::Unregister", (ZuUInt64)(ZuUIntPtr)in_pGameObj);
  ++m_uNumUnregisterCalls;
  m_pLastUnregistered = in_pGameObj;
}

void CZuSISOwner::Term() { ZuSeamCalls::Record("CZuSISOwner::Term"); }
