// An authored surface's absorption and scattering, as the geometry of spatial audio uses it.
#pragma once

#include "ZU/SoundEngine/Common/ZuTypes.h"

typedef ZuUInt32 ZuAcousticTextureID;

struct ZuAcousticTexture {
  ZuAcousticTextureID ID;
  ZuReal32 fAbsorptionOffset;
  ZuReal32 fAbsorptionLow;
  ZuReal32 fAbsorptionMidLow;
  ZuReal32 fAbsorptionMidHigh;
  ZuReal32 fAbsorptionHigh;
  ZuReal32 fScattering;
};
