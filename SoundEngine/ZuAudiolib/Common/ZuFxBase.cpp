/*
 * Keeps the settings of one plug-in and carries their changes to its running instances.
 * ReadSettings fills them from a bank item in a fixed order; later edits arrive through
 * SetFXParam, the curve methods and the state hooks. Edits that touch parameters, curves or base
 * values store them here before the instances recompute, so an instance asked to recalculate meets
 * the new data. The instances form a linked list under m_instancesLock, walked by ForEachInstance,
 * and a listed instance keeps the settings alive through one reference.
 */
#include "SoundEngine/ZuAudiolib/Common/ZuFxBase.h"

#include <new>

#include "SoundEngine/ZuAudiolib/Common/ZuEffectContext.h"
#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuFXMemAlloc.h"
#include "SoundEngine/ZuAudiolib/Common/ZuModulatorMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuPluginRTPCSub.h"
#include "ZU/SoundEngine/Common/ZuBankMgr.h"
#include "ZU/SoundEngine/Common/ZuRtpcCurveList.h"

namespace {
// One media entry: an index byte (entries are taken in order) and the media ID.
const ZuUInt32 kMediaEntryBytes = 5;
// One property value at its smallest: a one-byte ID, the accumulation and the value.
const ZuUInt32 kPropertyValueMinBytes = 6;

// The base that leaves a driven value as it is: 1 for multiplication (1 x 0.7 = 0.7), 0 for the
// rest (0 + 0.7 = 0.7). Used where a property has no stored base yet.
ZuReal32 NeutralBase(ZuUInt8 in_eAccum) { return in_eAccum == ZuRtpcAccum_Multiply ? 1.0f : 0.0f; }
}  // namespace

// ---- state data

bool CZuFxBaseStateAware::EnsureStateData() {
  if (m_pData) return true;
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_Structure, sizeof(FxBaseStateAwareData));
  if (!p) return false;
  m_pData = ::new (p) FxBaseStateAwareData();
  return true;
}

void CZuFxBaseStateAware::FreeStateData() {
  if (!m_pData) return;
  // Must run while m_pData is still set, since GetStateProperties and GetStateChunks answer from
  // it. Clearing the pointer last makes a second call do nothing.
  TermStateAware();
  m_pData->~FxBaseStateAwareData();
  ZU::MemoryMgr::Free(ZuMemID_Structure, m_pData);
  m_pData = nullptr;
}

// ---- life

CZuFxBase::CZuFxBase() : m_FXID(kNoPlugin), m_pParam(nullptr), m_instances(nullptr) {}

// FreeStateData runs here although the base destructor calls it too: in this body virtual calls
// still reach the CZuFxBase overrides, and the later call finds m_pData null.
CZuFxBase::~CZuFxBase() {
  m_rtpcCurves.Term();
  m_propertyValues.Term();
  m_media.Term();
  TermParam();
  FreeStateData();
}

void CZuFxBase::TermParam() {
  if (m_pParam) m_pParam->Term(&ZuFXMemAlloc::m_instanceUpper);
  m_pParam = nullptr;
}

template <class F>
void CZuFxBase::ForEachInstance(F in_fn) {
  ZuAutoLock<CZuLock> lock(m_instancesLock);
  for (PluginRTPCSub* p = m_instances; p;) {
    // The next one first: the instance may leave from inside the push.
    PluginRTPCSub* pNext = p->pNextLightItem;
    in_fn(*p);
    p = pNext;
  }
}

// Takes the reference that RemoveInstance gives back. An instance may be added only while it is
// not listed; adding it twice would tie the list into a loop.
void CZuFxBase::AddInstance(PluginRTPCSub* in_pInstance) {
  if (!in_pInstance) return;
  {
    ZuAutoLock<CZuLock> lock(m_instancesLock);
    in_pInstance->pNextLightItem = m_instances;
    m_instances = in_pInstance;
  }
  AddRef();
}

void CZuFxBase::RemoveInstance(PluginRTPCSub* in_pInstance) {
  if (!in_pInstance) return;
  // Only an instance that was listed gives back a reference, so removing it again leaves the count
  // alone.
  bool bFound = false;
  {
    ZuAutoLock<CZuLock> lock(m_instancesLock);
    // Walks the links, not the items, so the head needs no case of its own: with A, B, C listed,
    // removing A writes B into m_instances, removing B writes C into A's link.
    for (PluginRTPCSub** pp = &m_instances; *pp; pp = &(*pp)->pNextLightItem)
      if (*pp == in_pInstance) {
        *pp = in_pInstance->pNextLightItem;
        in_pInstance->pNextLightItem = nullptr;
        bFound = true;
        break;
      }
  }
  // Outside the lock: it may be the last reference.
  if (bFound) Release();
}

ZuUInt32 CZuFxBase::NumInstances() const {
  ZuAutoLock<CZuLock> lock(const_cast<CZuLock&>(m_instancesLock));
  ZuUInt32 n = 0;
  for (const PluginRTPCSub* p = m_instances; p; p = p->pNextLightItem) ++n;
  return n;
}

// ---- the bank item

ZURESULT CZuFxBase::ReadPlugin(ZuReadCursor& io_cur) {
  const ZuPluginID fxID = io_cur.U32();
  const ZuUInt32 uBlockSize = io_cur.U32();
  // Cut out before the ID is looked at, so that the cursor stands behind the block for ReadMedia
  // even when the item names no plug-in.
  ZuReadCursor block = io_cur.Sub(uBlockSize);
  if (!io_cur.Ok()) return ZU_BankReadError;
  if (fxID == kNoPlugin) {
    m_FXID = fxID;
    return ZU_Success;
  }
  return SetFX(fxID, uBlockSize ? block.Current() : nullptr, uBlockSize);
}

ZURESULT CZuFxBase::SetFX(ZuPluginID in_fxID, const void* in_pBlock, ZuUInt32 in_uSize) {
  IZuPluginParam* pParam = nullptr;
  if (CZuEffectsMgr::AllocParams(&ZuFXMemAlloc::m_instanceUpper, in_fxID, pParam) != ZU_Success || !pParam) {
    // A plug-in without parameters, or one not registered here: only its ID is kept.
    m_FXID = in_fxID;
    return ZU_Success;
  }
  const ZURESULT e = pParam->Init(&ZuFXMemAlloc::m_instanceUpper, in_pBlock, in_uSize);
  if (e != ZU_Success) {
    pParam->Term(&ZuFXMemAlloc::m_instanceUpper);
    return e;
  }
  SetFX(in_fxID, pParam);
  return ZU_Success;
}

// The settings own the object from here on and end it in TermParam. It must not be the one already
// held, because that one is ended first.
void CZuFxBase::SetFX(ZuPluginID in_fxID, IZuPluginParam* in_pParam) {
  TermParam();
  m_pParam = in_pParam;
  m_FXID = in_fxID;
}

ZURESULT CZuFxBase::ReadMedia(ZuReadCursor& io_cur) {
  const ZuUInt32 uCount = io_cur.U8();
  // Tested before Resize, so that a count without its bytes reserves nothing: 3 entries need 15
  // bytes.
  if (!io_cur.CountFits(uCount, kMediaEntryBytes)) return ZU_BankReadError;
  if (!m_media.Resize(uCount)) return ZU_InsufficientMemory;
  for (ZuUInt32 i = 0; i < uCount; ++i) {
    // The stored index is passed over; an entry's place in the list is the index that
    // FetchDataArray uses.
    io_cur.Skip(1);
    m_media[i] = io_cur.U32();
  }
  return io_cur.Ok() ? ZU_Success : ZU_BankReadError;
}

ZURESULT CZuFxBase::ReadPropertyValues(ZuReadCursor& io_cur) {
  const ZuUInt32 uCount = io_cur.U16();
  if (!io_cur.CountFits(uCount, kPropertyValueMinBytes)) return ZU_BankReadError;
  // The records are checked whole before anything is reserved.
  {
    // A dry run on a copy of the cursor; the 5 bytes are accumulation (1) and value (4). IDs above
    // 0xFFFF are refused because the cast below would turn them into another property: 0x10003
    // would become 3.
    ZuReadCursor check = io_cur;
    for (ZuUInt32 i = 0; i < uCount; ++i) {
      const ZuUInt32 id = check.VarU32();
      check.Skip(5);
      if (!check.Ok() || id > 0xFFFF) return ZU_BankReadError;
    }
  }
  // The array may already hold entries, as curves are read earlier and can add properties. The
  // room is an upper bound: an ID already present is overwritten and takes no new slot.
  if (m_propertyValues.Reserve(m_propertyValues.Length() + uCount) != ZU_Success) return ZU_InsufficientMemory;
  for (ZuUInt32 i = 0; i < uCount; ++i) {
    const ZuUInt16 propertyId = (ZuUInt16)io_cur.VarU32();
    const ZuUInt8 accum = io_cur.U8();
    const ZuReal32 fValue = io_cur.F32();
    InitPropertyValue(propertyId, fValue, accum);
  }
  return io_cur.Ok() ? ZU_Success : ZU_BankReadError;
}

ZURESULT CZuFxBase::SetInitialValues(ZuReadCursor in_body) { return ReadSettings(in_body); }

// The steps follow the byte order of the item, each starting where the last one stopped. Property
// values come last and so replace neutral bases set up by the curves. An error stops the reading,
// but what was read before it stays.
ZURESULT CZuFxBase::ReadSettings(ZuReadCursor& cur) {
  if (!cur.Skip(4)) return ZU_BankReadError;
  ZURESULT e = ReadPlugin(cur);
  if (e == ZU_Success) e = ReadMedia(cur);
  if (e == ZU_Success) e = ZuRtpcCurveListReader::Read(cur, *this);
  if (e == ZU_Success) e = ReadStateChunk(cur);
  if (e == ZU_Success) e = ReadPropertyValues(cur);
  return e;
}

// ---- media

bool CZuFxBase::IsUsingMedia(ZuUniqueID in_mediaID) const {
  for (ZuUInt32 i = 0; i < m_media.Length(); ++i)
    if (m_media[i] == in_mediaID) return true;
  return false;
}

// A medium has the same index in m_media and in the array. Not ready outranks failure in either
// order, because ZU_Fail is only written over success: fail, not ready, fail gives
// ZU_FormatNotReady.
ZURESULT CZuFxBase::FetchDataArray(ZuDataReferenceArray& io_array, bool /*in_bFromBus*/) {
  ZURESULT eResult = ZU_Success;
  for (ZuUInt32 i = 0; i < m_media.Length(); ++i) {
    if (io_array.Exists(i)) {
      // Filled before: the reference is refreshed.
      ZuDataReference* pRef = io_array.Exists(i);
      const ZURESULT e = g_pBankManager ? g_pBankManager->UpdateMediaRef(pRef->mediaRef) : ZU_Fail;
      if (e == ZU_FormatNotReady)
        eResult = ZU_FormatNotReady;
      else if (e != ZU_Success && eResult == ZU_Success)
        eResult = ZU_Fail;
      continue;
    }
    if (io_array.AcquireData(i, m_media[i])) continue;
    // Any known medium without its data holds the plug-in back, whatever follows it.
    if (g_pBankManager) {
      ZuMediaRef probe;
      g_pBankManager->GetMedia(m_media[i], SrcTypeMemory, probe);
      const bool bKnown = !probe.IsEmpty();
      probe.Release();
      if (bKnown) eResult = ZU_FormatNotReady;
    }
  }
  return eResult;
}

void CZuFxBase::TriggerModulators(const ZuModulatorTriggerParams& in_params, CZuModulatorData* io_pData) const {
  if (m_rtpcCurves.IsEmpty()) return;
  const ZuModulatorProviderInfo provider;
  CZuModulatorMgr::Trigger(provider, m_rtpcCurves, in_params, io_pData);
}

// ---- curves

ZURESULT CZuFxBase::AddRtpcCurve(const ZuRtpcCurveParams& in_params, const ZuRTPCGraphPoint* in_pPoints) {
  ZuRtpcCurve* pCurve = nullptr;
  // Looked up before Add, which may change the curve in place; afterwards its former parameter
  // could no longer be told.
  const ZuRtpcCurveArray::Iterator itOld = m_rtpcCurves.FindByID(in_params.curveID);
  const bool bExisted = itOld != m_rtpcCurves.End();
  const ZuUInt32 oldParam = bExisted ? (*itOld)->paramID : 0;
  const ZURESULT res = m_rtpcCurves.Add(ZuRtpcCurve::Effect, ID(), in_params, in_pPoints, &pCurve);
  if (res == ZU_PartialSuccess) return ZU_Success;
  if (res != ZU_Success) {
    // An existing curve left with an empty table leaves through the full removal.
    if (pCurve) RemoveRtpcCurve(pCurve->curveID);
    return res;
  }
  const ZuUInt16 prop = (ZuUInt16)pCurve->paramID;
  // A curve changed in place may follow another game sync: the instances reference it afresh.
  ForEachInstance([&](PluginRTPCSub& s) {
    if (bExisted) s.RemoveRtpcCurveRef(pCurve->curveID);
    s.AddRtpcCurveRef(pCurve);
  });
  // It may have left another property.
  if (bExisted && oldParam != pCurve->paramID) CalculateProperty((ZuUInt16)oldParam);
  // An existing entry keeps its base and takes the curve's accumulation; a missing one starts from
  // the neutral base. For a curve moved from property 3 to 7, 3 was recalculated above and 7
  // follows below.
  if (PluginPropertyValue* p = FindProperty(prop))
    p->rtpcAccum = pCurve->rtpcAccum;
  else if (pCurve->rtpcAccum != ZuRtpcAccum_None)
    m_propertyValues.AddLast({prop, pCurve->rtpcAccum, NeutralBase(pCurve->rtpcAccum)});
  CalculateProperty(prop);
  return ZU_Success;
}

void CZuFxBase::RemoveRtpcCurve(ZuRtpcCurve* in_pCurve) {
  if (!in_pCurve) return;
  const ZuRtpcCurveID curveID = in_pCurve->curveID;
  ForEachInstance([&](PluginRTPCSub& s) { s.RemoveRtpcCurveRef(curveID); });
}

void CZuFxBase::RemoveRtpcCurve(ZuRtpcCurveID in_curveID) {
  ZuRtpcCurve* pCurve = nullptr;
  if (!m_rtpcCurves.Remove(in_curveID, pCurve) || !pCurve) return;
  // The curve is out of the list by now, but the instances were given its pointer, so they must
  // drop it before the free. The parameter ID is read before the free as well, for the
  // recalculation.
  RemoveRtpcCurve(pCurve);
  const ZuUInt16 prop = (ZuUInt16)pCurve->paramID;
  ZuRtpcCurveArray::FreeCurve(pCurve);
  CalculateProperty(prop);
}

void CZuFxBase::UpdateRtpcCurves(const ZuRtpcCurveParams* in_pCurves, ZuUInt32 in_uCount,
                                 const ZuRTPCGraphPoint* in_pPoints, ZuUInt32 in_uNumPoints) {
  // Curves whose points are not all there are left out of the new list.
  ZuUInt32 uUsable = 0, uTotal = 0;
  // Stops at the first curve that wants more points than are left, so the unsigned subtraction
  // cannot wrap. Curves of 2, 3 and 4 points with 6 given: the first two use 5, the third finds 1
  // left and is dropped.
  while (uUsable < in_uCount && in_pCurves[uUsable].numPoints <= in_uNumPoints - uTotal)
    uTotal += in_pCurves[uUsable++].numPoints;
  // The new curve of the old one's identity, with its points; null when none.
  auto findNew = [&](const ZuRtpcCurve& in_old, const ZuRTPCGraphPoint*& out_pPoints) -> const ZuRtpcCurveParams* {
    ZuUInt32 uPoint = 0;
    for (ZuUInt32 i = 0; i < uUsable; uPoint += in_pCurves[i++].numPoints)
      if (in_pCurves[i].paramID == in_old.paramID && in_pCurves[i].curveID == in_old.curveID) {
        out_pPoints = in_pPoints + uPoint;
        return &in_pCurves[i];
      }
    return nullptr;
  };
  // Existing curves that the list drops or changes go; equal ones stay.
  for (ZuUInt32 i = 0; i < m_rtpcCurves.Length();) {
    const ZuRtpcCurve* pOld = m_rtpcCurves.At(i);
    const ZuRTPCGraphPoint* pPoints = nullptr;
    const ZuRtpcCurveParams* pNew = findNew(*pOld, pPoints);
    if (pNew && pOld->Equal(*pNew, pPoints)) {
      ++i;
      continue;
    }
    // The index stays where it is, because the next curve moves into the freed place.
    RemoveRtpcCurve(pOld->curveID);
  }
  // Then every new curve not present joins, in its sorted place.
  ZuUInt32 uPoint = 0;
  // An ID still listed after the first pass belongs to an equal curve, so the ID alone decides.
  // uPoint also advances over curves that are skipped, to stay in step with the points.
  for (ZuUInt32 i = 0; i < uUsable; uPoint += in_pCurves[i++].numPoints)
    if (m_rtpcCurves.FindByID(in_pCurves[i].curveID) == m_rtpcCurves.End()) AddRtpcCurve(in_pCurves[i], in_pPoints + uPoint);
}

// ---- property values

PluginPropertyValue* CZuFxBase::FindProperty(ZuPluginPropertyId in_prop) {
  for (ZuUInt32 i = 0; i < m_propertyValues.Length(); ++i)
    if (m_propertyValues[i].propertyId == in_prop) return &m_propertyValues[i];
  return nullptr;
}

const PluginPropertyValue* CZuFxBase::FindPropertyValue(ZuPluginPropertyId in_prop) const {
  return const_cast<CZuFxBase*>(this)->FindProperty(in_prop);
}

void CZuFxBase::InitPropertyValue(ZuPluginPropertyId in_prop, ZuReal32 in_fValue, ZuUInt8 in_eAccum) {
  if (PluginPropertyValue* p = FindProperty(in_prop)) {
    p->fValue = in_fValue;
    p->rtpcAccum = in_eAccum;
    return;
  }
  // An entry that cannot be appended is skipped.
  m_propertyValues.AddLast({in_prop, in_eAccum, in_fValue});
}

bool CZuFxBase::SetPropertyValue(ZuPluginPropertyId in_prop, ZuReal32 in_fValue, ZuUInt8& out_eAccum) {
  PluginPropertyValue* p = FindProperty(in_prop);
  if (!p) {
    out_eAccum = ZuRtpcAccum_None;
    return m_propertyValues.AddLast({in_prop, ZuRtpcAccum_None, in_fValue}) != nullptr;
  }
  out_eAccum = p->rtpcAccum;
  if (p->fValue == in_fValue) return false;
  p->fValue = in_fValue;
  return true;
}

void CZuFxBase::SetValueAccumType(ZuPluginPropertyId in_prop, ZuUInt8 in_eAccum) {
  if (PluginPropertyValue* p = FindProperty(in_prop)) {
    p->rtpcAccum = in_eAccum;
    return;
  }
  // None adds nothing, since SetPropertyValue treats a missing entry as None anyway.
  if (in_eAccum != ZuRtpcAccum_None) m_propertyValues.AddLast({in_prop, in_eAccum, NeutralBase(in_eAccum)});
}

void CZuFxBase::CalculateProperty(ZuPluginPropertyId in_prop) {
  ForEachInstance([&](PluginRTPCSub& s) { s.CalculateProperty(in_prop); });
}

void CZuFxBase::CalculateProperties() {
  ForEachInstance([&](PluginRTPCSub& s) { s.CalculateProperties(); });
}

void CZuFxBase::SetFXParam(ZuPluginParamID in_paramID, const void* in_pValue, ZuUInt32 in_uSize,
                           bool in_bSupportsRtpc) {
  if (!m_pParam) return;
  m_pParam->SetParam(in_paramID, in_pValue, in_uSize);
  if (in_uSize == sizeof(ZuReal32) && in_bSupportsRtpc) {
    ZuReal32 f;
    memcpy(&f, in_pValue, sizeof(f));
    ZuUInt8 accum = ZuRtpcAccum_None;
    // An unchanged base ends here without a push. With base 0.5 and no accumulation, a new 0.8 is
    // stored and sent straight to the instances; with a curve or state driving the property, they
    // recalculate it from 0.8 instead.
    if (!SetPropertyValue((ZuPluginPropertyId)in_paramID, f, accum)) return;
    if (accum != ZuRtpcAccum_None)
      ForEachInstance([&](PluginRTPCSub& s) { s.CalculateProperty((ZuUInt16)in_paramID, f); });
    else
      ForEachInstance([&](PluginRTPCSub& s) { s.SetPluginParam(in_paramID, &f, sizeof(f)); });
    return;
  }
  ForEachInstance([&](PluginRTPCSub& s) { s.SetPluginParam(in_paramID, in_pValue, in_uSize); });
}

// ---- states

const ZuStatePropertyInfo* CZuFxBase::FindStateProperty(ZuUInt16 in_propertyId) const {
  const StatePropertyArray* pList = GetStateProperties();
  if (!pList) return nullptr;
  for (const ZuStatePropertyInfo& i : *pList)
    if (i.propertyId == in_propertyId) return &i;
  return nullptr;
}

void CZuFxBase::StatePropertiesChanged() {
  // With no state chunk, the accumulation types are left alone. Otherwise each state property
  // passes its type to the base entry, and a driven one without an entry gets a neutral base.
  if (!GetStateProperties() || !FirstStateChunk()) return;
  for (const ZuStatePropertyInfo& i : *GetStateProperties()) SetValueAccumType(i.propertyId, i.accumType);
}

void CZuFxBase::PushStateParamUpdate(ZuStatePropertyId in_prop, ZuUInt8 in_accum, ZuStateGroupID in_group,
                                     ZuReal32 in_fOld, ZuReal32 in_fNew, bool /*in_bTransitionDone*/) {
  ForEachInstance([&](PluginRTPCSub& s) {
    s.UpdateTargetParam(PluginPropertyUpdateType_State, in_group, in_prop, in_accum, in_fOld, in_fNew);
  });
}

void CZuFxBase::UpdateStateParamTargets() {
  // The accumulation types are stored first, so that the recalculation does not run on old ones.
  StatePropertiesChanged();
  CalculateProperties();
}

void CZuFxBase::NotifyStateParamTargets() {
  StatePropertiesChanged();
  CalculateProperties();
}
