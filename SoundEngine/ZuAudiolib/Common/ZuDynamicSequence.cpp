#include "SoundEngine/ZuAudiolib/Common/ZuDynamicSequence.h"

#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"

CZuDynamicSequence* CZuDynamicSequence::Create(ZuPlayingID in_playingID) {
  return ZuNewIndexable<CZuDynamicSequence>(in_playingID);
}

void CZuDynamicSequence::AllExec(ActionParamType in_eType, CZuRegisteredObj* in_pGameObj) {
  ZuSeamCalls::Record("CZuDynamicSequence::AllExec", (ZuUInt64)in_eType | ((ZuUInt64)(in_pGameObj != nullptr) << 8));
}
