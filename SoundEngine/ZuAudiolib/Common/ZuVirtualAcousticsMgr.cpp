#include "ZU/SoundEngine/Common/ZuVirtualAcousticsMgr.h"

ZuSeamRefusal CZuVirtualAcousticsMgr::s_refusal;
ZuUInt32 CZuVirtualAcousticsMgr::s_uNumTextures = 0;
ZuAcousticTexture CZuVirtualAcousticsMgr::s_textures[CZuVirtualAcousticsMgr::kMaxRecorded] = {};

ZURESULT CZuVirtualAcousticsMgr::AddAcousticTexture(const ZuAcousticTexture& in_texture) {
  const ZURESULT r = s_refusal.Next();
  if (r != ZU_Success) return r;
  if (s_uNumTextures < kMaxRecorded) s_textures[s_uNumTextures] = in_texture;
  ++s_uNumTextures;
  return ZU_Success;
}

void CZuVirtualAcousticsMgr::Reset() {
  s_uNumTextures = 0;
  s_refusal.Disarm();
}
