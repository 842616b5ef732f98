#include "ZU/SoundEngine/Common/ZuStateAware.h"

#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"
#include "ZU/SoundEngine/Common/ZuActionParams.h"

namespace {

// One group of the chunk, checked and stepped over.
ZURESULT SkipGroup(ZuReadCursor& io_cur) {
  io_cur.U32();  // group ID, ordered by the caller
  io_cur.U8();   // sync type
  const ZuUInt32 uStates = io_cur.VarU32();
  if (!io_cur.CountFits(uStates, 6)) return ZU_BankReadError;
  ZuUInt64 lastState = 0;
  for (ZuUInt32 s = 0; s < uStates; ++s) {
    const ZuUInt32 stateID = io_cur.U32();
    const ZuUInt32 n = io_cur.U16();
    if (!io_cur.CountFits(n, 6)) return ZU_BankReadError;
    if (s > 0 && stateID <= lastState) return ZU_BankReadError;
    lastState = stateID;
    ZuUInt32 lastProp = 0;
    for (ZuUInt32 i = 0; i < n; ++i) {
      const ZuUInt32 prop = io_cur.U16();
      if (i > 0 && prop <= lastProp) return ZU_InvalidParameter;
      lastProp = prop;
    }
    io_cur.Skip(4 * n);
    if (!io_cur.Ok()) return ZU_BankReadError;
  }
  return ZU_Success;
}

}  // namespace

ZURESULT CZuStateAware::ReadStateChunk(ZuReadCursor& io_cur) {
  ZuSeamCalls::Record("CZuStateAware::ReadStateChunk");
  // The whole chunk is checked before the property list is kept.
  ZuReadCursor check = io_cur;
  const ZuUInt32 uProps = check.VarU32();
  if (!check.CountFits(uProps, 3)) return ZU_BankReadError;
  const ZuReadCursor props = check;
  for (ZuUInt32 i = 0; i < uProps; ++i) {
    if (check.VarU32() > 0xFFFF) return ZU_BankReadError;
    check.Skip(2);
  }
  const ZuUInt32 uGroups = check.VarU32();
  if (!check.CountFits(uGroups, 6)) return ZU_BankReadError;
  ZuUInt32 lastGroup = 0;
  for (ZuUInt32 g = 0; g < uGroups; ++g) {
    ZuReadCursor peek = check;
    const ZuUInt32 groupID = peek.U32();
    if (g > 0 && groupID >= lastGroup) return ZU_BankReadError;
    lastGroup = groupID;
    const ZURESULT r = SkipGroup(check);
    if (r != ZU_Success) return r;
  }
  if (!check.Ok()) return ZU_BankReadError;

  if (uProps > 0) {
    if (!EnsureStateData()) return ZU_InsufficientMemory;
    StatePropertyArray* pList = GetStateProperties();
    if (!pList || !pList->Resize(uProps)) return ZU_InsufficientMemory;
    ZuReadCursor cur = props;
    for (ZuUInt32 i = 0; i < uProps; ++i) {
      ZuStatePropertyInfo& info = (*pList)[i];
      info.propertyId = (ZuStatePropertyId)cur.VarU32();
      info.accumType = cur.U8();
      info.inDb = cur.U8() != 0;
    }
    StatePropertiesChanged();
  }
  io_cur = check;
  m_bUseState = 1;
  NotifyStateParamTargets();
  return ZU_Success;
}

bool CZuStateAware::CheckSyncTypes(ZuUInt32, CZuStateSyncArray*) { return false; }

void CZuStateAware::FlushStateTransitions() {}

bool CZuStateAware::IsActionApplicableToStateTransitions(const ActionParams& in_params) {
  return (in_params.eType == ActionParamType_Pause || in_params.eType == ActionParamType_Resume) &&
         in_params.bApplyToStateTransitions && in_params.bIsMasterCall;
}

void CZuStateAware::ApplyActionToStateTransitions(const ActionParams& in_params) {
  if (in_params.eType == ActionParamType_Pause) PauseTransitions(true);
  else if (in_params.eType == ActionParamType_Resume) PauseTransitions(false);
}

void CZuStateAware::PauseTransitions(bool in_bPause) {
  ZuSeamCalls::Record(in_bPause ? "CZuStateAware::PauseTransitions" : "CZuStateAware::ResumeTransitions",
                      (ZuUInt64)(ZuUIntPtr)this);
}
