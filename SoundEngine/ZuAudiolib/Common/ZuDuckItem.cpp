/*
 * Holds one ducker's volume offset on a bus and passes each transition step on to that bus. Term
 * must run while a transition is live, so that it no longer has this item as a user.
 */
#include "SoundEngine/ZuAudiolib/Common/ZuDuckItem.h"

#include "SoundEngine/ZuAudiolib/Common/ZuBus.h"
#include "ZU/SoundEngine/Common/ZuParamTarget.h"
#include "SoundEngine/ZuAudiolib/Common/ZuTransitionManager.h"

void CZuDuckItem::Init(CZuBus* in_pBus, ZuUniqueID in_duckerID) {
  m_pBusNode = in_pBus;
  m_pvVolumeTransition = nullptr;
  m_EffectiveVolumeOffset = 0.0f;
  m_duckerID = in_duckerID;
  m_clearOnTransitionTermination = false;
}

void CZuDuckItem::Term() {
  if (m_pvVolumeTransition && g_pTransitionManager)
    g_pTransitionManager->RemoveTransitionUser(m_pvVolumeTransition, this);
  m_pvVolumeTransition = nullptr;
}

void CZuDuckItem::TransUpdateValue(ZuIntPtr in_eTarget, ZuReal32 in_fValue, bool in_bIsTerminated) {
  const ZuPropID eProp = (ZuPropID)in_eTarget;
  // Read before the offset changes, because PushDuckedVolume needs the old total.
  const ZuReal32 fPrevious = m_pBusNode->GetDuckedVolume(eProp);
  m_EffectiveVolumeOffset = in_fValue;
  if (in_bIsTerminated) {
    // A transition flagged this way ends with no offset at all, whatever its last value.
    if (m_clearOnTransitionTermination) m_EffectiveVolumeOffset = 0.0f;
    m_clearOnTransitionTermination = false;
    m_pvVolumeTransition = nullptr;
  }
  m_pBusNode->UpdateDuckedVolume(eProp);
  m_pBusNode->PushDuckedVolume(eProp, fPrevious);
}
