// Acoustic textures, kept in the object index's virtual-acoustics table for spatial audio.
#pragma once

#include "ZU/SoundEngine/Common/ZuAcousticTexture.h"
#include "ZU/SoundEngine/Common/ZuIndexable.h"
#include "ZU/SoundEngine/Common/ZuResult.h"

enum ZuVirtualAcousticsType : ZuUInt32 { ZuVirtualAcousticsType_Texture = 0 };

enum ZuVirtualAcousticsPropID : ZuUInt32 {
  ZuAcousticTexturePropID_AbsorptionOffset = 0,
  ZuAcousticTexturePropID_AbsorptionLow = 1,
  ZuAcousticTexturePropID_AbsorptionMidLow = 2,
  ZuAcousticTexturePropID_AbsorptionMidHigh = 3,
  ZuAcousticTexturePropID_AbsorptionHigh = 4,
  ZuAcousticTexturePropID_Scattering = 5,
};

class CZuVirtualAcoustics : public CZuIndexableObj<CZuIndexable::VirtualAcoustics> {
 public:
  // A zero-filled texture for type 0; null for another type or without memory.
  static CZuVirtualAcoustics* Create(ZuVirtualAcousticsType in_eType);
  ZURESULT Init() { return ZU_Success; }
  virtual void SetZuProp(ZuVirtualAcousticsPropID in_eProp, ZuReal32 in_fValue, ZuReal32 in_fMin, ZuReal32 in_fMax) = 0;
  virtual void SetZuProp(ZuVirtualAcousticsPropID, ZuInt32, ZuInt32, ZuInt32) {}
};

class CZuAcousticTexture : public CZuVirtualAcoustics {
 public:
  CZuAcousticTexture() : m_texture() {}
  using CZuVirtualAcoustics::SetZuProp;
  void SetZuProp(ZuVirtualAcousticsPropID in_eProp, ZuReal32 in_fValue, ZuReal32 in_fMin, ZuReal32 in_fMax) override;

  ZuAcousticTexture m_texture;
};

class CZuVirtualAcousticsMgr {
 public:
  // An ID already in the index keeps its data (ZU_Success); an ID of 0 or no memory:
  // ZU_InsufficientMemory.
  static ZURESULT AddAcousticTexture(ZuAcousticTextureID in_id, const ZuAcousticTexture& in_texture);
  static ZURESULT AddAcousticTexture(const ZuAcousticTexture& in_texture) {
    return AddAcousticTexture(in_texture.ID, in_texture);
  }
  // The texture's data, or null.
  static ZuAcousticTexture* GetAcousticTexture(ZuAcousticTextureID in_id);
};
