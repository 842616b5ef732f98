// Seam: the state part of nodes and buses, as far as their bank items need it. The state chunk of a
// bank item is checked whole and its state property list kept; state groups, their values and their
// transitions come with the state-aware objects, so states contribute nothing yet.
#pragma once

#include "ZU/SoundEngine/Common/ZuArray.h"
#include "ZU/SoundEngine/Common/ZuReadCursor.h"
#include "ZU/SoundEngine/Common/ZuResult.h"

struct ActionParams;

typedef ZuUInt16 ZuStatePropertyId;

struct ZuStatePropertyInfo {
  ZuStatePropertyId propertyId = 0xFFFF;
  ZuUInt8 accumType = 2;  // additive
  bool inDb = false;
};
typedef ZuArray<ZuStatePropertyInfo, const ZuStatePropertyInfo&, ZuArrayAllocatorNoAlign<ZuMemID_Structure>>
    StatePropertyArray;

enum ZuSyncType : ZuUInt8 {
  SyncTypeImmediate = 0,
  SyncTypeNextGrid = 1,
  SyncTypeNextBar = 2,
  SyncTypeNextBeat = 3,
  SyncTypeNextMarker = 4,
  SyncTypeNextUserMarker = 5,
  SyncTypeEntryMarker = 6,
  SyncTypeExitMarker = 7,
  SyncTypeExitNever = 8,
  SyncTypeLastExitPosition = 9,
};
typedef ZuArray<ZuSyncType, ZuSyncType, ZuArrayAllocatorNoAlign<ZuMemID_Object>> CZuStateSyncArray;

class CZuStateAware {
 public:
  CZuStateAware() : m_bUseState(1) {}
  virtual ~CZuStateAware() {}

  // The owner's storage.
  virtual StatePropertyArray* GetStateProperties() = 0;
  virtual bool EnsureStateData() = 0;
  virtual bool HaveStateData() const = 0;
  // The state property list was replaced.
  virtual void StatePropertiesChanged() {}
  // Re-read every state value.
  virtual void NotifyStateParamTargets() {}

  // The bank's state chunk: the property list is kept, the groups are checked (strictly decreasing
  // group IDs, strictly increasing state IDs and property IDs) and stepped over.
  // ZU_BankReadError for a chunk that does not fit its bytes or is out of order,
  // ZU_InvalidParameter for unsorted property IDs, ZU_InsufficientMemory.
  virtual ZURESULT ReadStateChunk(ZuReadCursor& io_cur);

  // Without state groups no object decides when music applies a state change.
  bool CheckSyncTypes(ZuUInt32 in_stateGroup, CZuStateSyncArray* io_pSyncTypes);
  void FlushStateTransitions();
  // A master pause or resume that asks for it reaches state transitions too.
  static bool IsActionApplicableToStateTransitions(const ActionParams& in_params);
  // Pauses or resumes the object's running state transitions; other actions change nothing.
  void ApplyActionToStateTransitions(const ActionParams& in_params);
  // Transitions run with the state-aware objects: until then the request is only recorded.
  void PauseTransitions(bool in_bPause);

  ZuUInt8 m_bUseState;
};
