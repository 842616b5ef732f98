// The aux sends of one playing instance, gathered from its parameters and its game object's
// connected listeners. The behavioural context passes the values it holds.
#pragma once

#include "ZU/SoundEngine/Common/ZuConnectedListeners.h"

class CZuRegisteredObj;

struct ZuAuxSendParams {
  bool bGameDefinedAuxEnabled;
  bool bListenerRelativeRouting;
  ZuReal32 fGameAuxSendVolume;  // dB
  ZuReal32 fGameAuxSendLPF;
  ZuReal32 fGameAuxSendHPF;
  ZuAuxBusID aAuxSend[4];
  ZuReal32 fUserAuxSendVolume[4];  // dB
  ZuReal32 fUserAuxSendLPF[4];
  ZuReal32 fUserAuxSendHPF[4];
};

// Sends gain at most this, whatever their volume.
constexpr ZuReal32 kZuMaxAuxSendGain = 4.0f;

// Appends the game-defined sends, then the user-defined ones. A send that cannot be appended is
// skipped; without connected listeners at all (no memory for the default ones) there are no
// game-defined sends.
void ZuGetAuxSendsValues(const CZuRegisteredObj* in_pGameObj, const ZuAuxSendParams& in_params,
                         ZuAuxSendsArray& out_sends);
// Whether the instance can send to an aux bus at all; spatial-audio sends come with spatial audio.
bool ZuIsAuxRoutable(const ZuAuxSendParams& in_params);
