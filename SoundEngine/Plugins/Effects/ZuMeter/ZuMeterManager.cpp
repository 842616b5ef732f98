/*
 * Keeps all registered meters in one linked list sorted by game parameter, game object and node,
 * and turns each run of equal parameter and object into one parameter value. Meters enter through
 * Register; the engine's callback runs Execute, which reads them, sets the values and deletes
 * terminated meters. The manager is created on demand and destroys itself when the list is found
 * empty, so a caller must not use it after Execute or ReleaseAfterEngineTerm without checking
 * pInstance.
 */
#include "SoundEngine/Plugins/Effects/ZuMeter/ZuMeterManager.h"

#include <float.h>

#include "SoundEngine/Plugins/Common/ZuPluginFactory.h"
#include "SoundEngine/Plugins/Effects/ZuMeter/ZuMeterFX.h"
#include "ZU/SoundEngine/Common/ZuDecibel.h"

CZuMeterManager* CZuMeterManager::pInstance = nullptr;

namespace {


}  // namespace

CZuMeterManager::CZuMeterManager(IZuPluginMemAlloc* in_pAllocator)
    : m_pAllocator(in_pAllocator), m_pGlobalContext(nullptr), m_meters{0, nullptr, nullptr}, m_RegistrationLock(),
      m_bEngineTerminated(false) {}

CZuMeterManager* CZuMeterManager::Instance(IZuPluginMemAlloc* in_pAllocator) {
  // The first meter's allocator stays with the manager and later frees the meters and the manager
  // itself.
  if (!pInstance) pInstance = ZU_PLUGIN_NEW(in_pAllocator, CZuMeterManager, in_pAllocator);
  return pInstance;
}

void CZuMeterManager::BehavioralExtension(ZU::IZuGlobalPluginContext* in_pContext,
                                          ZuGlobalCallbackLocation in_eLocation, void*) {
  CZuMeterManager* pManager = pInstance;
  if (!pManager) return;
  // Storing the context is what makes DrivenByEngine true, and it must precede Execute, which sets
  // values through it.
  pManager->m_pGlobalContext = in_pContext;
  const bool bTerm = in_eLocation == ZuGlobalCallbackLocation_Term;
  pManager->Execute();  // may destroy the manager
  // Compares pointers only, since pManager may already be deleted. Execute still had the context,
  // so the last values went out before it is cleared.
  if (bTerm && pInstance == pManager) {
    pManager->m_bEngineTerminated = true;
    pManager->m_pGlobalContext = nullptr;
  }
}

void CZuMeterManager::ReleaseAfterEngineTerm(CZuMeterFX* in_pMeter) {
  Unregister(in_pMeter);
  ZU::ZuPluginDelete(m_pAllocator, in_pMeter);
  // Unregister has released the lock by now, which matters because Destroy deletes the lock with
  // the manager.
  if (!m_meters.pFirst) Destroy();
}

// A strict order, so a meter with an equal key goes in before those already there. Meters with
// parameter 0 end up last.
bool CZuMeterManager::KeyAbove(const CZuMeterFX& in_a, const CZuMeterFX& in_b) {
  if (in_a.m_uGameParamID != in_b.m_uGameParamID) return in_a.m_uGameParamID > in_b.m_uGameParamID;
  if (in_a.m_uGameObjectID != in_b.m_uGameObjectID) return in_a.m_uGameObjectID > in_b.m_uGameObjectID;
  return in_a.m_uNodeID > in_b.m_uNodeID;
}

void CZuMeterManager::Register(CZuMeterFX* in_pMeter) {
  ZuAutoLock<CZuLock> lock(m_RegistrationLock);
  CZuMeterFX* pPrev = nullptr;
  CZuMeterFX* p = m_meters.pFirst;
  // Descending order of (game parameter, game object, node): in before the first key not above it.
  while (p && KeyAbove(*p, *in_pMeter)) {
    pPrev = p;
    p = p->pNextItem;
  }
  in_pMeter->pNextItem = p;
  if (pPrev)
    pPrev->pNextItem = in_pMeter;
  else
    m_meters.pFirst = in_pMeter;
  // No successor means the new meter is the tail; this also covers the empty list.
  if (!p) m_meters.pLast = in_pMeter;
  ++m_meters.uCount;
}

void CZuMeterManager::Unregister(CZuMeterFX* in_pMeter) {
  ZuAutoLock<CZuLock> lock(m_RegistrationLock);
  CZuMeterFX* pPrev = nullptr;
  for (CZuMeterFX* p = m_meters.pFirst; p; pPrev = p, p = p->pNextItem) {
    if (p == in_pMeter) {
      Unlink(p, pPrev);
      return;
    }
  }
}

// in_pPrev must be the direct predecessor, or null for the first meter.
void CZuMeterManager::Unlink(CZuMeterFX* in_pMeter, CZuMeterFX* in_pPrev) {
  if (in_pPrev)
    in_pPrev->pNextItem = in_pMeter->pNextItem;
  else
    m_meters.pFirst = in_pMeter->pNextItem;
  if (m_meters.pLast == in_pMeter) m_meters.pLast = in_pPrev;
  in_pMeter->pNextItem = nullptr;
  --m_meters.uCount;
}

void CZuMeterManager::Execute() {
  bool bOpen = false;
  ZuUInt32 uGroupParam = 0;
  ZuUInt64 uGroupObject = 0;
  ZuReal32 fPeak = -FLT_MAX, fPower = 0.0f;
  ZuUInt32 uRmsCount = 0;
  auto flush = [&]() {
    // Two RMS meters at -6 dB have powers of about 0.25 each; the sum of 0.5 gives about -3 dB.
    // The louder of this and the highest peak is sent.
    const ZuReal32 fRms = uRmsCount ? 10.0f * ZuMath::Log10Approx(fPower) : -FLT_MAX;
    const ZuReal32 fValue = fPeak > fRms ? fPeak : fRms;
    if (m_pGlobalContext)
      m_pGlobalContext->SetRTPCValueSync(uGroupParam, fValue, uGroupObject, 0, ZuCurveInterpolation_Linear, false);
  };
  CZuMeterFX* pPrev = nullptr;
  CZuMeterFX* p = m_meters.pFirst;
  while (p) {
    // Taken now because p may be deleted below.
    CZuMeterFX* pNext = p->pNextItem;
    if (p->m_uGameParamID != 0) {
      // The sort order keeps a group contiguous, so a changed key means the previous group is
      // complete.
      if (!bOpen || p->m_uGameParamID != uGroupParam || p->m_uGameObjectID != uGroupObject) {
        if (bOpen) flush();
        bOpen = true;
        uGroupParam = p->m_uGameParamID;
        uGroupObject = p->m_uGameObjectID;
        fPeak = -FLT_MAX;
        fPower = 0.0f;
        uRmsCount = 0;
      }
      const ZuReal32 fValue = p->m_bTerminated ? p->m_fMin : p->m_state.fLastValue;
      if (p->m_eMode == ZuMeterMode_RMS) {
        ZuReal32 fLin;
        // A twentieth of the dB value is the power of ten; below 10^-37 the result nears the end
        // of the float range and counts as zero. Exactly 0 dB gives 1 without the conversion.
        if (fValue * 0.05f < -37.0f)
          fLin = 0.0f;
        else if (fValue * 0.05f == 0.0f)
          fLin = 1.0f;
        else
          fLin = ZuMath::dBToLin(fValue);
        fPower += fLin * fLin;
        ++uRmsCount;
      } else if (fValue > fPeak) {
        fPeak = fValue;
      }
    }
    if (p->m_bTerminated) {
      // pPrev stays where it is, since it now precedes pNext.
      Unlink(p, pPrev);
      ZU::ZuPluginDelete(m_pAllocator, p);
    } else {
      pPrev = p;
    }
    p = pNext;
  }
  // The last group has no successor to trigger its flush.
  if (bOpen) flush();
  if (!m_meters.pFirst) Destroy();
}

void CZuMeterManager::Destroy() {
  // Cleared before the delete so that the callback sees the manager is gone and a later Instance
  // call builds a new one.
  pInstance = nullptr;
  ZU::ZuPluginDelete(m_pAllocator, this);
}
