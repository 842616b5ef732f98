/*
 * Turns an instance's send settings into concrete sends with capped linear gains. Game-defined
 * sends come from the object's connected listeners, then user-defined ones are built from the four
 * slots. Those go to the object itself or, with listener-relative routing, to its user listener
 * set.
 */
#include "SoundEngine/ZuAudiolib/Common/ZuAuxSends.h"

#include "ZU/SoundEngine/Common/ZuDecibel.h"
#include "ZU/SoundEngine/Common/ZuEngineLimits.h"
#include "ZU/SoundEngine/Common/ZuRegisteredObj.h"

namespace {

ZuReal32 SendGain(ZuReal32 in_fdB) {
  const ZuReal32 g = ZuMath::dBToLin(in_fdB);
  // The cap applies after conversion: 20 dB is a linear 10 and comes out as 4.
  return g < kZuMaxAuxSendGain ? g : kZuMaxAuxSendGain;
}

}  // namespace

void ZuGetAuxSendsValues(const CZuRegisteredObj* in_pGameObj, const ZuAuxSendParams& in_params,
                         ZuAuxSendsArray& out_sends) {
  if (!in_pGameObj) return;
  const CZuConnectedListeners* pRouting = in_pGameObj->GetConnectedListeners();
  if (in_params.bGameDefinedAuxEnabled && pRouting)
    pRouting->GetAuxGains(out_sends, SendGain(in_params.fGameAuxSendVolume), in_params.fGameAuxSendLPF,
                          in_params.fGameAuxSendHPF);

  // Without listener-relative routing the object sends to itself alone.
  const ZuGameObjectID self = in_pGameObj->ID();
  const ZuGameObjectID* pListeners = &self;
  ZuUInt32 uNumListeners = 1;
  if (in_params.bListenerRelativeRouting) {
    if (!pRouting) return;
    const ZuListenerSet& user = pRouting->UserPart().m_listenerSet;
    uNumListeners = user.Length();
    // An empty set has no first element to point at; the inner loop then runs zero times.
    pListeners = uNumListeners ? &user[0] : nullptr;
  }
  for (ZuUInt32 slot = 0; slot < 4; ++slot) {
    const ZuAuxBusID bus = in_params.aAuxSend[slot];
    const ZuReal32 fdB = in_params.fUserAuxSendVolume[slot];
    // Written as a negated comparison so that a NaN volume is skipped too.
    if (bus == 0 || !(fdB > g_fVolumeThresholdDB)) continue;
    const ZuAuxSendValueEx send{0, bus, SendGain(fdB), ConnectionType_UserDefSend, in_params.fUserAuxSendLPF[slot],
                                in_params.fUserAuxSendHPF[slot]};
    for (ZuUInt32 l = 0; l < uNumListeners; ++l) {
      ZuAuxSendValueEx* p = out_sends.AddLast(send);
      // The shared send carries listener 0 until its copy gets the real ID here.
      if (p) p->listenerID = pListeners[l];
    }
  }
}

bool ZuIsAuxRoutable(const ZuAuxSendParams& in_params) {
  if (in_params.bGameDefinedAuxEnabled) return true;
  for (ZuUInt32 slot = 0; slot < 4; ++slot)
    if (in_params.aAuxSend[slot] != 0) return true;
  return false;
}
