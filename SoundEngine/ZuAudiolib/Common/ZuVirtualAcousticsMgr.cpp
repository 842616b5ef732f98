#include "ZU/SoundEngine/Common/ZuVirtualAcousticsMgr.h"

#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuGlobalLock.h"

CZuVirtualAcoustics* CZuVirtualAcoustics::Create(ZuVirtualAcousticsType in_eType) {
  if (in_eType != ZuVirtualAcousticsType_Texture) return nullptr;
  return ZuNewIndexable<CZuAcousticTexture>();
}

void CZuAcousticTexture::SetZuProp(ZuVirtualAcousticsPropID in_eProp, ZuReal32 in_fValue, ZuReal32, ZuReal32) {
  switch (in_eProp) {
    case ZuAcousticTexturePropID_AbsorptionOffset: m_texture.fAbsorptionOffset = in_fValue; break;
    case ZuAcousticTexturePropID_AbsorptionLow: m_texture.fAbsorptionLow = in_fValue; break;
    case ZuAcousticTexturePropID_AbsorptionMidLow: m_texture.fAbsorptionMidLow = in_fValue; break;
    case ZuAcousticTexturePropID_AbsorptionMidHigh: m_texture.fAbsorptionMidHigh = in_fValue; break;
    case ZuAcousticTexturePropID_AbsorptionHigh: m_texture.fAbsorptionHigh = in_fValue; break;
    case ZuAcousticTexturePropID_Scattering: m_texture.fScattering = in_fValue; break;
  }
}

namespace {

bool Exists(ZuAcousticTextureID in_id) {
  CZuIndexable* p = g_pIndex->GetPtrAndAddRef(CZuIndexable::VirtualAcoustics, in_id);
  if (!p) return false;
  p->Release();
  return true;
}

}  // namespace

ZURESULT CZuVirtualAcousticsMgr::AddAcousticTexture(ZuAcousticTextureID in_id, const ZuAcousticTexture& in_texture) {
  if (!g_pIndex) return ZU_Fail;
  // The texture's one reference is the index's: adding it again takes none.
  if (in_id && Exists(in_id)) return ZU_Success;
  CZuFunctionCritical lock;
  if (!in_id) return ZU_InsufficientMemory;
  if (Exists(in_id)) return ZU_Success;
  CZuAcousticTexture* pTex = static_cast<CZuAcousticTexture*>(CZuVirtualAcoustics::Create(ZuVirtualAcousticsType_Texture));
  if (!pTex) return ZU_InsufficientMemory;
  pTex->m_key = in_id;
  pTex->m_texture = in_texture;
  pTex->m_texture.ID = in_id;
  const ZURESULT r = g_pIndex->SetIDToPtr(CZuIndexable::VirtualAcoustics, pTex);
  if (r == ZU_Success) return ZU_Success;
  pTex->Destroy();
  // Another texture of the ID came first: that one stays.
  return r == ZU_DuplicateUniqueID ? ZU_Success : ZU_InsufficientMemory;
}

ZuAcousticTexture* CZuVirtualAcousticsMgr::GetAcousticTexture(ZuAcousticTextureID in_id) {
  if (!g_pIndex) return nullptr;
  CZuIndexBase& table = g_pIndex->Table(CZuIndexable::VirtualAcoustics);
  AutoIndexReadLock lock(table);
  CZuIndexable* p = table.m_mapIDToPtr.Exists(in_id);
  return p ? &static_cast<CZuAcousticTexture*>(p)->m_texture : nullptr;
}
