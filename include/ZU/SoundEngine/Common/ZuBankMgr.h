// The bank manager: every bank command (load, unload, preparations, clear, loose media), the usage
// slots of loaded banks, the media table, the bank-name table and the completion callbacks. This
// base manager runs each command at once on the caller's thread, one command at a time; the
// threaded manager queues them for the bank thread.
//
// Lock order: the command lock (base manager), then the bank-list lock, then the media lock. Neither
// of the last two is ever held while the global lock is taken, a queue record is written or a
// callback runs.
#pragma once

#include <atomic>

#include "ZU/SoundEngine/Common/ZuAtomicList.h"
#include "ZU/SoundEngine/Common/ZuBankParser.h"
#include "ZU/SoundEngine/Common/ZuBankReader.h"
#include "ZU/SoundEngine/Common/ZuHashList.h"
#include "ZU/SoundEngine/Common/ZuLock.h"
#include "ZU/SoundEngine/Common/ZuMediaTable.h"
#include "ZU/SoundEngine/Common/ZuQueuedMsg.h"
#include "ZU/SoundEngine/Common/ZuThreads.h"
#include "ZU/SoundEngine/Common/ZuUsageSlot.h"

enum ZuGroupType { ZuGroupType_Switch = 0, ZuGroupType_State = 1 };

class CZuEvent;

// A bank name from "STID" becomes a file name only when it is a plain one: letters, digits, '_',
// '-', '.' and space, no "..", not empty.
bool ZuIsPlainBankFileName(const char* in_psz, size_t in_uLen);

namespace ZU {
namespace SoundEngine {

enum ZuBankContent { ZuBankContent_StructureOnly = 0, ZuBankContent_All = 1 };
enum PreparationType { Preparation_Load = 0, Preparation_Unload = 1, Preparation_LoadAndDecode = 2 };

// The waiting record of a synchronous bank call, on the caller's stack.
struct ZuSyncCaller {
  ZURESULT m_eResult = ZU_Fail;
  ZuEvent m_hEvent;
  bool m_bEventCreated = false;
  // Set when the unload this caller waits for has queued its kill: from then on the caller renders
  // what no audio thread renders, and gives up after kKillWaitMs.
  std::atomic<ZuInt64> m_killQueuedAtNs{0};
  // The slot being killed, until its callback is taken (both under the bank-list lock).
  CZuUsageSlot* m_pKilledSlot = nullptr;
};

// Stores the result in the sync caller (the cookie) and posts its event.
void DefaultBankCallbackFunc(ZuBankID in_bankID, const void* in_pInMemoryBankPtr, ZURESULT in_eLoadResult,
                             void* in_pCookie);

}  // namespace SoundEngine
}  // namespace ZU

// The callback synchronous calls use; null when the commands run on the caller (no bank thread).
extern ZuBankCallbackFunc g_pDefaultBankCallbackFunc;

// Installed by the music engine: called on the audio thread with a slot being killed, and with
// media being dropped (second argument 0).
typedef void (*ZuExternalUnloadBankHandlerCallback)(CZuUsageSlot* in_pSlot);
typedef void (*ZuExternalUnloadMediaHandlerCallback)(const ZuUInt8* in_pMedia, ZuUInt32 in_uUnused);
extern ZuExternalUnloadBankHandlerCallback g_pExternalUnloadBankHandlerCallback;
extern ZuExternalUnloadMediaHandlerCallback g_pExternalUnloadMediaHandlerCallback;

// A bank file name, owned or borrowed.
struct ZuFileNameString {
  const char* m_pStr = nullptr;
  bool m_bOwner = false;

  // Borrows in_pszName when it is longer than the extension and ends with it; else an owned copy
  // with the extension appended.
  ZURESULT Set(const char* in_pszName, const char* in_pszExtension);
  // Always an owned copy, the extension appended unless already there. Null: empty, ZU_Success.
  ZURESULT Copy(const char* in_pszName, const char* in_pszExtension);
  void Term();
  const char* Get() const { return m_pStr; }

 private:
  ZURESULT MakeOwned(const char* in_pszName, size_t in_uLen, const char* in_pszExt, size_t in_uExt);
};

// The registered cookies of requests with a callback; a callback is made only while its cookie is
// registered.
class CZuBankCallbackMgr {
 public:
  ZURESULT Init();
  void Term();
  ZURESULT AddCookie(void* in_pCookie);
  void RemoveOneCookie(void* in_pCookie);
  void CancelCookie(void* in_pCookie);
  bool IsRegistered(void* in_pCookie);
  // Calls the callback (when set and its cookie registered), then removes one registration.
  void DoCallback(ZuBankCallbackFunc in_pfn, ZuBankID in_id, const void* in_pInMemory, ZURESULT in_eResult,
                  void* in_pCookie);

 private:
  ZuAtomicList m_cookies;
};

class CZuBankMgr : public IZuBankLoadHost {
 public:
  enum ZuBankQueueItemType {
    QueueItemInvalid = -1,
    QueueItemLoad = 0,
    QueueItemUnload = 1,
    QueueItemPrepareEvent = 2,
    QueueItemUnprepareEvent = 3,
    QueueItemSupportedGameSync = 4,
    QueueItemUnprepareAllEvents = 5,
    QueueItemPrepareBank = 6,
    QueueItemUnprepareBank = 7,
    QueueItemClearBanks = 8,
    QueueItemLoadMediaFile = 9,
    QueueItemUnloadMediaFile = 10,
  };
  enum ZuBankLoadFlag {
    ZuBankLoadFlag_None = 0,
    ZuBankLoadFlag_UsingFileID = 1,
    ZuBankLoadFlag_FromMemoryInPlace = 2,
    ZuBankLoadFlag_FromMemoryOutOfPlace = 3,
  };

  struct ZuBankCompletionNotifInfo {
    ZuBankCallbackFunc pfnBankCallback = nullptr;
    void* pCookie = nullptr;
  };
  struct ZuBankQueueItemLoad {
    const void* pInMemoryBank;
    ZuUInt32 ui32InMemoryBankSize;
  };
  struct ZuPrepareEventQueueItemLoad {
    ZuUInt32 numEvents;
    union {
      ZuUniqueID eventID;    // one event
      ZuUniqueID* pEventID;  // more: owned by the command (ZuMemID_Object)
    };
    ZuUniqueID* Events() { return numEvents == 1 ? &eventID : pEventID; }
  };
  struct ZuPrepareGameSyncQueueItem {
    ZuGroupType eGroupType;
    ZuUInt32 uGroupID;
    bool bSupported;
    ZuUInt32 uNumGameSync;
    union {
      ZuUInt32 gameSyncID;
      ZuUInt32* pGameSyncID;  // more than one: owned by the command
    };
  };
  struct ZuBankPreparation {
    ZuUInt32 uFlags;  // ZU::SoundEngine::ZuBankContent
    bool bDecode;
  };
  struct ZuLoadMediaFile {
    ZuUniqueID MediaID;
  };

  struct ZuBankQueueItem {
    ZuBankQueueItemType eType = QueueItemInvalid;
    ZuBankType bankType = ZuBankType_User;
    ZuBankID bankID = 0;
    ZuFileNameString fileName;
    ZuBankCompletionNotifInfo callbackInfo;
    ZuBankLoadFlag bankLoadFlag = ZuBankLoadFlag_None;
    union {
      ZuBankQueueItemLoad load;
      ZuPrepareEventQueueItemLoad prepare;
      ZuPrepareGameSyncQueueItem gameSync;
      ZuBankPreparation bankPreparation;
      ZuLoadMediaFile loadMediaFile;
    };
    ZuBankQueueItem() : load{nullptr, 0} {}
    // What the record owns: the file name and an array of IDs.
    void FreeOwned();
    const void* InMemoryPtrForCallback() const {
      return bankLoadFlag == ZuBankLoadFlag_FromMemoryInPlace ? load.pInMemoryBank : nullptr;
    }
  };

  // A synchronous kill waits this long after its kill was queued, then gives up with
  // ZU_ResourceInUse; meanwhile it renders every kPollMs when no audio thread does.
  static constexpr ZuUInt32 kKillWaitMs = 2000;
  static constexpr ZuUInt32 kPollMs = 5;

  CZuBankMgr();
  ~CZuBankMgr() override;

  // Init connects to the audio manager when it exists; an engine that initialises the audio manager
  // later calls ConnectToAudioMgr once it has.
  virtual ZURESULT Init();
  virtual ZURESULT Term();
  // The kill records' handlers and the release of a slot held by a record never read.
  void ConnectToAudioMgr();
  // Takes over the item's owned memory in every case.
  virtual ZURESULT QueueBankCommand(ZuBankQueueItem in_item);
  virtual ZURESULT InitSyncOp(ZU::SoundEngine::ZuSyncCaller& io_caller);
  virtual ZURESULT WaitForSyncOp(ZU::SoundEngine::ZuSyncCaller& io_caller, ZURESULT in_eQueueResult);
  virtual ZURESULT ExecuteCommands() { return ZU_NotImplemented; }
  virtual void StopThread() {}
  virtual void CancelCookie(void* /*in_pCookie*/) {}
  // The base manager kills synchronously and returns the kill's result.
  virtual ZURESULT KillSlot(CZuUsageSlot* in_pSlot, ZuBankCallbackFunc in_pfn, void* in_pCookie);

  // Runs one command; the item keeps its owned memory. The command's own result.
  ZURESULT ExecuteCommand(ZuBankQueueItem& io_item);

  // Releases the slot's objects, stores the callback, forbids its media and queues its kill to the
  // audio thread (which is then woken). The queueing result.
  ZURESULT KillSlotAsync(CZuUsageSlot* in_pSlot, ZuBankCallbackFunc in_pfn, void* in_pCookie);

  // ---- IZuBankLoadHost (the chunk loop's calls)
  bool HasRegisteredMedia(CZuUsageSlot* in_pSlot) override;
  void SetMediaIndex(CZuUsageSlot* in_pSlot, ZuBank::MediaHeader* in_paIndex, ZuUInt32 in_uCount) override;
  void GetMediaIndex(CZuUsageSlot* in_pSlot, const ZuBank::MediaHeader*& out_paIndex, ZuUInt32& out_uCount) override;
  void SetDataBlock(CZuUsageSlot* in_pSlot, ZuUInt8* in_pData, ZuUInt32 in_uSize, ZuUInt32 in_uAlignment,
                    bool in_bOwned) override;
  ZURESULT LoadMedia(CZuUsageSlot* in_pSlot) override;
  ZURESULT PrepareMedia(CZuUsageSlot* in_pSlot, ZuUInt32 in_uChunkSize, bool in_bDecode) override;
  ZURESULT AddBankFileName(ZuBankID in_bankID, const char* in_pszName, ZuUInt32 in_uLen) override;
  ZURESULT ReserveLoadedItems(CZuUsageSlot* in_pSlot, ZuUInt32 in_uCount) override;
  // The audio manager's InitSinkPlugin with the engine's main output settings.
  void ReinitOutput() override;

  static ZURESULT AddLoadedItem(CZuUsageSlot* in_pSlot, CZuIndexable* in_pObj) {
    return in_pSlot->AddLoadedItem(in_pObj);
  }

  // ---- the readers of hierarchy items (rows of ZuHircItemReaderTable)
  // An ID already indexed is shared: the object defined first stays as it is and this bank takes a
  // reference. Else the object is made, indexed and read under the global lock; a reading that
  // answers ZU_DuplicateUniqueID drops the item and loading goes on.
  static ZURESULT StdBankRead(ZuReadCursor& io_body, ZuHircItemContext& io_ctx);
  // As StdBankRead, but an existing object re-reads its source part for this bank's slot (unless
  // live asset swap is on).
  static ZURESULT ReadSourceParent(ZuReadCursor& io_body, ZuHircItemContext& io_ctx);
  // Created from the type code after the ID; every failure of the reading fails the load. An
  // existing play action that no bank item filled yet is read from this one.
  static ZURESULT ReadAction(ZuReadCursor& io_body, ZuHircItemContext& io_ctx);
  // Buses: every failure fails the load; an existing bus without parent joins the top-bus list. The
  // first top bus (or the first one of a primary device without share set) applies the device rule
  // and asks the chunk to set up the output again.
  static ZURESULT ReadBus(ZuReadCursor& io_body, ZuHircItemContext& io_ctx);
  // Called by classes that find their ID held by an object of another category: nothing here.
  static void ReportDuplicateObject(ZuUniqueID, ZuObjectCategory, ZuObjectCategory) {}

  // ---- the media table
  void GetMedia(ZuUniqueID in_mediaID, ZuSrcType in_eType, ZuMediaRef& out_ref);
  ZURESULT UpdateMediaRef(ZuMediaRef& io_ref);
  void ReleaseMedia(ZuMediaRef& io_ref, bool in_bReleaseEntry);
  // Unregisters the slot's handled Bank copies (last first).
  void UnloadMedia(CZuUsageSlot* in_pSlot);
  // Gives back the entries of a slot's prepared media.
  void ReleasePreparedMedia(CZuUsageSlot* in_pSlot);
  ZURESULT PrepareSingleMedia(const ZuBankSourceData& in_source);
  ZURESULT LoadSingleMedia(const ZuBankSourceData& in_source);
  void UnprepareSingleMedia(ZuUniqueID in_mediaID);
  ZURESULT AddMediaToTable(const ZuSourceSettings* in_pSources, ZuUInt32 in_uNum);
  ZURESULT RemoveMediaFromTable(const ZuSourceSettings* in_pSources, ZuUInt32 in_uNum);
  ZURESULT TryRemoveMediaFromTable(const ZuSourceSettings* in_pSources, ZuUInt32 in_uNum, ZURESULT* out_pResults);
  static ZuUInt32 GetBufferSizeForDecodedMedia(const void* in_pFormat, ZuUInt32 in_uEncodedSize,
                                               ZuUInt32 in_uDataOffset);
  static ZURESULT DecodeMedia(const ZuUInt8* in_pEncoded, ZuUInt32 in_uEncodedSize, ZuUInt8* out_pDecoded,
                              ZuUInt32 in_uDecodedSize);

  // Under the media lock; for tests and queries.
  ZuMediaEntry* FindMediaEntry(ZuUniqueID in_mediaID);
  ZuUInt32 NumMediaEntries();

  // ---- banks
  CZuUsageSlot* FindSlot(const ZuBankKey& in_key) { return m_BankList.Get(in_key); }
  ZuUInt32 NumSlots() { return m_BankList.Length(); }
  // The stored file name of a bank ID (from "STID"), or null.
  const char* GetBankFileName(ZuBankID in_bankID);
  ZURESULT SetBankLoadIOSettings(ZuReal32 in_fThroughput, ZuPriority in_priority);
  void SignalLastBankUnloaded();
  void EnableLiveAssetSwap(bool in_b) { m_bLiveAssetSwapEnabled = in_b; }
  bool IsLiveAssetSwapEnabled() const { return m_bLiveAssetSwapEnabled; }
  ZURESULT GetLastResult() const { return m_OperationResult.load(); }
  CZuBankCallbackMgr& Callbacks() { return m_CallbackMgr; }

  // ---- preparation (Run on the thread running bank commands, one command at a time.)
  // While accumulating, PrepareSingleMedia only records its medium; ProcessAccumulated loads them
  // all, in increasing file-ID order.
  void EnableAccumulation() { m_bAccumulating = true; }
  void DisableAccumulation();
  bool IsAccumulating() const { return m_bAccumulating; }
  ZuUInt32 NumAccumulated() const { return m_PreparationAccumulator.Length(); }
  ZURESULT ProcessAccumulated();
  // One event: its count goes up, or it is prepared. ZU_IDNotFound for an unknown event.
  ZURESULT PrepareEvent(ZuBankQueueItem& io_item, ZuUniqueID in_eventID);
  // ZU_IDNotFound for an unknown event; ZU_Success otherwise, also for one never prepared.
  ZURESULT UnprepareEvent(ZuUniqueID in_eventID);
  // Every prepared event is unprepared, whatever its count.
  void ClearPreparedEvents();
  // The bank preparations of every slot go at once (termination).
  void UnPrepareAllBank();
  ZURESULT PrepareBankInternal(ZuBankQueueItem& io_item, ZuLoadBankDataMode in_eMode, bool in_bFromPrepareBank,
                               bool in_bDecode);
  void UnPrepareBankInternal(ZuBankID in_bankID, ZuBankType in_eType, bool in_bFromPrepareBank, bool in_bFinal);

  // The item readers the chunk loop uses (tests give their own).
  void SetItemReaders(const ZuHircItemReaderTable* in_pReaders) { m_pItemReaders = in_pReaders; }

  CZuLock m_MediaLock;

 protected:
  typedef ZuHashList<ZuUniqueID, ZuMediaEntry*, ZuArrayAllocatorNoAlign<ZuMemID_Object>> MediaTable;

  // Frees what the item owns, then answers it.
  void DoCallback(ZuBankQueueItem& io_item, ZuBankID in_id, ZURESULT in_eResult);
  // Waits for a kill queued with the sync caller as cookie, rendering when nothing else does; gives
  // up kKillWaitMs after the kill was queued (the slot then keeps no callback).
  ZURESULT WaitForKill(ZU::SoundEngine::ZuSyncCaller& io_caller);
  // Waits on the sync caller's event; while its kill is pending, as WaitForKill.
  ZURESULT WaitSync(ZU::SoundEngine::ZuSyncCaller& io_caller);

  ZURESULT LoadBankCommand(ZuBankQueueItem& io_item);
  ZURESULT UnloadBankCommand(ZuBankQueueItem& io_item);
  ZURESULT ClearBanksInternal(ZuBankQueueItem& io_item);
  ZURESULT UnloadMediaFileCommand(ZuBankQueueItem& io_item);
  ZURESULT PrepareEvents(ZuBankQueueItem& io_item);
  ZURESULT UnprepareEvents(ZuBankQueueItem& io_item);
  ZURESULT PrepareGameSync(ZuBankQueueItem& io_item);
  ZURESULT PrepareBank(ZuBankQueueItem& io_item);
  ZURESULT UnPrepareBank(ZuBankQueueItem& io_item);

  // The events being prepared, outermost first: an event already on it is not walked again, and a
  // chain as deep as the play path allows is refused.
  struct PrepareChain {
    static constexpr ZuUInt32 kMax = 32;
    const CZuEvent* aEvents[kMax];
    ZuUInt32 uDepth = 0;
    bool Holds(const CZuEvent* in_pEvent) const;
  };
  ZURESULT PrepareEventInternal(ZuBankQueueItem& io_item, CZuEvent* in_pEvent, PrepareChain& io_chain);
  void UnprepareEventInternal(CZuEvent* in_pEvent, PrepareChain& io_chain);
  // Undoes the first in_uCount actions of the event, as UnprepareEventInternal does for all.
  void UnprepareActions(CZuEvent* in_pEvent, ZuUInt32 in_uCount, PrepareChain& io_chain);
  // Gives back one preparation count of the slot of that bank, when it exists.
  void ReleaseBankPrepare(ZuBankID in_bankID, ZuUInt32 in_bankType);
  // True when LoadSingleMedia counts and loads the medium: an in-memory part, and not a stream
  // without prefetch.
  static bool MediaNeedsLoad(const ZuMediaInformation& in_info);
  void UnloadAll();
  void FlushFileNameTable();
  // Undoes a load that failed: objects, data, media; frees the slot unless a preparation holds it.
  void UndoLoad(CZuUsageSlot* in_pSlot, bool in_bNewSlot);
  // Under the media lock: the entry of the ID, created when absent; null when out of memory.
  ZuMediaEntry* GetOrCreateEntry(ZuUniqueID in_id);
  // Under the media lock: gives back the copy's user and the entry; the slot to release after the
  // lock is let go.
  CZuUsageSlot* ReleaseHold(ZuMediaRef& io_ref);
  void RemoveCopyAt(ZuMediaEntry* in_pEntry, ZuUInt32 in_uIndex);
  void QueueKillMedia(ZuUInt8* in_pMedia);
  static void HandleKillBank(ZuQueuedMsg& io_msg, bool& io_bDeviceSwitch, void* in_pCookie);
  static void HandleKillMedia(ZuQueuedMsg& io_msg, bool& io_bDeviceSwitch, void* in_pCookie);
  static void ReleaseUsageSlotHook(CZuUsageSlot* in_pSlot);
  // Under the media lock: for a failed registration, removes the Bank copies the slot added.
  void UnregisterBankMedia(CZuUsageSlot* in_pSlot, ZuUInt32 in_uUpTo);

  CZuBankReader m_BankReader;
  MediaTable m_MediaHashTable;
  CZuBankList m_BankList;
  ZuHashList<ZuBankID, char*, ZuArrayAllocatorNoAlign<ZuMemID_Object>> m_BankIDToFileName;
  bool m_bAccumulating = false;
  ZuArray<ZuBankSourceData, const ZuBankSourceData&, ZuArrayAllocatorNoAlign<ZuMemID_Object>> m_PreparationAccumulator;
  std::atomic<ZURESULT> m_OperationResult{ZU_Success};
  bool m_bLiveAssetSwapEnabled = false;
  CZuBankCallbackMgr m_CallbackMgr;
  const ZuHircItemReaderTable* m_pItemReaders;
  // Serialises the base manager's commands and the reader.
  CZuLock m_CommandLock;
  bool m_bInitDone = false;

  friend class CZuUsageSlot;
  friend class ZuMediaEntry;
  friend struct ZuMediaRef;
};

// Alive from the engine's Init to its Term.
extern CZuBankMgr* g_pBankManager;
