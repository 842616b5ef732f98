#include "SoundEngine/ZuAudiolib/Common/ZuAudioDevice.h"

#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuFXMemAlloc.h"
#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuRtpcCurveList.h"

namespace {
// One media entry: an index byte (entries are taken in order) and the media ID.
const ZuUInt32 kMediaEntryBytes = 5;
// One property value at its smallest: a one-byte ID, the accumulation and the value.
const ZuUInt32 kPropertyValueMinBytes = 6;
}  // namespace

CZuAudioDevice::CZuAudioDevice() : m_FXID(kNoPlugin), m_pParam(nullptr), m_effectSlots(this) {}

CZuAudioDevice::~CZuAudioDevice() {
  TermStateAware();
  m_effectSlots.Term();
  m_rtpcCurves.Term();
  TermParam();
}

CZuAudioDevice* CZuAudioDevice::Create() { return ZuNewIndexable<CZuAudioDevice>(); }

void CZuAudioDevice::TermParam() {
  if (m_pParam) m_pParam->Term(&ZuFXMemAlloc::m_instanceUpper);
  m_pParam = nullptr;
}

ZURESULT CZuAudioDevice::AddRtpcCurve(const ZuRtpcCurveParams& in_params, const ZuRTPCGraphPoint* in_pPoints) {
  ZuRtpcCurve* pCurve = nullptr;
  const ZURESULT res = m_rtpcCurves.Add(ZuRtpcCurve::Effect, ID(), in_params, in_pPoints, &pCurve);
  if (res != ZU_Success && res != ZU_PartialSuccess && pCurve) m_rtpcCurves.Remove(pCurve->curveID);
  return res == ZU_PartialSuccess ? ZU_Success : res;
}

ZURESULT CZuAudioDevice::ReadPlugin(ZuReadCursor& io_cur) {
  const ZuPluginID fxID = io_cur.U32();
  const ZuUInt32 uBlockSize = io_cur.U32();
  ZuReadCursor block = io_cur.Sub(uBlockSize);
  if (!io_cur.Ok()) return ZU_BankReadError;
  if (fxID == kNoPlugin) {
    TermParam();
    m_FXID = fxID;
    return ZU_Success;
  }
  IZuPluginParam* pParam = nullptr;
  if (CZuEffectsMgr::AllocParams(&ZuFXMemAlloc::m_instanceUpper, fxID, pParam) != ZU_Success || !pParam) {
    // A plug-in without parameters, or one not registered here: only its ID is kept.
    m_FXID = fxID;
    return ZU_Success;
  }
  const ZURESULT e = pParam->Init(&ZuFXMemAlloc::m_instanceUpper, uBlockSize ? block.Current() : nullptr, uBlockSize);
  if (e != ZU_Success) {
    pParam->Term(&ZuFXMemAlloc::m_instanceUpper);
    return e;
  }
  TermParam();
  m_pParam = pParam;
  m_FXID = fxID;
  return ZU_Success;
}

ZURESULT CZuAudioDevice::ReadMedia(ZuReadCursor& io_cur) {
  const ZuUInt32 uCount = io_cur.U8();
  if (!io_cur.CountFits(uCount, kMediaEntryBytes)) return ZU_BankReadError;
  if (!m_media.Resize(uCount)) return ZU_InsufficientMemory;
  for (ZuUInt32 i = 0; i < uCount; ++i) {
    io_cur.Skip(1);
    m_media[i] = io_cur.U32();
  }
  return io_cur.Ok() ? ZU_Success : ZU_BankReadError;
}

ZURESULT CZuAudioDevice::ReadPropertyValues(ZuReadCursor& io_cur) {
  const ZuUInt32 uCount = io_cur.U16();
  if (!io_cur.CountFits(uCount, kPropertyValueMinBytes)) return ZU_BankReadError;
  if (m_propertyValues.Reserve(m_propertyValues.Length() + uCount) != ZU_Success) return ZU_InsufficientMemory;
  for (ZuUInt32 i = 0; i < uCount; ++i) {
    const ZuUInt32 propertyId = io_cur.VarU32();
    PropertyValue v;
    v.propertyId = (ZuUInt16)propertyId;
    v.rtpcAccum = io_cur.U8();
    v.fValue = io_cur.F32();
    if (!io_cur.Ok() || propertyId > 0xFFFF) return ZU_BankReadError;
    PropertyValue* pEntry = nullptr;
    for (ZuUInt32 k = 0; k < m_propertyValues.Length() && !pEntry; ++k)
      if (m_propertyValues[k].propertyId == v.propertyId) pEntry = &m_propertyValues[k];
    if (pEntry)
      *pEntry = v;
    else
      m_propertyValues.AddLast(v);
  }
  return ZU_Success;
}

ZURESULT CZuAudioDevice::SetInitialValues(ZuReadCursor in_body) {
  ZuReadCursor& cur = in_body;
  if (!cur.Skip(4)) return ZU_BankReadError;
  ZURESULT e = ReadPlugin(cur);
  if (e == ZU_Success) e = ReadMedia(cur);
  if (e == ZU_Success) e = ZuRtpcCurveListReader::Read(cur, *this);
  if (e == ZU_Success) e = ReadStateChunk(cur);
  if (e == ZU_Success) e = ReadPropertyValues(cur);
  if (e == ZU_Success) e = m_effectSlots.SetInitialValues(cur);
  return e;
}

CZuAudioDevice* CZuAudioDevice::Find(ZuUniqueID in_shareSetID) {
  return g_pIndex ? g_pIndex->GetPtrAndAddRef<CZuAudioDevice>(in_shareSetID) : nullptr;
}

bool CZuAudioDevice::FindSinkPlugin(ZuUniqueID in_shareSetID, ZuPluginID& out_pluginKey) {
  CZuAudioDevice* p = Find(in_shareSetID);
  if (!p) return false;
  out_pluginKey = p->GetFXID();
  p->Release();
  return true;
}
