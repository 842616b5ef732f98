/*
 * Builds an effect object the way a bank load does: create it, enter it in the index, then read
 * its serialized body, releasing it if a later step fails.
 */
#include "support/ZuTestFxSettings.h"

#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"

namespace ZuTest {

CZuFxBase* MakeEffect(const HircFx& in_item, bool in_bShareSet, ZURESULT* out_pResult) {
  ZURESULT e = ZU_Fail;
  CZuFxBase* pFx = nullptr;
  if (g_pIndex) {
    pFx = in_bShareSet ? static_cast<CZuFxBase*>(CZuFxShareSet::Create()) : CZuFxCustom::Create();
    e = pFx ? ZU_Success : ZU_InsufficientMemory;
  }
  if (pFx) {
    pFx->m_key = in_item.id;
    e = g_pIndex->SetIDToPtr(in_bShareSet ? CZuIndexable::FxShareSet : CZuIndexable::FxCustom, pFx);
    // The key goes back to 0 so the object does not carry an ID the index refused it.
    if (e != ZU_Success) pFx->m_key = 0;
  }
  if (e == ZU_Success) {
    const std::vector<uint8_t> body = WriteFxBody(in_item);
    e = pFx->SetInitialValues(body.data(), (ZuUInt32)body.size());
  }
  if (e != ZU_Success && pFx) {
    pFx->Release();
    pFx = nullptr;
  }
  if (out_pResult) *out_pResult = e;
  return pFx;
}

CZuFxBase* MakeEffect(ZuUniqueID in_id, bool in_bShareSet, ZuPluginID in_fxID, const std::vector<uint32_t>& in_media) {
  HircFx item;
  item.id = in_id;
  item.media = in_media;
  CZuFxBase* pFx = MakeEffect(item, in_bShareSet);
  // The null parameter pointer picks the overload that takes a parameter object, and leaves the
  // effect without one.
  if (pFx) pFx->SetFX(in_fxID, (IZuPluginParam*)nullptr);
  return pFx;
}

}  // namespace ZuTest
