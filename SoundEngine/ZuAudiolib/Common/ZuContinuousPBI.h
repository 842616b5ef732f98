// Seam: stands in for the playback instance of a continuous container's item until the upper renderer
// exists. It carries the mode toward the next item, which a crossfade into that item reads, and
// records the stop with a fade that the crossfade asks of it. Its creation records the request and
// makes the ordinary instance, so a continuous playback plays its first child.
#pragma once

#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"
#include "ZU/SoundEngine/Common/ZuCommonDefs.h"
#include "ZU/SoundEngine/Common/ZuTransitionMode.h"

class CZuPBI;
class CZuSoundBase;
class CZuSource;
struct ZuPBIParams;
struct PriorityInfoCurrent;

class CZuContinuousPBI {
 public:
  // Records "CZuContinuousPBI::Create" with the sound's ID; null when out of memory.
  static CZuPBI* Create(ZuPBIParams& in_params, CZuSoundBase* in_pSound, CZuSource* in_pSource,
                        const PriorityInfoCurrent& in_priority);

  // Records "CZuPBI::_Stop": time (low 32 bits), curve (bits 32 to 39), the minimum-time flag (bit 40).
  void _Stop(const TransParamsBase& in_params, bool in_bUseMinTransTime) {
    ZuSeamCalls::Record("CZuPBI::_Stop", (ZuUInt64)(ZuUInt32)in_params.TransitionTime |
                                             ((ZuUInt64)(in_params.eFadeCurve & 0xFF) << 32) |
                                             ((ZuUInt64)in_bUseMinTransTime << 40));
  }

  ZuTransitionMode m_eTransitionMode = Transition_Disabled;
};
