// Bus effects and unloading banks: an instance whose effect holds media of what unloads loses all its
// effects; they are made again from the bus's settings at its next processing.
#include "SoundEngine/ZuAudiolib/Common/ZuEffectContext.h"
#include "SoundEngine/ZuAudiolib/Common/ZuLEngine.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPL.h"

namespace {

// The first effect of the instance (mixing stages aside) for which the test holds.
template <typename Test>
bool AnyBusEffect(CZuBusFX& in_bus, Test in_test) {
  for (CZuBusFX::ProcessorSlot& s : in_bus.m_aProcessors) {
    if (s.m_key.bMixingStage || !s.m_pProcessor) continue;
    for (CZuBusFX::FX* pFx : s.m_pProcessor->m_aFX)
      if (pFx && pFx->pBusFXContext && in_test(*pFx)) return true;
  }
  return false;
}

template <typename Test>
void DropEffectsOfInstancesWhere(Test in_test) {
  for (ZuVPL* pVPL : CZuLEngine::m_arrayVPLs)
    if (pVPL && AnyBusEffect(*pVPL, in_test)) pVPL->DropFx();
}

// Relocation tried first when allowed: only effects left without a usable copy drop.
void DropEffectsUsingMedia(const void* in_pData, bool in_bAllowRelocate) {
  ZuUInt8* pData = static_cast<ZuUInt8*>(const_cast<void*>(in_pData));
  DropEffectsOfInstancesWhere([pData, in_bAllowRelocate](CZuBusFX::FX& in_fx) {
    return in_fx.pBusFXContext->NotifyMediaUnloading(pData, in_fx.pEffect, in_bAllowRelocate);
  });
}

}  // namespace

void CZuLEngine::DropMixBussesUsingThisSlot(CZuUsageSlot* in_pSlot) {
  DropEffectsOfInstancesWhere([in_pSlot](CZuBusFX::FX& in_fx) {
    return in_fx.pBusFXContext->NotifySlotUnloading(in_pSlot, in_fx.pEffect);
  });
}

void CZuLEngine::DropMixBussesUsingThisMedia(const void* in_pData) { DropEffectsUsingMedia(in_pData, true); }

void CZuLEngine::ResetMixBussesUsingThisMedia(const void* in_pData) { DropEffectsUsingMedia(in_pData, false); }
