// How a continuous container goes from one item to the next: shared by the containers that author it
// and the playback instances that carry it to the next item.
#pragma once

#include "ZU/SoundEngine/Common/ZuTypes.h"

enum ZuTransitionMode : ZuUInt8 {
  Transition_Disabled = 0,
  Transition_CrossFadeAmp = 1,
  Transition_CrossFadePower = 2,
  Transition_Delay = 3,
  Transition_SampleAccurate = 4,
  Transition_TriggerRate = 5,
};
