#include "SoundEngine/ZuAudiolib/Common/ZuContinuousPBI.h"

#include "SoundEngine/ZuAudiolib/Common/ZuPBI.h"
#include "ZU/SoundEngine/Common/ZuSoundBase.h"

CZuPBI* CZuContinuousPBI::Create(ZuPBIParams& in_params, CZuSoundBase* in_pSound, CZuSource* in_pSource,
                                 const PriorityInfoCurrent& in_priority) {
  ZuSeamCalls::Record("CZuContinuousPBI::Create", in_pSound ? in_pSound->ID() : 0);
  return CZuPBI::Create(in_params, in_pSound, in_pSource, in_priority, 0);
}
