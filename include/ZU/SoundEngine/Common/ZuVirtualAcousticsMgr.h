// Seam: the acoustic-texture table of spatial audio; records the textures the Init bank adds.
#pragma once

#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuSeamRefusal.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

struct ZuAcousticTexture {
  ZuUniqueID ID;
  ZuReal32 fAbsorptionOffset;
  ZuReal32 fAbsorptionLow;
  ZuReal32 fAbsorptionMidLow;
  ZuReal32 fAbsorptionMidHigh;
  ZuReal32 fAbsorptionHigh;
  ZuReal32 fScattering;
};

class CZuVirtualAcousticsMgr {
 public:
  static constexpr ZuUInt32 kMaxRecorded = 64;
  static ZURESULT AddAcousticTexture(const ZuAcousticTexture& in_texture);
  // The recorded texture of that ID, or null.
  static const ZuAcousticTexture* GetAcousticTexture(ZuUniqueID in_id);
  static void Reset();

  static ZuSeamRefusal s_refusal;
  static ZuUInt32 s_uNumTextures;
  static ZuAcousticTexture s_textures[kMaxRecorded];
};
