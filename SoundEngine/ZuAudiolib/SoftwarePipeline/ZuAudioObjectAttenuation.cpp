#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuAudioObjectAttenuation.h"

#include <new>

#include "ZU/SoundEngine/Common/ZuEnvironmentsMgr.h"

namespace {

typedef CZuEnvironmentsMgr Env;

// Occlusion and transmission read the occlusion defaults; every other use the obstruction ones.
Env::eCurveXType ProjectGroup(ZuUInt32 in_uType) {
  return ((in_uType >= 10 && in_uType <= 12) || in_uType >= 16) ? Env::CurveOcc : Env::CurveObs;
}

// Uses 3 and 4 are the distance filters; from 7 on they come in threes (volume, LPF, HPF). The
// others (dry and aux volumes, spread, focus) read the volume curve.
Env::eCurveYType ProjectCurveKind(ZuUInt32 in_uType) {
  if (in_uType == AttenuationCurveID_LowPassFilter) return Env::CurveLPF;
  if (in_uType == AttenuationCurveID_HighPassFilter) return Env::CurveHPF;
  if (in_uType >= AttenuationCurveID_ObstructionVolume)
    return (Env::eCurveYType)((in_uType - AttenuationCurveID_ObstructionVolume) % 3);
  return Env::CurveVol;
}

}  // namespace

ZuAudioObjectAttenuation::Of::Of(const ZuAudioObject& in_object) {
  const ZuAudioObject::ArrayCustomMetadata& arr = in_object.arCustomMetadata;
  for (ZuUInt32 i = arr.Length(); i-- > 0;) {
    if (arr[i].pluginID != kMetadataKey) continue;
    if (!arr[i].pParam) return;
    const CZuBehavioralCtx& ctx = static_cast<CZuBehavioralCtxParam*>(arr[i].pParam)->Owner();
    if (ctx.m_posParams.settings.m_bEnableAttenuation) m_pAttenuation = ctx.FindAttenuation(m_bRelease);
    return;
  }
}

ZuAudioObjectAttenuation::Of::~Of() {
  if (m_bRelease) m_pAttenuation->Release();
}

const CZuConversionTable* ZuAudioObjectAttenuation::SelectCurve(const CZuAttenuation& in_attenuation,
                                                                ZuUInt32 in_uCurveType) {
  if (in_uCurveType >= AttenuationCurveID_MaxCount) return nullptr;
  const ZuUInt8 idx = in_attenuation.m_curveToUse[in_uCurveType];
  if (idx < AttenuationCurveID_MaxCount)
    return in_attenuation.m_curves[idx].IsEmpty() ? nullptr : &in_attenuation.m_curves[idx];
  if (idx != AttenuationCurveID_Project || !g_pEnvironmentMgr) return nullptr;
  return g_pEnvironmentMgr->GetUsableCurve(ProjectGroup(in_uCurveType), ProjectCurveKind(in_uCurveType));
}

bool ZuAudioObjectAttenuation::ExtractCurves(IZuPluginMemAlloc* in_pAllocator, const CZuAttenuation* in_pAttenuation,
                                             ZuUInt32 in_uMask, CZuConversionTable** out_pCurves) {
  if (!out_pCurves) return false;
  bool bOk = true;
  ZuUInt32 uOut = 0;
  for (ZuUInt32 k = 0; k < 32; ++k) {
    if (!(in_uMask & (1u << k))) continue;
    CZuConversionTable*& entry = out_pCurves[uOut++];
    entry = nullptr;
    // After a failed copy the remaining entries are still written: the plug-in passes them all to
    // Delete.
    if (!bOk || !in_pAttenuation) continue;
    const CZuConversionTable* pSource = SelectCurve(*in_pAttenuation, k);
    if (!pSource) continue;
    void* pMem = in_pAllocator ? in_pAllocator->Malloc(sizeof(CZuConversionTable), __FILE__, __LINE__) : nullptr;
    if (!pMem) {
      bOk = false;
      continue;
    }
    CZuConversionTable* pCopy = new (pMem) CZuConversionTable();
    if (pCopy->Clone(in_pAllocator, *pSource) != ZU_Success) {
      Delete(in_pAllocator, pCopy);
      bOk = false;
      continue;
    }
    entry = pCopy;
  }
  return bOk;
}

void ZuAudioObjectAttenuation::Delete(IZuPluginMemAlloc* in_pAllocator, CZuConversionTable*& io_pCurve) {
  if (!io_pCurve || !in_pAllocator) return;
  io_pCurve->~CZuConversionTable();  // frees its points through the allocator that made them
  in_pAllocator->Free(io_pCurve);
  io_pCurve = nullptr;
}
