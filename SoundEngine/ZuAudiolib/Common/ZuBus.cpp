#include "SoundEngine/ZuAudiolib/Common/ZuBus.h"

#include "SoundEngine/ZuAudiolib/Common/ZuFxBase.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"

void CZuBus::GetFXDataID(ZuUInt32 in_uSlot, ZuUInt32 in_uDataIndex, ZuUInt32& out_dataID,
                         ZuGameObjectID in_gameObj) const {
  (void)in_gameObj;
  ZuSeamCalls::Record("CZuBus::GetFXDataID", in_uDataIndex);
  out_dataID = 0xFFFFFFFFu;
  CZuFxBase* pFx = m_effects.GetFX(in_uSlot);
  if (!pFx) return;
  out_dataID = pFx->GetMediaID(in_uDataIndex);
  pFx->Release();
}
