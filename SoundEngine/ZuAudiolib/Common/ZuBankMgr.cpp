/*
 * Executes bank commands (load, unload, prepare, clear) one at a time on the thread that queues
 * them, and reports results through registered callback cookies. A load gets a usage slot, lets
 * the parser fill it from the reader, and puts it in the bank list once that has succeeded. An
 * unload queues a kill record for the audio manager and waits until the slot goes or a time limit
 * passes. The bank list lock guards slot state, the media lock guards the media table. Init comes
 * before the commands; Term gives back preparations, then slots, media and file names.
 */
#include "ZU/SoundEngine/Common/ZuBankMgr.h"

#include <errno.h>
#include <string.h>
#include <time.h>

#include <new>

#include "SoundEngine/ZuAudiolib/Common/ZuURenderer.h"
#include "ZU/SoundEngine/Common/ZuAudioMgr.h"
#include "ZU/SoundEngine/Common/ZuClock.h"
#include "ZU/SoundEngine/Common/ZuGlobalLock.h"
#include "ZU/SoundEngine/Common/ZuInitSettings.h"
#include "ZU/SoundEngine/Common/ZuOfflineRendering.h"
#include "ZU/SoundEngine/Common/ZuStateMgr.h"

using ZU::SoundEngine::ZuSyncCaller;

CZuBankMgr* g_pBankManager = nullptr;
ZuBankCallbackFunc g_pDefaultBankCallbackFunc = ZU::SoundEngine::DefaultBankCallbackFunc;
ZuExternalUnloadBankHandlerCallback g_pExternalUnloadBankHandlerCallback = nullptr;
ZuExternalUnloadMediaHandlerCallback g_pExternalUnloadMediaHandlerCallback = nullptr;

namespace ZU {
namespace SoundEngine {
// The cookie must be a ZuSyncCaller. Its result is written before the event is signalled, because
// the waiting thread may read it, destroy the event and return as soon as it wakes.
void DefaultBankCallbackFunc(ZuBankID, const void*, ZURESULT in_eLoadResult, void* in_pCookie) {
  ZuSyncCaller* pCaller = static_cast<ZuSyncCaller*>(in_pCookie);
  pCaller->m_eResult = in_eLoadResult;
  ZUPLATFORM::ZuSignalEvent(pCaller->m_hEvent);
}
}  // namespace SoundEngine
}  // namespace ZU

namespace {

const ZuInt64 kNsPerMs = 1000000;

// True when the event was posted within in_uMs.
bool TimedWait(ZuEvent& in_event, ZuUInt32 in_uMs) {
  timespec ts;
  // sem_timedwait takes an absolute realtime deadline, so the retry after an interruption keeps
  // the same end time instead of starting the wait again.
  clock_gettime(CLOCK_REALTIME, &ts);
  ts.tv_nsec += (long)in_uMs * 1000000L;
  // Carries whole seconds out of the nanosecond field, which must stay below one billion. With
  // 980,000,000 ns on the clock and a 50 ms wait the sum is 1,030,000,000, which becomes one more
  // second and 30,000,000 ns.
  ts.tv_sec += ts.tv_nsec / 1000000000L;
  ts.tv_nsec %= 1000000000L;
  for (;;) {
    if (sem_timedwait(&in_event, &ts) == 0) return true;
    // A signal handler may interrupt the wait, which is no answer yet. Other errors, the timeout
    // included, count as not posted.
    if (errno != EINTR) return false;
  }
}

bool EndsWith(const char* in_psz, size_t in_uLen, const char* in_pszExt, size_t in_uExtLen) {
  return in_uLen >= in_uExtLen && memcmp(in_psz + in_uLen - in_uExtLen, in_pszExt, in_uExtLen) == 0;
}

}  // namespace

// ---- file names

ZURESULT ZuFileNameString::Set(const char* in_pszName, const char* in_pszExtension) {
  Term();
  if (!in_pszName) return ZU_Success;
  const size_t uLen = strlen(in_pszName), uExt = strlen(in_pszExtension);
  // A name that already carries the extension is borrowed, not copied, so the caller's string must
  // outlive this object. Otherwise an owned copy with the extension appended is made.
  if (uLen > uExt && EndsWith(in_pszName, uLen, in_pszExtension, uExt)) {
    m_pStr = in_pszName;
    return ZU_Success;
  }
  return MakeOwned(in_pszName, uLen, in_pszExtension, uExt);
}

ZURESULT ZuFileNameString::MakeOwned(const char* in_pszName, size_t in_uLen, const char* in_pszExt, size_t in_uExt) {
  // One byte more for the terminator: "music" with ".bnk" takes 5 + 4 + 1 = 10 bytes.
  char* p = static_cast<char*>(ZU::MemoryMgr::Malloc(ZuMemID_Object, in_uLen + in_uExt + 1));
  if (!p) return ZU_InsufficientMemory;
  memcpy(p, in_pszName, in_uLen);
  memcpy(p + in_uLen, in_pszExt, in_uExt);
  p[in_uLen + in_uExt] = 0;
  m_pStr = p;
  m_bOwner = true;
  return ZU_Success;
}

ZURESULT ZuFileNameString::Copy(const char* in_pszName, const char* in_pszExtension) {
  Term();
  if (!in_pszName) return ZU_Success;
  const size_t uLen = strlen(in_pszName), uExt = strlen(in_pszExtension);
  // Unlike Set, this makes an owned copy even when the name is complete. An extension length of 0
  // then keeps it from being appended a second time.
  return MakeOwned(in_pszName, uLen, in_pszExtension, EndsWith(in_pszName, uLen, in_pszExtension, uExt) ? 0 : uExt);
}

// Frees the string only if this object allocated it, and resets both fields, so that calling it
// again does nothing. Set and Copy start with it to drop an earlier name.
void ZuFileNameString::Term() {
  if (m_bOwner && m_pStr) ZU::MemoryMgr::Free(ZuMemID_Object, const_cast<char*>(m_pStr));
  m_pStr = nullptr;
  m_bOwner = false;
}

// Called both before a command is answered and again after it has run, so freed pointers are set
// to null. An ID array is freed only when the count is above one; for a single ID the pointer is
// left alone.
void CZuBankMgr::ZuBankQueueItem::FreeOwned() {
  fileName.Term();
  if ((eType == QueueItemPrepareEvent || eType == QueueItemUnprepareEvent) && prepare.numEvents > 1 &&
      prepare.pEventID) {
    ZU::MemoryMgr::Free(ZuMemID_Object, prepare.pEventID);
    prepare.pEventID = nullptr;
  }
  if (eType == QueueItemSupportedGameSync && gameSync.uNumGameSync > 1 && gameSync.pGameSyncID) {
    ZU::MemoryMgr::Free(ZuMemID_Object, gameSync.pGameSyncID);
    gameSync.pGameSyncID = nullptr;
  }
}

// ---- cookies

ZURESULT CZuBankCallbackMgr::Init() { return ZuAtomicListInit(&m_cookies, 2, ZuMemID_SoundEngine); }
void CZuBankCallbackMgr::Term() { ZuAtomicListTerm(&m_cookies, ZuMemID_SoundEngine); }
// The same cookie may be added several times, once per pending request. RemoveOneCookie takes back
// one registration, CancelCookie all of them.
ZURESULT CZuBankCallbackMgr::AddCookie(void* in_pCookie) {
  return ZuAtomicListAdd(&m_cookies, in_pCookie, ZuMemID_SoundEngine);
}
void CZuBankCallbackMgr::RemoveOneCookie(void* in_pCookie) { ZuAtomicListRemove(&m_cookies, in_pCookie); }
void CZuBankCallbackMgr::CancelCookie(void* in_pCookie) { ZuAtomicListRemoveAll(&m_cookies, in_pCookie); }
bool CZuBankCallbackMgr::IsRegistered(void* in_pCookie) {
  return ZuAtomicListGetFirst(&m_cookies, in_pCookie) != nullptr;
}

void CZuBankCallbackMgr::DoCallback(ZuBankCallbackFunc in_pfn, ZuBankID in_id, const void* in_pInMemory,
                                    ZURESULT in_eResult, void* in_pCookie) {
  // A cookie that is no longer registered was cancelled, and its callback is not made.
  if (!in_pfn || !IsRegistered(in_pCookie)) return;
  // The registration goes before the call: a synchronous caller may return as soon as it is called,
  // and a new request of its (reused) cookie must keep its own registration.
  RemoveOneCookie(in_pCookie);
  in_pfn(in_id, in_pInMemory, in_eResult, in_pCookie);
}

// ---- the manager

CZuBankMgr::CZuBankMgr() : m_pItemReaders(&g_hircItemReaders) {}

CZuBankMgr::~CZuBankMgr() {}

ZURESULT CZuBankMgr::Init() {
  // Each failure below undoes the steps that came before it, so a failed Init leaves nothing for
  // Term, which does nothing until m_bInitDone is set.
  if (m_BankList.Init() != ZU_Success) return ZU_InsufficientMemory;
  if (m_CallbackMgr.Init() != ZU_Success) {
    m_CallbackMgr.Term();
    m_BankList.Term();
    return ZU_InsufficientMemory;
  }
  ZURESULT r = m_BankReader.Init();
  // A partial success of the reader is accepted as started.
  if (r != ZU_Success && r != ZU_PartialSuccess) {
    m_CallbackMgr.Term();
    m_BankList.Term();
    return r;
  }
  // The first manager to start becomes the global one; Term clears the pointer only if it still
  // refers to this manager.
  if (!g_pBankManager) g_pBankManager = this;
  ConnectToAudioMgr();
  m_OperationResult = ZU_Success;
  m_bInitDone = true;
  return ZU_Success;
}

void CZuBankMgr::ConnectToAudioMgr() {
  if (!g_pAudioMgr) return;
  CZuMsgDispatch& dispatch = g_pAudioMgr->m_MsgDispatch;
  // The hooks are read, changed and written back so that those set for other message holders are
  // kept.
  CZuMsgDispatch::HolderHooks hooks = dispatch.GetHolderHooks();
  hooks.pfnReleaseUsageSlot = ReleaseUsageSlotHook;
  dispatch.SetHolderHooks(hooks);
  dispatch.SetMsgHandler(QueuedMsgType_KillBank, HandleKillBank, this);
  dispatch.SetMsgHandler(QueuedMsgType_KillMedia, HandleKillMedia, this);
}

ZURESULT CZuBankMgr::Term() {
  if (!m_bInitDone) return ZU_Success;
  // Preparations are given up before the slots, and the slots before the media table, since
  // whatever still holds an entry must let go of it before the table frees the rest.
  ClearPreparedEvents();
  UnPrepareAllBank();
  DisableAccumulation();
  UnloadAll();
  m_BankList.Term();
  {
    ZuAutoLock<CZuLock> lock(m_MediaLock);
    // Entries still held (media references not given back) are freed with the table.
    for (MediaTable::Iterator it = m_MediaHashTable.Begin(); it != m_MediaHashTable.End(); ++it) {
      ZuMediaEntry* pEntry = it->item;
      pEntry->~ZuMediaEntry();
      ZU::MemoryMgr::Free(ZuMemID_Object, pEntry);
    }
    m_MediaHashTable.Term();
  }
  FlushFileNameTable();
  m_BankReader.Term();
  m_CallbackMgr.Term();
  m_bInitDone = false;
  if (g_pBankManager == this) g_pBankManager = nullptr;
  return ZU_Success;
}

// Despite its name, this runs the command to its end before returning. The returned value only
// tells whether the command was taken: a load that fails still returns ZU_Success here, and its
// own result reaches the callback. The item is passed by value and its owned memory is freed on
// both paths.
ZURESULT CZuBankMgr::QueueBankCommand(ZuBankQueueItem in_item) {
  // One command at a time: the reader and the slot being built are the command's alone.
  ZuAutoLock<CZuLock> commandLock(m_CommandLock);
  if (in_item.callbackInfo.pfnBankCallback) {
    // Registered before execution, because DoCallback skips a cookie it does not find.
    const ZURESULT r = m_CallbackMgr.AddCookie(in_item.callbackInfo.pCookie);
    if (r != ZU_Success) {
      in_item.FreeOwned();
      return r;
    }
  }
  ExecuteCommand(in_item);
  in_item.FreeOwned();
  return ZU_Success;
}

// Prepares a caller for one wait. The result starts as ZU_Fail and stays so until a callback
// writes it; a zero kill time tells WaitSync that no kill has been queued yet.
ZURESULT CZuBankMgr::InitSyncOp(ZuSyncCaller& io_caller) {
  if (ZUPLATFORM::ZuCreateEvent(io_caller.m_hEvent) != ZU_Success) return ZU_Fail;
  io_caller.m_bEventCreated = true;
  io_caller.m_eResult = ZU_Fail;
  io_caller.m_killQueuedAtNs = 0;
  io_caller.m_pKilledSlot = nullptr;
  return ZU_Success;
}

// Must follow a successful InitSyncOp, even when queuing failed: it then skips the wait, passes
// the error on and still destroys the event.
ZURESULT CZuBankMgr::WaitForSyncOp(ZuSyncCaller& io_caller, ZURESULT in_eQueueResult) {
  ZURESULT r = in_eQueueResult;
  if (in_eQueueResult == ZU_Success) r = WaitSync(io_caller);
  if (io_caller.m_bEventCreated) ZUPLATFORM::ZuDestroyEvent(io_caller.m_hEvent);
  io_caller.m_bEventCreated = false;
  ZUPLATFORM::ZuClearEvent(io_caller.m_hEvent);
  return r;
}

// Returns once the event is posted or the caller has been detached from its slot. The caller
// usually lives on the stack of the waiting function, so leaving earlier would let a late callback
// write to a dead object.
ZURESULT CZuBankMgr::WaitSync(ZuSyncCaller& io_caller) {
  for (;;) {
    const ZuInt64 killAt = io_caller.m_killQueuedAtNs.load();
    if (!killAt) {
      // Nothing is asked of the frame yet: wait for the command, looking again now and then in case
      // it queues a kill.
      if (TimedWait(io_caller.m_hEvent, 50)) return io_caller.m_eResult;
      continue;
    }
    // Kills finish in a frame. Where none will come (offline, or the audio thread has stopped), the
    // voices the kill stopped end now instead, which releases their media; nothing is rendered.
    const bool bNoFrame = g_pAudioMgr && g_pAudioMgr->NoFrameWillCome();
    if (bNoFrame) g_pAudioMgr->EndStoppedVoices();
    if (TimedWait(io_caller.m_hEvent, kPollMs)) return io_caller.m_eResult;
    // Without an audio thread online, render one here.
    if (g_pAudioMgr && !bNoFrame && !g_settings.bUseLEngineThread) g_pAudioMgr->RenderAudio(true, false);
    // Until the limit has passed, the loop goes round again and gives the frame another chance to
    // release the slot.
    if (ZUPLATFORM::PerformanceCounter() - killAt < (ZuInt64)kKillWaitMs * kNsPerMs) continue;
    bool bDetached = false;
    {
      ZuAutoLock<CZuLock> lock(CZuBankList::m_BankListLock);
      // A slot still set here has not yet taken its callback. Clearing the callback under the list
      // lock settles the race: either the slot goes silently later, or the callback is already
      // under way and has to be awaited.
      CZuUsageSlot* pSlot = io_caller.m_pKilledSlot;
      if (pSlot) {
        // The slot's media are still in use: it will go without telling anyone.
        pSlot->m_pfnBankCallback = nullptr;
        pSlot->m_pCookie = nullptr;
        io_caller.m_pKilledSlot = nullptr;
        bDetached = true;
      }
    }
    if (bDetached) {
      // The cookie is the address of this caller, which is about to go out of scope, so its
      // registration cannot stay behind.
      m_CallbackMgr.RemoveOneCookie(&io_caller);
      return ZU_ResourceInUse;
    }
    // The callback was taken and is on its way.
    ZUPLATFORM::ZuWaitForEvent(io_caller.m_hEvent);
    return io_caller.m_eResult;
  }
}

ZURESULT CZuBankMgr::KillSlot(CZuUsageSlot* in_pSlot, ZuBankCallbackFunc in_pfn, void* in_pCookie) {
  // Copied now, because the slot may be gone by the time the request's callback needs its ID and
  // address.
  const ZuBankID bankID = in_pSlot->key.bankID;
  const void* pInMemory = in_pSlot->key.pInMemoryPtr;
  // The kill is awaited through a private caller rather than the request's own cookie, so that the
  // request is answered after the wait, with its outcome. That is ZU_ResourceInUse when the media
  // stayed in use past the time limit.
  ZuSyncCaller caller;
  ZURESULT r = InitSyncOp(caller);
  if (r == ZU_Success) r = m_CallbackMgr.AddCookie(&caller);
  if (r != ZU_Success) {
    // No way to wait: the kill goes on without us.
    if (caller.m_bEventCreated) WaitForSyncOp(caller, r);
    KillSlotAsync(in_pSlot, nullptr, nullptr);
  } else {
    r = KillSlotAsync(in_pSlot, ZU::SoundEngine::DefaultBankCallbackFunc, &caller);
    if (r != ZU_Success) m_CallbackMgr.RemoveOneCookie(&caller);
    r = WaitForSyncOp(caller, r);
  }
  m_OperationResult = r;
  // The request's own callback, now that the unload is over.
  m_CallbackMgr.DoCallback(in_pfn, bankID, pInMemory, r, in_pCookie);
  return r;
}

// Starts the unload without waiting. The slot must already be marked as not loaded, and the load's
// reference passes from the caller to this function: either the kill record takes it over or it is
// released here.
ZURESULT CZuBankMgr::KillSlotAsync(CZuUsageSlot* in_pSlot, ZuBankCallbackFunc in_pfn, void* in_pCookie) {
  in_pSlot->ReleaseLoadedItems();
  // The cookie is known to be a ZuSyncCaller only when it comes with the default callback, so the
  // function pointer decides whether the cast is valid.
  ZuSyncCaller* pCaller =
      in_pfn == ZU::SoundEngine::DefaultBankCallbackFunc ? static_cast<ZuSyncCaller*>(in_pCookie) : nullptr;
  {
    ZuAutoLock<CZuLock> lock(CZuBankList::m_BankListLock);
    // Callback, cookie and prohibition are set under the list lock, the same lock WaitSync takes
    // to withdraw the callback.
    in_pSlot->m_pfnBankCallback = in_pfn;
    in_pSlot->m_pCookie = in_pCookie;
    in_pSlot->m_bUsageProhibited = true;
    if (pCaller) {
      pCaller->m_pKilledSlot = in_pSlot;
      // Stamped before the record exists: once it does, the caller may be answered and gone.
      pCaller->m_killQueuedAtNs = ZUPLATFORM::PerformanceCounter();
    }
  }
  ZuQueuedMsg* pMsg =
      g_pAudioMgr ? g_pAudioMgr->ReserveQueue(QueuedMsgType_KillBank, ZuQueuedMsg::Sizeof_KillBank()) : nullptr;
  if (!pMsg) {
    // No frame to stop the voices: the load's reference goes here; voices keep theirs.
    in_pSlot->Release(false);
    return ZU_Success;
  }
  // From here the record holds the load's reference, which ReleaseUsageSlotHook drops when the
  // record is released. The slot must not be touched after FinishWrite.
  pMsg->killbank.pUsageSlot.m_pPtr = in_pSlot;
  g_pAudioMgr->FinishWrite(pMsg);
  // Only wake the frame; offline, a pass over the queue keeps the game's timeline.
  g_pAudioMgr->RenderAudio(false, OfflineRendering::IsEnabled());
  return ZU_Success;
}

// Runs when the audio manager dispatches the kill record. Voices using the slot are told to stop,
// while the record still keeps the slot alive.
void CZuBankMgr::HandleKillBank(ZuQueuedMsg& io_msg, bool&, void*) {
  CZuUsageSlot* pSlot = io_msg.killbank.pUsageSlot.m_pPtr;
  if (!pSlot) return;
  if (g_pExternalUnloadBankHandlerCallback) g_pExternalUnloadBankHandlerCallback(pSlot);
  CZuURenderer::StopAllUsingThisSlot(pSlot);
  // The record's release drops the load's reference.
}

// The media counterpart of HandleKillBank: it takes a data pointer instead of a slot, so there is
// no slot reference to give back.
void CZuBankMgr::HandleKillMedia(ZuQueuedMsg& io_msg, bool&, void*) {
  ZuUInt8* pMedia = io_msg.killmedia.pMedia.m_pPtr;
  if (g_pExternalUnloadMediaHandlerCallback) g_pExternalUnloadMediaHandlerCallback(pMedia, 0);
  CZuURenderer::DropAllUsingThisMedia(pMedia);
}

void CZuBankMgr::ReleaseUsageSlotHook(CZuUsageSlot* in_pSlot) { in_pSlot->Release(false); }

void CZuBankMgr::DoCallback(ZuBankQueueItem& io_item, ZuBankID in_id, ZURESULT in_eResult) {
  m_OperationResult = in_eResult;
  // A synchronous caller may return as soon as it is answered: the command owns nothing by then.
  io_item.FreeOwned();
  m_CallbackMgr.DoCallback(io_item.callbackInfo.pfnBankCallback, in_id, io_item.InMemoryPtrForCallback(), in_eResult,
                           io_item.callbackInfo.pCookie);
}

// Each command must settle its own cookie, either by answering through DoCallback or by removing
// the registration.
ZURESULT CZuBankMgr::ExecuteCommand(ZuBankQueueItem& io_item) {
  switch (io_item.eType) {
    case QueueItemLoad:
      return LoadBankCommand(io_item);
    case QueueItemUnload:
      return UnloadBankCommand(io_item);
    case QueueItemPrepareEvent:
      return PrepareEvents(io_item);
    case QueueItemUnprepareEvent:
      return UnprepareEvents(io_item);
    case QueueItemSupportedGameSync:
      return PrepareGameSync(io_item);
    case QueueItemUnprepareAllEvents:
      ClearPreparedEvents();
      DoCallback(io_item, 0, ZU_Success);
      return ZU_Success;
    case QueueItemPrepareBank:
      return PrepareBank(io_item);
    case QueueItemUnprepareBank:
      return UnPrepareBank(io_item);
    case QueueItemClearBanks:
      return ClearBanksInternal(io_item);
    case QueueItemLoadMediaFile:
      // Nothing to do and nobody to tell; the cookie registered for it goes.
      if (io_item.callbackInfo.pfnBankCallback) m_CallbackMgr.RemoveOneCookie(io_item.callbackInfo.pCookie);
      return ZU_Success;
    case QueueItemUnloadMediaFile:
      return UnloadMediaFileCommand(io_item);
    default:
      // Nobody is answered for an unknown type, so its cookie is taken back here; otherwise it
      // would stay registered.
      if (io_item.callbackInfo.pfnBankCallback) m_CallbackMgr.RemoveOneCookie(io_item.callbackInfo.pCookie);
      return ZU_Fail;
  }
}

ZURESULT CZuBankMgr::LoadBankCommand(ZuBankQueueItem& io_item) {
  const bool bInPlace = io_item.bankLoadFlag == ZuBankLoadFlag_FromMemoryInPlace;
  // The address is part of the key only for in-place loads. One bank ID loaded in place at two
  // addresses therefore gives two entries, while file and copied loads of that ID share the key
  // with a null address.
  const ZuBankKey key(io_item.bankID, io_item.bankType, bInPlace ? io_item.load.pInMemoryBank : nullptr);
  ZURESULT r = ZU_Success;
  CZuUsageSlot* pSlot = nullptr;
  bool bNew = false;
  if (!ZuIsValidBankType(io_item.bankType)) r = ZU_InvalidBankType;
  if (r == ZU_Success) {
    // The lock covers the lookup and the taking of the reference, not the reading of the bank, so
    // other threads can use the list during a slow load.
    ZuAutoLock<CZuLock> lock(CZuBankList::m_BankListLock);
    pSlot = m_BankList.Get(key);
    if (pSlot) {
      if (pSlot->m_bWasLoadedAsABank)
        r = ZU_BankAlreadyLoaded;
      else if (pSlot->m_iRefCount.load() > 0)
        r = ZU_ResourceInUse;  // its earlier load is still being unloaded
      else {
        // Kept for its preparations: the load takes the main reference.
        pSlot->m_iRefCount.store(1);
        pSlot->m_bUsageProhibited = false;
      }
    }
  }
  if (r == ZU_Success && !pSlot) {
    // A new slot starts with the load's reference and stays out of the list until parsing has
    // succeeded, so lookups do not find a half-filled bank.
    pSlot = CZuUsageSlot::Create(key, 1, 0, 0);
    if (!pSlot) r = ZU_InsufficientMemory;
    bNew = true;
  }
  if (r == ZU_Success) {
    switch (io_item.bankLoadFlag) {
      case ZuBankLoadFlag_None:
        r = io_item.fileName.Get() ? m_BankReader.SetFile(io_item.fileName.Get(), 0) : ZU_InvalidParameter;
        break;
      case ZuBankLoadFlag_UsingFileID:
        r = m_BankReader.SetFile(nullptr, io_item.bankID, 0, io_item.bankType, nullptr, false);
        break;
      default:
        r = m_BankReader.SetFile(io_item.load.pInMemoryBank, io_item.load.ui32InMemoryBankSize);
        break;
    }
    if (r == ZU_Success) {
      CZuBankParser parser(m_BankReader, *this, *m_pItemReaders);
      r = parser.LoadBank(pSlot, ZuLoadBankDataMode_OneBlock, bInPlace, false);
    } else {
      // No parser runs on this path, so the reader is closed here.
      m_BankReader.CloseFile();
    }
    if (r == ZU_Success) {
      ZuAutoLock<CZuLock> lock(CZuBankList::m_BankListLock);
      m_BankList.Set(pSlot);
      // Set returns nothing that is checked here; looking the key up again shows whether the slot
      // really went in. If not, the load is reported as out of memory and undone.
      if (m_BankList.Get(key) == pSlot)
        pSlot->m_bWasLoadedAsABank = true;
      else
        r = ZU_InsufficientMemory;
    }
    if (r != ZU_Success) UndoLoad(pSlot, bNew);
  }
  DoCallback(io_item, io_item.bankID, r);
  return r;
}

void CZuBankMgr::UndoLoad(CZuUsageSlot* in_pSlot, bool) {
  // Items registered by a partly finished parse are given back first, then the load's reference is
  // dropped.
  in_pSlot->ReleaseLoadedItems();
  in_pSlot->m_bWasLoadedAsABank = false;
  in_pSlot->Release(true);
}

ZURESULT CZuBankMgr::UnloadBankCommand(ZuBankQueueItem& io_item) {
  const bool bInPlace = io_item.bankLoadFlag == ZuBankLoadFlag_FromMemoryInPlace;
  const ZuBankKey key(io_item.bankID, io_item.bankType, bInPlace ? io_item.load.pInMemoryBank : nullptr);
  CZuUsageSlot* pSlot = nullptr;
  ZURESULT r = ZU_Success;
  {
    ZuAutoLock<CZuLock> lock(CZuBankList::m_BankListLock);
    pSlot = m_BankList.Get(key);
    if (!pSlot) {
      r = ZU_UnknownBankID;
    } else if (!pSlot->m_bWasLoadedAsABank) {
      r = ZU_Fail;
    } else {
      // Cleared under the lock, so a second unload cannot kill the slot twice. It gets ZU_Fail if
      // preparations keep the slot listed, or ZU_UnknownBankID if the slot has been removed.
      pSlot->m_bWasLoadedAsABank = false;
      // A slot that preparations hold stays where unprepare finds it.
      if (pSlot->m_iPrepareRefCount.load() < 1) m_BankList.Remove(pSlot);
    }
  }
  if (r != ZU_Success) {
    DoCallback(io_item, io_item.bankID, r);
    return r;
  }
  // The unload is answered when the slot goes, perhaps before this returns.
  io_item.FreeOwned();
  // KillSlot makes the request's callback itself, so DoCallback is not called on this path.
  return KillSlot(pSlot, io_item.callbackInfo.pfnBankCallback, io_item.callbackInfo.pCookie);
}

ZURESULT CZuBankMgr::ClearBanksInternal(ZuBankQueueItem& io_item) {
  ClearPreparedEvents();
  // Takes one loaded slot per pass and searches from the beginning again, since the lock is
  // released during the kill and an iterator would not survive changes to the list. Clearing the
  // loaded flag keeps a slot that remains for its preparations from being picked again.
  for (;;) {
    CZuUsageSlot* pSlot = nullptr;
    {
      ZuAutoLock<CZuLock> lock(CZuBankList::m_BankListLock);
      for (CZuBankList::Table::Iterator it = m_BankList.Raw().Begin(); it != m_BankList.Raw().End(); ++it) {
        if (it->m_bWasLoadedAsABank) {
          pSlot = *it;
          break;
        }
      }
      if (pSlot) {
        pSlot->m_bWasLoadedAsABank = false;
        if (pSlot->m_iPrepareRefCount.load() < 1) m_BankList.Remove(pSlot);
      }
    }
    if (!pSlot) break;
    ZuSyncCaller caller;
    ZURESULT r = InitSyncOp(caller);
    if (r == ZU_Success) r = m_CallbackMgr.AddCookie(&caller);
    if (r != ZU_Success) {
      if (caller.m_bEventCreated) WaitForSyncOp(caller, r);
      // Without a way to wait, the kill is left to finish on its own and the next bank is taken.
      KillSlotAsync(pSlot, nullptr, nullptr);
      continue;
    }
    r = KillSlotAsync(pSlot, ZU::SoundEngine::DefaultBankCallbackFunc, &caller);
    WaitForSyncOp(caller, r);
  }
  // One answer for the whole command: the results of the single kills are not passed on.
  DoCallback(io_item, 0, ZU_Success);
  return ZU_Success;
}

ZURESULT CZuBankMgr::UnloadMediaFileCommand(ZuBankQueueItem& io_item) {
  ZURESULT r = ZU_Success;
  {
    ZuAutoLock<CZuLock> lock(m_MediaLock);
    ZuMediaEntry* pEntry = FindMediaEntry(io_item.loadMediaFile.MediaID);
    // A nonzero result from Release means that the entry is still referenced, which is reported as
    // ZU_Fail. A media ID with no entry counts as success.
    if (pEntry && pEntry->Release() != 0) r = ZU_Fail;
  }
  DoCallback(io_item, io_item.loadMediaFile.MediaID, r);
  return r;
}

void CZuBankMgr::UnloadAll() {
  for (;;) {
    CZuUsageSlot* pSlot = nullptr;
    {
      ZuAutoLock<CZuLock> lock(CZuBankList::m_BankListLock);
      CZuBankList::Table::Iterator it = m_BankList.Raw().Begin();
      if (it != m_BankList.Raw().End()) {
        pSlot = *it;
        // Removed before it is released, so each pass shortens the list and the loop ends.
        m_BankList.Remove(pSlot);
      }
    }
    if (!pSlot) break;
    pSlot->ReleaseLoadedItems();
    // A slot with a main reference was loaded as a bank and goes through Release. One held by
    // preparations alone goes through ReleasePrepare.
    if (pSlot->m_iRefCount.load() > 0) {
      // Preparations end with the engine.
      pSlot->m_iPrepareRefCount.store(0);
      pSlot->Release(true);
    } else {
      pSlot->ReleasePrepare(true);
    }
  }
}

// The table holds plain pointers to strings allocated by AddBankFileName, so they are freed one by
// one before the table itself.
void CZuBankMgr::FlushFileNameTable() {
  for (auto it = m_BankIDToFileName.Begin(); it != m_BankIDToFileName.End(); ++it)
    ZU::MemoryMgr::Free(ZuMemID_Object, it->item);
  m_BankIDToFileName.Term();
}

const char* CZuBankMgr::GetBankFileName(ZuBankID in_bankID) {
  // The returned string still belongs to the table and is valid until FlushFileNameTable; an
  // unknown ID gives null.
  char** pp = m_BankIDToFileName.Exists(in_bankID);
  return pp ? *pp : nullptr;
}

ZURESULT CZuBankMgr::SetBankLoadIOSettings(ZuReal32 in_fThroughput, ZuPriority in_priority) {
  return m_BankReader.SetBankLoadIOSettings(in_fThroughput, in_priority);
}

void CZuBankMgr::SignalLastBankUnloaded() {
  // The state groups are removed under the engine's global lock, and nothing happens if the state
  // manager does not exist.
  CZuFunctionCritical globalLock;
  if (g_pStateMgr) g_pStateMgr->RemoveAllStateGroups(true);
}

// ---- the chunk loop's calls

bool CZuBankMgr::HasRegisteredMedia(CZuUsageSlot* in_pSlot) { return in_pSlot->m_uNumLoadedItems != 0; }

void CZuBankMgr::SetMediaIndex(CZuUsageSlot* in_pSlot, ZuBank::MediaHeader* in_paIndex, ZuUInt32 in_uCount) {
  // The old index goes first, then the slot takes over the new one. A null index leaves the slot
  // without one and with nothing to free.
  in_pSlot->FreeIndex();
  in_pSlot->m_paLoadedMedia = in_paIndex;
  in_pSlot->m_uIndexSize = in_uCount;
  in_pSlot->m_bWasIndexAllocated = in_paIndex != nullptr;
}

void CZuBankMgr::GetMediaIndex(CZuUsageSlot* in_pSlot, const ZuBank::MediaHeader*& out_paIndex,
                               ZuUInt32& out_uCount) {
  out_paIndex = in_pSlot->m_paLoadedMedia;
  out_uCount = in_pSlot->m_uIndexSize;
}

void CZuBankMgr::SetDataBlock(CZuUsageSlot* in_pSlot, ZuUInt8* in_pData, ZuUInt32 in_uSize, ZuUInt32 in_uAlignment,
                              bool in_bOwned) {
  // Replaces an earlier block in the same way. A block that is not owned, such as a bank used in
  // place, remains the caller's to free, and a null block is not marked as owned.
  in_pSlot->FreeDataBlock();
  in_pSlot->m_pData = in_pData;
  in_pSlot->m_uLoadedDataSize = in_uSize;
  in_pSlot->m_uAlignment = in_uAlignment;
  in_pSlot->m_bIsDataOwned = in_bOwned && in_pData;
}

ZURESULT CZuBankMgr::AddBankFileName(ZuBankID in_bankID, const char* in_pszName, ZuUInt32 in_uLen) {
  // The first name recorded for a bank is kept; later ones are ignored without an error.
  if (m_BankIDToFileName.Exists(in_bankID)) return ZU_Success;
  // A name with a NUL would be cut short into another one: the bank stays known by its ID only.
  if (memchr(in_pszName, 0, in_uLen)) return ZU_Success;
  static const char kExt[] = ".bnk";
  // The size of kExt includes its terminator, so a four-letter name takes 4 + 5 = 9 bytes and the
  // second copy ends the string. The name passed in needs no terminator of its own.
  char* p = static_cast<char*>(ZU::MemoryMgr::Malloc(ZuMemID_Object, in_uLen + sizeof(kExt)));
  if (!p) return ZU_InsufficientMemory;
  memcpy(p, in_pszName, in_uLen);
  memcpy(p + in_uLen, kExt, sizeof(kExt));
  char** pp = m_BankIDToFileName.Set(in_bankID);
  if (!pp) {
    // The table has not taken the string, so it is freed here.
    ZU::MemoryMgr::Free(ZuMemID_Object, p);
    return ZU_InsufficientMemory;
  }
  *pp = p;
  return ZU_Success;
}
