// An authored object's ID and whether it is looked up among buses.
#pragma once

#include "ZU/SoundEngine/Common/ZuTypes.h"

struct FenvoObjectIDext {
  ZuUniqueID id;
  bool bIsBus;

  bool operator==(const FenvoObjectIDext& in_r) const { return id == in_r.id && bIsBus == in_r.bIsBus; }
};
