/*
 * Keeps acoustic textures in a fixed static table and finds them again by ID, the first match
 * winning.
 */
#include "ZU/SoundEngine/Common/ZuVirtualAcousticsMgr.h"

ZuSeamRefusal CZuVirtualAcousticsMgr::s_refusal;
ZuUInt32 CZuVirtualAcousticsMgr::s_uNumTextures = 0;
ZuAcousticTexture CZuVirtualAcousticsMgr::s_textures[CZuVirtualAcousticsMgr::kMaxRecorded] = {};

ZURESULT CZuVirtualAcousticsMgr::AddAcousticTexture(const ZuAcousticTexture& in_texture) {
  const ZURESULT r = s_refusal.Next();
  if (r != ZU_Success) return r;
  // A texture beyond kMaxRecorded is counted but not stored, so GetAcousticTexture clamps the
  // count before it scans.
  if (s_uNumTextures < kMaxRecorded) s_textures[s_uNumTextures] = in_texture;
  ++s_uNumTextures;
  return ZU_Success;
}

void CZuVirtualAcousticsMgr::Reset() {
  // The old entries stay in the table, but lookups no longer reach them.
  s_uNumTextures = 0;
  s_refusal.Disarm();
}

const ZuAcousticTexture* CZuVirtualAcousticsMgr::GetAcousticTexture(ZuUniqueID in_id) {
  const ZuUInt32 n = s_uNumTextures < kMaxRecorded ? s_uNumTextures : kMaxRecorded;
  for (ZuUInt32 i = 0; i < n; ++i)
    if (s_textures[i].ID == in_id) return &s_textures[i];
  return nullptr;
}
