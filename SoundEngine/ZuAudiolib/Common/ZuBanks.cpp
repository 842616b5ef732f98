/*
 * Turns public bank, event, game-sync and media calls into work for the bank manager, and rewrites
 * a bank so that its compressed media are stored decoded. A queued request passes through a Fill
 * function, which puts the arguments into a command record, and then through Send, which queues it
 * with the caller's callback, or SendAndWait, which queues it and blocks for the result. Media
 * tables, I/O settings and callback cancelling call the manager directly. DecodeBank does not use
 * the queue: it works on the calling thread in two passes, first to validate and measure, then to
 * write.
 */
#include "ZU/SoundEngine/Common/ZuBanks.h"

#include <string.h>

#include "ZU/SoundEngine/Common/ZuIdHash.h"
#include "SoundEngine/ZuAudiolib/Common/ZuFileParserBase.h"
#include "ZU/SoundEngine/Common/ZuBankMgr.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"

namespace ZU {
namespace SoundEngine {

namespace {

typedef CZuBankMgr::ZuBankQueueItem Item;

// Fills the command; a failure is the call's result and nothing is queued.
template <class F>
ZURESULT Send(ZuBankCallbackFunc in_pfn, void* in_pCookie, F&& in_fill) {
  // The global is read once into a local, so the null check and the later QueueBankCommand work on
  // the same pointer.
  CZuBankMgr* pMgr = g_pBankManager;
  if (!pMgr) return ZU_NotInitialized;
  Item item;
  ZURESULT r = in_fill(item);
  // A fill can fail after it has put an allocated name or ID array into the record. Nothing is
  // queued in that case, so the memory has to be given back here.
  if (r != ZU_Success) {
    item.FreeOwned();
    return r;
  }
  item.callbackInfo.pfnBankCallback = in_pfn;
  item.callbackInfo.pCookie = in_pCookie;
  return pMgr->QueueBankCommand(item);
}

// The synchronous form: the command reports to a waiting record on this stack.
template <class F>
ZURESULT SendAndWait(F&& in_fill) {
  CZuBankMgr* pMgr = g_pBankManager;
  if (!pMgr) return ZU_NotInitialized;
  // This record lives in the current stack frame and its address goes out as the callback cookie.
  // The function must therefore not return between queueing the command and WaitForSyncOp, or the
  // report would be written into a dead frame.
  ZuSyncCaller caller;
  ZURESULT r = pMgr->InitSyncOp(caller);
  if (r != ZU_Success) return r;
  Item item;
  r = in_fill(item);
  if (r == ZU_Success) {
    item.callbackInfo.pfnBankCallback = g_pDefaultBankCallbackFunc;
    item.callbackInfo.pCookie = &caller;
    r = pMgr->QueueBankCommand(item);
  } else {
    item.FreeOwned();
  }
  // Reached after a failed fill or a failed queueing too. The result goes in with the record, so
  // an InitSyncOp that succeeded is matched by one WaitForSyncOp on each path.
  return pMgr->WaitForSyncOp(caller, r);
}

// Refuses null, and accepts a length of exactly kMaxFileNameLength. The ".bnk" that the fill
// functions pass along with the name is not counted in this check.
bool NameFits(const char* in_pszName) {
  return in_pszName && strlen(in_pszName) <= CZuBankReader::kMaxFileNameLength;
}

// Shared by both forms of loading by name. The blocking form can borrow the caller's string,
// because it does not return before the command has reported. The callback form returns right
// after queueing, when the caller may already discard the string, so it asks for a copy.
ZURESULT FillLoadByName(Item& io_item, const char* in_pszName, ZuBankType in_type, bool in_bBorrow) {
  io_item.eType = CZuBankMgr::QueueItemLoad;
  io_item.bankType = in_type;
  io_item.bankID = GetBankIDFromString(in_pszName);
  io_item.bankLoadFlag = CZuBankMgr::ZuBankLoadFlag_None;
  // The type is tested before the name is stored, so a refused type never costs an allocation.
  if (!ZuIsValidBankType(in_type)) return ZU_InvalidBankType;
  return in_bBorrow ? io_item.fileName.Set(in_pszName, ".bnk") : io_item.fileName.Copy(in_pszName, ".bnk");
}

// No file name is set here: the UsingFileID flag marks the command as one that carries just the
// ID.
ZURESULT FillLoadByID(Item& io_item, ZuBankID in_bankID, ZuBankType in_type) {
  io_item.eType = CZuBankMgr::QueueItemLoad;
  io_item.bankType = in_type;
  io_item.bankID = in_bankID;
  io_item.bankLoadFlag = CZuBankMgr::ZuBankLoadFlag_UsingFileID;
  return ZuIsValidBankType(in_type) ? ZU_Success : ZU_InvalidBankType;
}

// Reads the bank's ID and type from its own header data instead of taking them from the caller.
// The record keeps the raw data pointer in both modes, even for the out-of-place copy, so with the
// callback forms the buffer must stay readable after the call returns, until the command has been
// carried out.
ZURESULT FillLoadMemory(Item& io_item, const void* in_pData, ZuUInt32 in_uSize, bool in_bInPlace,
                        ZuBankID& out_bankID, ZuBankType* out_pType) {
  ZuBankType type = ZuBankType_User;
  ZURESULT r = CZuBankParser::GetBankInfoFromPtr(in_pData, in_uSize, in_bInPlace, out_bankID, type);
  // Written before the result is tested, so the caller's type variable is set on failure as well.
  // It starts from ZuBankType_User in case the parser leaves it alone.
  if (out_pType) *out_pType = type;
  if (r != ZU_Success) return r;
  // A caller that did not ask for the type has no way to learn it, so only a user bank is accepted
  // from it. A caller that passed out_pType gets any valid type.
  if (!out_pType ? type != ZuBankType_User : !ZuIsValidBankType(type)) return ZU_InvalidBankType;
  io_item.eType = CZuBankMgr::QueueItemLoad;
  io_item.bankType = type;
  io_item.bankID = out_bankID;
  io_item.bankLoadFlag =
      in_bInPlace ? CZuBankMgr::ZuBankLoadFlag_FromMemoryInPlace : CZuBankMgr::ZuBankLoadFlag_FromMemoryOutOfPlace;
  io_item.load.pInMemoryBank = in_pData;
  io_item.load.ui32InMemoryBankSize = in_uSize;
  return ZU_Success;
}

// The bank is identified by ID and, for a bank loaded from memory, by the address it was loaded
// from. That is why the size can stay 0: the memory is not read through this record, the pointer
// serves as a key.
ZURESULT FillUnload(Item& io_item, ZuBankID in_bankID, const char* in_pszName, const void* in_pInMemory,
                    ZuBankType in_type) {
  io_item.eType = CZuBankMgr::QueueItemUnload;
  io_item.bankType = in_type;
  io_item.bankID = in_bankID;
  io_item.bankLoadFlag =
      in_pInMemory ? CZuBankMgr::ZuBankLoadFlag_FromMemoryInPlace : CZuBankMgr::ZuBankLoadFlag_None;
  io_item.load.pInMemoryBank = in_pInMemory;
  io_item.load.ui32InMemoryBankSize = 0;
  // The bank is found by its ID: a name that cannot be copied is not needed.
  if (in_pszName && io_item.fileName.Copy(in_pszName, ".bnk") != ZU_Success) io_item.fileName.Term();
  return ZU_Success;
}

// Preparation_Unload is the one value that yields an unprepare command; the others prepare, and
// Preparation_LoadAndDecode additionally sets bDecode. With a name the flag is None and the name
// is copied, even for the blocking form; with a null name the bank is addressed by its ID.
ZURESULT FillPrepareBank(Item& io_item, PreparationType in_eType, ZuBankID in_bankID, const char* in_pszName,
                         ZuBankContent in_uFlags, ZuBankType in_type) {
  io_item.eType =
      in_eType == Preparation_Unload ? CZuBankMgr::QueueItemUnprepareBank : CZuBankMgr::QueueItemPrepareBank;
  io_item.bankType = in_type;
  io_item.bankID = in_bankID;
  io_item.bankLoadFlag = in_pszName ? CZuBankMgr::ZuBankLoadFlag_None : CZuBankMgr::ZuBankLoadFlag_UsingFileID;
  io_item.bankPreparation.uFlags = in_uFlags;
  io_item.bankPreparation.bDecode = in_eType == Preparation_LoadAndDecode;
  if (!ZuIsValidBankType(in_type)) return ZU_InvalidBankType;
  return in_pszName ? io_item.fileName.Copy(in_pszName, ".bnk") : ZU_Success;
}

// One ID travels in the record itself; more are copied into memory the command owns.
template <class T>
ZURESULT CopyIDs(const T* in_pIDs, ZuUInt32 in_uNum, T& out_single, T*& out_pArray) {
  if (in_uNum == 1) {
    out_single = in_pIDs[0];
    return ZU_Success;
  }
  out_pArray = static_cast<T*>(ZU::MemoryMgr::Malloc(ZuMemID_Object, sizeof(T) * in_uNum));
  if (!out_pArray) return ZU_InsufficientMemory;
  memcpy(out_pArray, in_pIDs, sizeof(T) * in_uNum);
  return ZU_Success;
}

// Preparation_Load selects the prepare command, and other values select unprepare.
ZURESULT FillPrepareEvent(Item& io_item, PreparationType in_eType, const ZuUniqueID* in_pIDs, ZuUInt32 in_uNum) {
  io_item.eType =
      in_eType == Preparation_Load ? CZuBankMgr::QueueItemPrepareEvent : CZuBankMgr::QueueItemUnprepareEvent;
  // Count and pointer get defined values before the first possible return, since a failed fill
  // ends in FreeOwned and that must not find leftovers in the record.
  io_item.prepare.numEvents = 0;
  io_item.prepare.pEventID = nullptr;
  if (!in_uNum || !in_pIDs) return ZU_InvalidParameter;
  const ZURESULT r = CopyIDs(in_pIDs, in_uNum, io_item.prepare.eventID, io_item.prepare.pEventID);
  // The count is raised only once the IDs are in place, so a failed allocation leaves the record
  // describing zero events.
  if (r == ZU_Success) io_item.prepare.numEvents = in_uNum;
  return r;
}

// Same record as FillPrepareEvent, but the IDs are hashed from names straight into the owned
// array, which saves the temporary array that CopyIDs would need as its source. The hashing is
// finished before the command is queued, so the caller's strings are not needed afterwards, even
// by the callback form.
ZURESULT FillPrepareEventNames(Item& io_item, PreparationType in_eType, const char** in_ppszNames, ZuUInt32 in_uNum) {
  io_item.eType =
      in_eType == Preparation_Load ? CZuBankMgr::QueueItemPrepareEvent : CZuBankMgr::QueueItemUnprepareEvent;
  io_item.prepare.numEvents = 0;
  io_item.prepare.pEventID = nullptr;
  if (!in_uNum || !in_ppszNames) return ZU_InvalidParameter;
  if (in_uNum == 1) {
    io_item.prepare.eventID = GetIDFromString(in_ppszNames[0]);
  } else {
    ZuUniqueID* p = static_cast<ZuUniqueID*>(ZU::MemoryMgr::Malloc(ZuMemID_Object, sizeof(ZuUniqueID) * in_uNum));
    if (!p) return ZU_InsufficientMemory;
    for (ZuUInt32 i = 0; i < in_uNum; ++i) p[i] = GetIDFromString(in_ppszNames[i]);
    io_item.prepare.pEventID = p;
  }
  io_item.prepare.numEvents = in_uNum;
  return ZU_Success;
}

// One command type covers both directions: bSupported is true for Preparation_Load and false
// otherwise. As with events, one ID sits in the record and several go into an array that the
// command owns.
ZURESULT FillGameSyncs(Item& io_item, PreparationType in_eType, ZuGroupType in_eGroup, ZuUInt32 in_groupID,
                       const ZuUInt32* in_pIDs, ZuUInt32 in_uNum) {
  io_item.eType = CZuBankMgr::QueueItemSupportedGameSync;
  io_item.gameSync.eGroupType = in_eGroup;
  io_item.gameSync.uGroupID = in_groupID;
  io_item.gameSync.bSupported = in_eType == Preparation_Load;
  io_item.gameSync.uNumGameSync = 0;
  io_item.gameSync.pGameSyncID = nullptr;
  if (!in_uNum || !in_pIDs) return ZU_InvalidParameter;
  const ZURESULT r = CopyIDs(in_pIDs, in_uNum, io_item.gameSync.gameSyncID, io_item.gameSync.pGameSyncID);
  if (r == ZU_Success) io_item.gameSync.uNumGameSync = in_uNum;
  return r;
}

// The group name and the value names are turned into IDs here, so the queued command has the same
// shape as one from FillGameSyncs.
ZURESULT FillGameSyncNames(Item& io_item, PreparationType in_eType, ZuGroupType in_eGroup, const char* in_pszGroup,
                           const char** in_ppszNames, ZuUInt32 in_uNum) {
  io_item.eType = CZuBankMgr::QueueItemSupportedGameSync;
  io_item.gameSync.eGroupType = in_eGroup;
  io_item.gameSync.uGroupID = GetIDFromString(in_pszGroup);
  io_item.gameSync.bSupported = in_eType == Preparation_Load;
  // Defined before the argument check for the same reason as in the event fills: the failure path
  // releases what the record owns.
  io_item.gameSync.uNumGameSync = 0;
  io_item.gameSync.pGameSyncID = nullptr;
  if (!in_uNum || !in_ppszNames) return ZU_InvalidParameter;
  if (in_uNum == 1) {
    io_item.gameSync.gameSyncID = GetIDFromString(in_ppszNames[0]);
  } else {
    ZuUInt32* p = static_cast<ZuUInt32*>(ZU::MemoryMgr::Malloc(ZuMemID_Object, sizeof(ZuUInt32) * in_uNum));
    if (!p) return ZU_InsufficientMemory;
    for (ZuUInt32 i = 0; i < in_uNum; ++i) p[i] = GetIDFromString(in_ppszNames[i]);
    io_item.gameSync.pGameSyncID = p;
  }
  io_item.gameSync.uNumGameSync = in_uNum;
  return ZU_Success;
}

// For commands without arguments; it returns a result only to fit what Send and SendAndWait expect
// of a fill.
ZURESULT FillSimple(Item& io_item, CZuBankMgr::ZuBankQueueItemType in_eType) {
  io_item.eType = in_eType;
  return ZU_Success;
}

}  // namespace

// The ID is handed out before the checks, so the caller receives it even when the load is refused.
ZURESULT LoadBank(const char* in_pszString, ZuBankID& out_bankID, ZuBankType in_bankType) {
  out_bankID = GetBankIDFromString(in_pszString);
  // Send and SendAndWait test the manager as well. It is tested here first so that a missing
  // manager is reported as ZU_NotInitialized rather than hidden behind a complaint about the name.
  if (!g_pBankManager) return ZU_NotInitialized;
  if (!NameFits(in_pszString)) return ZU_InvalidParameter;
  return SendAndWait([&](Item& io) { return FillLoadByName(io, in_pszString, in_bankType, true); });
}

ZURESULT LoadBank(const char* in_pszString, ZuBankCallbackFunc in_pfnBankCallback, void* in_pCookie,
                  ZuBankID& out_bankID, ZuBankType in_bankType) {
  out_bankID = GetBankIDFromString(in_pszString);
  if (!g_pBankManager) return ZU_NotInitialized;
  if (!NameFits(in_pszString)) return ZU_InvalidParameter;
  // Capturing by reference is sound although the load finishes later: the fill runs inside Send,
  // and what is queued afterwards is the record, not the lambda.
  return Send(in_pfnBankCallback, in_pCookie,
              [&](Item& io) { return FillLoadByName(io, in_pszString, in_bankType, false); });
}

ZURESULT LoadBank(ZuBankID in_bankID, ZuBankType in_bankType) {
  return SendAndWait([&](Item& io) { return FillLoadByID(io, in_bankID, in_bankType); });
}

ZURESULT LoadBank(ZuBankID in_bankID, ZuBankCallbackFunc in_pfnBankCallback, void* in_pCookie,
                  ZuBankType in_bankType) {
  return Send(in_pfnBankCallback, in_pCookie, [&](Item& io) { return FillLoadByID(io, in_bankID, in_bankType); });
}

// The View functions pass true for in-place use and the Copy functions pass false. In each of them
// the output references are written while the record is filled, before it is queued, so the
// callback forms do not touch them after returning.
ZURESULT LoadBankMemoryView(const void* in_p, ZuUInt32 in_u, ZuBankID& out_bankID) {
  return SendAndWait([&](Item& io) { return FillLoadMemory(io, in_p, in_u, true, out_bankID, nullptr); });
}
ZURESULT LoadBankMemoryView(const void* in_p, ZuUInt32 in_u, ZuBankID& out_bankID, ZuBankType& out_bankType) {
  return SendAndWait([&](Item& io) { return FillLoadMemory(io, in_p, in_u, true, out_bankID, &out_bankType); });
}
ZURESULT LoadBankMemoryView(const void* in_p, ZuUInt32 in_u, ZuBankCallbackFunc in_pfn, void* in_pCookie,
                            ZuBankID& out_bankID) {
  return Send(in_pfn, in_pCookie, [&](Item& io) { return FillLoadMemory(io, in_p, in_u, true, out_bankID, nullptr); });
}
ZURESULT LoadBankMemoryView(const void* in_p, ZuUInt32 in_u, ZuBankCallbackFunc in_pfn, void* in_pCookie,
                            ZuBankID& out_bankID, ZuBankType& out_bankType) {
  return Send(in_pfn, in_pCookie,
              [&](Item& io) { return FillLoadMemory(io, in_p, in_u, true, out_bankID, &out_bankType); });
}
ZURESULT LoadBankMemoryCopy(const void* in_p, ZuUInt32 in_u, ZuBankID& out_bankID) {
  return SendAndWait([&](Item& io) { return FillLoadMemory(io, in_p, in_u, false, out_bankID, nullptr); });
}
ZURESULT LoadBankMemoryCopy(const void* in_p, ZuUInt32 in_u, ZuBankID& out_bankID, ZuBankType& out_bankType) {
  return SendAndWait([&](Item& io) { return FillLoadMemory(io, in_p, in_u, false, out_bankID, &out_bankType); });
}
ZURESULT LoadBankMemoryCopy(const void* in_p, ZuUInt32 in_u, ZuBankCallbackFunc in_pfn, void* in_pCookie,
                            ZuBankID& out_bankID) {
  return Send(in_pfn, in_pCookie, [&](Item& io) { return FillLoadMemory(io, in_p, in_u, false, out_bankID, nullptr); });
}
ZURESULT LoadBankMemoryCopy(const void* in_p, ZuUInt32 in_u, ZuBankCallbackFunc in_pfn, void* in_pCookie,
                            ZuBankID& out_bankID, ZuBankType& out_bankType) {
  return Send(in_pfn, in_pCookie,
              [&](Item& io) { return FillLoadMemory(io, in_p, in_u, false, out_bankID, &out_bankType); });
}

// The name is reduced to an ID for the lookup, but travels along as well.
ZURESULT UnloadBank(const char* in_pszString, const void* in_pInMemory, ZuBankType in_bankType) {
  if (!g_pBankManager) return ZU_NotInitialized;
  if (!NameFits(in_pszString)) return ZU_InvalidParameter;
  return SendAndWait([&](Item& io) {
    return FillUnload(io, GetBankIDFromString(in_pszString), in_pszString, in_pInMemory, in_bankType);
  });
}
ZURESULT UnloadBank(ZuBankID in_bankID, const void* in_pInMemory, ZuBankType in_bankType) {
  return SendAndWait([&](Item& io) { return FillUnload(io, in_bankID, nullptr, in_pInMemory, in_bankType); });
}
ZURESULT UnloadBank(const char* in_pszString, const void* in_pInMemory, ZuBankCallbackFunc in_pfn, void* in_pCookie,
                    ZuBankType in_bankType) {
  if (!g_pBankManager) return ZU_NotInitialized;
  if (!NameFits(in_pszString)) return ZU_InvalidParameter;
  return Send(in_pfn, in_pCookie, [&](Item& io) {
    return FillUnload(io, GetBankIDFromString(in_pszString), in_pszString, in_pInMemory, in_bankType);
  });
}
ZURESULT UnloadBank(ZuBankID in_bankID, const void* in_pInMemory, ZuBankCallbackFunc in_pfn, void* in_pCookie,
                    ZuBankType in_bankType) {
  return Send(in_pfn, in_pCookie,
              [&](Item& io) { return FillUnload(io, in_bankID, nullptr, in_pInMemory, in_bankType); });
}

ZURESULT PrepareBank(PreparationType in_e, const char* in_psz, ZuBankContent in_uFlags, ZuBankType in_type) {
  if (!g_pBankManager) return ZU_NotInitialized;
  if (!NameFits(in_psz)) return ZU_InvalidParameter;
  return SendAndWait([&](Item& io) {
    return FillPrepareBank(io, in_e, GetBankIDFromString(in_psz), in_psz, in_uFlags, in_type);
  });
}
// Passing nullptr as the name makes the fill choose the ID form.
ZURESULT PrepareBank(PreparationType in_e, ZuBankID in_bankID, ZuBankContent in_uFlags, ZuBankType in_type) {
  return SendAndWait([&](Item& io) { return FillPrepareBank(io, in_e, in_bankID, nullptr, in_uFlags, in_type); });
}
ZURESULT PrepareBank(PreparationType in_e, const char* in_psz, ZuBankCallbackFunc in_pfn, void* in_pCookie,
                     ZuBankContent in_uFlags, ZuBankType in_type) {
  if (!g_pBankManager) return ZU_NotInitialized;
  if (!NameFits(in_psz)) return ZU_InvalidParameter;
  return Send(in_pfn, in_pCookie, [&](Item& io) {
    return FillPrepareBank(io, in_e, GetBankIDFromString(in_psz), in_psz, in_uFlags, in_type);
  });
}
ZURESULT PrepareBank(PreparationType in_e, ZuBankID in_bankID, ZuBankCallbackFunc in_pfn, void* in_pCookie,
                     ZuBankContent in_uFlags, ZuBankType in_type) {
  return Send(in_pfn, in_pCookie,
              [&](Item& io) { return FillPrepareBank(io, in_e, in_bankID, nullptr, in_uFlags, in_type); });
}

ZURESULT PrepareEvent(PreparationType in_e, const ZuUniqueID* in_pIDs, ZuUInt32 in_uNum) {
  return SendAndWait([&](Item& io) { return FillPrepareEvent(io, in_e, in_pIDs, in_uNum); });
}
ZURESULT PrepareEvent(PreparationType in_e, const char** in_ppsz, ZuUInt32 in_uNum) {
  return SendAndWait([&](Item& io) { return FillPrepareEventNames(io, in_e, in_ppsz, in_uNum); });
}
ZURESULT PrepareEvent(PreparationType in_e, const ZuUniqueID* in_pIDs, ZuUInt32 in_uNum, ZuBankCallbackFunc in_pfn,
                      void* in_pCookie) {
  return Send(in_pfn, in_pCookie, [&](Item& io) { return FillPrepareEvent(io, in_e, in_pIDs, in_uNum); });
}
ZURESULT PrepareEvent(PreparationType in_e, const char** in_ppsz, ZuUInt32 in_uNum, ZuBankCallbackFunc in_pfn,
                      void* in_pCookie) {
  return Send(in_pfn, in_pCookie, [&](Item& io) { return FillPrepareEventNames(io, in_e, in_ppsz, in_uNum); });
}

ZURESULT PrepareGameSyncs(PreparationType in_e, ZuGroupType in_g, ZuUInt32 in_groupID, const ZuUInt32* in_pIDs,
                          ZuUInt32 in_uNum) {
  return SendAndWait([&](Item& io) { return FillGameSyncs(io, in_e, in_g, in_groupID, in_pIDs, in_uNum); });
}
ZURESULT PrepareGameSyncs(PreparationType in_e, ZuGroupType in_g, const char* in_pszGroup, const char** in_ppsz,
                          ZuUInt32 in_uNum) {
  return SendAndWait([&](Item& io) { return FillGameSyncNames(io, in_e, in_g, in_pszGroup, in_ppsz, in_uNum); });
}
ZURESULT PrepareGameSyncs(PreparationType in_e, ZuGroupType in_g, ZuUInt32 in_groupID, const ZuUInt32* in_pIDs,
                          ZuUInt32 in_uNum, ZuBankCallbackFunc in_pfn, void* in_pCookie) {
  return Send(in_pfn, in_pCookie, [&](Item& io) { return FillGameSyncs(io, in_e, in_g, in_groupID, in_pIDs, in_uNum); });
}
ZURESULT PrepareGameSyncs(PreparationType in_e, ZuGroupType in_g, const char* in_pszGroup, const char** in_ppsz,
                          ZuUInt32 in_uNum, ZuBankCallbackFunc in_pfn, void* in_pCookie) {
  return Send(in_pfn, in_pCookie,
              [&](Item& io) { return FillGameSyncNames(io, in_e, in_g, in_pszGroup, in_ppsz, in_uNum); });
}

ZURESULT ClearPreparedEvents() {
  return SendAndWait([](Item& io) { return FillSimple(io, CZuBankMgr::QueueItemUnprepareAllEvents); });
}

// Prepared events are released first, and the call waits for that to finish before it asks for the
// banks to be cleared. If the first step fails, its result is returned and the banks stay as they
// are.
ZURESULT ClearBanks() {
  const ZURESULT r = ClearPreparedEvents();
  if (r != ZU_Success) return r;
  return SendAndWait([](Item& io) { return FillSimple(io, CZuBankMgr::QueueItemClearBanks); });
}

// The media and I/O settings calls run on the calling thread and return the manager's answer
// directly, with no command and no callback.
ZURESULT SetMedia(const ZuSourceSettings* in_p, ZuUInt32 in_u) {
  return g_pBankManager ? g_pBankManager->AddMediaToTable(in_p, in_u) : ZU_NotInitialized;
}
ZURESULT UnsetMedia(const ZuSourceSettings* in_p, ZuUInt32 in_u) {
  return g_pBankManager ? g_pBankManager->RemoveMediaFromTable(in_p, in_u) : ZU_NotInitialized;
}
ZURESULT TryUnsetMedia(const ZuSourceSettings* in_p, ZuUInt32 in_u, ZURESULT* out_p) {
  return g_pBankManager ? g_pBankManager->TryRemoveMediaFromTable(in_p, in_u, out_p) : ZU_NotInitialized;
}

ZURESULT SetBankLoadIOSettings(ZuReal32 in_fThroughput, ZuPriority in_priority) {
  return g_pBankManager ? g_pBankManager->SetBankLoadIOSettings(in_fThroughput, in_priority) : ZU_NotInitialized;
}

void CancelBankCallbackCookie(void* in_pCookie) {
  if (g_pBankManager) g_pBankManager->CancelCookie(in_pCookie);
}

namespace {

// The tags are the four characters as GetU32 reads them, lowest byte first: 'D' is 0x44 and ends
// up in the low byte.
const ZuUInt32 kTagDidx = 0x58444944;  // "DIDX"
const ZuUInt32 kTagData = 0x41544144;  // "DATA"

// Rounds up to a multiple of 16: 17 becomes 32, 16 stays 16 and 0 stays 0. The 64-bit type keeps a
// size close to 4 GiB from wrapping to a small number.
ZuUInt64 Pad16(ZuUInt64 in_u) { return (in_u + 15) & ~(ZuUInt64)15; }

// Assembled byte by byte, because chunks can start at odd addresses and the bank is little-endian
// whatever the host is. The bytes 10 01 00 00 (hex) give 0x110, which is 272.
ZuUInt32 GetU32(const ZuUInt8* in_p) {
  return (ZuUInt32)in_p[0] | (ZuUInt32)in_p[1] << 8 | (ZuUInt32)in_p[2] << 16 | (ZuUInt32)in_p[3] << 24;
}
void PutU32(ZuUInt8* out_p, ZuUInt32 in_u) {
  for (int i = 0; i < 4; ++i) out_p[i] = (ZuUInt8)(in_u >> (8 * i));
}

// Decoded size of a medium the load would decode, 0 for one that is copied; a parse failure other
// than "not a media file" in out_eResult.
ZuUInt32 DecodedMediaSize(const ZuUInt8* in_pMedia, ZuUInt32 in_uSize, ZURESULT& out_eResult) {
  out_eResult = ZU_Success;
  ZuFileParser::FormatInfo info;
  memset(&info, 0, sizeof(info));
  ZuUInt32 uLoopStart = 0, uLoopEnd = 0, uDataSize = 0, uDataOffset = 0;
  const ZURESULT eParse = ZuFileParser::Parse(in_pMedia, in_uSize, info, nullptr, uLoopStart, uLoopEnd, uDataSize,
                                              uDataOffset, nullptr, nullptr, true);
  // Data that is not recognised as a media file is no error: 0 makes the caller copy it as it
  // stands.
  if (eParse == ZU_InvalidFile || eParse == ZU_AudioFileHeaderTooLarge) return 0;
  if (eParse != ZU_Success) {
    out_eResult = eParse;
    return 0;
  }
  const ZuUInt16 uTag = info.format.wFormatTag;
  const bool bDecoded = uTag == ZuFileParser::FormatTag_Vorbis || uTag == ZuFileParser::FormatTag_OpusFem ||
                        uTag == ZuFileParser::FormatTag_OggOpus;
  // A medium is also copied unchanged when its codec is not one of the three, when its data would
  // run past the medium, or when its format block is shorter than 28 bytes. The sum is taken in 64
  // bits so that it cannot wrap.
  if (!bDecoded || (ZuUInt64)uDataOffset + uDataSize > in_uSize || info.uFormatSize < 28) return 0;
  return CZuBankMgr::GetBufferSizeForDecodedMedia(info.pFormat, in_uSize, uDataOffset);
}

}  // namespace

// Has three modes. With pool -1 and a null io_pDecoded it only reports the size needed. With pool
// -1 and a buffer it writes there, and the buffer must hold at least that size. With a real pool
// it allocates the buffer and returns it through io_pDecoded.
ZURESULT DecodeBank(const void* in_pBank, ZuUInt32 in_uBankSize, ZuMemPoolId in_uPool, void*& io_pDecoded,
                    ZuUInt32& out_uDecodedSize) {
  out_uDecodedSize = 0;
  const ZuUInt8* pBank = static_cast<const ZuUInt8*>(in_pBank);
  if (!pBank) return ZU_InvalidParameter;
  // Size pass: every chunk within the bank, DIDX and DATA found wherever they stand.
  const ZuUInt8* pDidx = nullptr;
  ZuUInt32 uDidxSize = 0;
  const ZuUInt8* pData = nullptr;
  ZuUInt32 uDataSize = 0;
  ZuUInt64 uTotal = 0;
  for (ZuUInt64 uPos = 0; uPos + 8 <= in_uBankSize;) {
    const ZuUInt32 uTag = GetU32(pBank + uPos);
    const ZuUInt32 uSize = GetU32(pBank + uPos + 4);
    // With a 64-bit position the sum cannot wrap, so a huge chunk size is caught here. Fewer than
    // 8 bytes left over at the end of the bank are ignored by the loop condition.
    if (uPos + 8 + uSize > in_uBankSize) return ZU_InvalidFile;
    if (uTag == kTagDidx) {
      pDidx = pBank + uPos + 8;
      uDidxSize = uSize;
    }
    if (uTag == kTagData) {
      pData = pBank + uPos + 8;
      uDataSize = uSize;
      // Only the DATA header is counted here, because the size of its new body depends on the
      // media and is added entry by entry below.
      uTotal += 8;
    } else {
      uTotal += 8 + (ZuUInt64)uSize;
    }
    uPos += 8 + (ZuUInt64)uSize;
  }
  // An index entry takes 12 bytes, with the offset at byte 4 and the size at byte 8; a 24-byte
  // DIDX therefore gives 2 entries. Without both chunks there are no entries to process.
  const ZuUInt32 uEntries = pDidx && pData ? uDidxSize / 12 : 0;
  for (ZuUInt32 i = 0; i < uEntries; ++i) {
    const ZuUInt32 uOffset = GetU32(pDidx + 12 * i + 4);
    const ZuUInt32 uSize = GetU32(pDidx + 12 * i + 8);
    // The index addresses the DATA body only.
    if ((ZuUInt64)uOffset + uSize > uDataSize) return ZU_InvalidFile;
    ZURESULT eResult = ZU_Success;
    const ZuUInt32 uDecoded = DecodedMediaSize(pData + uOffset, uSize, eResult);
    if (eResult != ZU_Success) return eResult;
    uTotal += Pad16(uDecoded ? uDecoded : uSize);
  }
  // Chunk sizes and the reported total are 32-bit values, so a larger result cannot be expressed.
  if (uTotal > 0xFFFFFFFFull) return ZU_InsufficientMemory;
  out_uDecodedSize = (ZuUInt32)uTotal;
  const bool bAllocate = in_uPool != (ZuMemPoolId)-1;
  if (!bAllocate && !io_pDecoded) return ZU_Success;
  ZuUInt8* pOut = static_cast<ZuUInt8*>(io_pDecoded);
  if (bAllocate) {
    pOut = static_cast<ZuUInt8*>(ZU::MemoryMgr::Malign(in_uPool, (size_t)uTotal, 16));
    if (!pOut) return ZU_InsufficientMemory;
    io_pDecoded = pOut;
  }
  // The gaps left by rounding each medium up to 16 bytes are never written later. A 20-byte medium
  // is followed by 12 bytes that have their zeros from here.
  memset(pOut, 0, (size_t)uTotal);

  // Write pass: DATA is rewritten medium by medium; DIDX, before or after it, gets the new places.
  ZuUInt64 uOut = 0;
  ZURESULT eResult = ZU_Success;
  for (ZuUInt64 uPos = 0; uPos + 8 <= in_uBankSize && eResult == ZU_Success;) {
    const ZuUInt32 uTag = GetU32(pBank + uPos);
    const ZuUInt32 uSize = GetU32(pBank + uPos + 4);
    // The header is copied as it is; for DATA the size field is replaced once the new body length
    // is known.
    memcpy(pOut + uOut, pBank + uPos, 8);
    ZuUInt8* pBody = pOut + uOut + 8;
    if (uTag == kTagData) {
      ZuUInt64 uWritten = 0;
      for (ZuUInt32 i = 0; i < uEntries && eResult == ZU_Success; ++i) {
        const ZuUInt32 uOffset = GetU32(pDidx + 12 * i + 4);
        const ZuUInt32 uMediaSize = GetU32(pDidx + 12 * i + 8);
        ZURESULT eSize = ZU_Success;
        // The size pass has already returned on any parse error, so eSize is not examined again.
        const ZuUInt32 uDecoded = DecodedMediaSize(pData + uOffset, uMediaSize, eSize);
        if (uDecoded)
          eResult = CZuBankMgr::DecodeMedia(pData + uOffset, uMediaSize, pBody + uWritten, uDecoded);
        else
          memcpy(pBody + uWritten, pData + uOffset, uMediaSize);
        // Media are packed in index order, whatever their old offsets were. Decoded sizes of 100
        // and 40 go to offsets 0 and 112, and the body becomes 112 + 48 = 160 bytes long.
        uWritten += Pad16(uDecoded ? uDecoded : uMediaSize);
      }
      PutU32(pOut + uOut + 4, (ZuUInt32)uWritten);
      uOut += 8 + uWritten;
    } else {
      memcpy(pBody, pBank + uPos + 8, uSize);
      // Only the DIDX chunk that the size pass settled on is rewritten.
      if (uTag == kTagDidx && pDidx == pBank + uPos + 8) {
        ZuUInt64 uNewOffset = 0;
        for (ZuUInt32 i = 0; i < uEntries; ++i) {
          ZURESULT eSize = ZU_Success;
          const ZuUInt32 uMediaSize = GetU32(pDidx + 12 * i + 8);
          const ZuUInt32 uDecoded = DecodedMediaSize(pData + GetU32(pDidx + 12 * i + 4), uMediaSize, eSize);
          const ZuUInt32 uNewSize = uDecoded ? uDecoded : uMediaSize;
          PutU32(pBody + 12 * i + 4, (ZuUInt32)uNewOffset);
          PutU32(pBody + 12 * i + 8, uNewSize);
          // Must advance exactly as uWritten does in the DATA branch, or the index would point
          // beside the media. The entry keeps the size without padding: 100, not 112.
          uNewOffset += Pad16(uNewSize);
        }
      }
      uOut += 8 + (ZuUInt64)uSize;
    }
    uPos += 8 + (ZuUInt64)uSize;
  }
  // Only memory allocated here is freed, and the pointer is nulled so that the caller does not use
  // it. A buffer supplied by the caller stays with it, partly written.
  if (eResult != ZU_Success && bAllocate) {
    ZU::MemoryMgr::Free(in_uPool, pOut);
    io_pDecoded = nullptr;
  }
  return eResult;
}

}  // namespace SoundEngine
}  // namespace ZU
