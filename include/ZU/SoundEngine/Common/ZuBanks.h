// The banks and media calls of the engine's interface. Each builds one bank command and hands it to
// the bank manager: the forms with a callback return once it is queued, the others wait for its
// result. Checks run on the caller's thread.
#pragma once

#include "ZU/SoundEngine/Common/ZuBankMgr.h"
#include "ZU/SoundEngine/Common/ZuIdHash.h"

namespace ZU {
namespace SoundEngine {

// The wait for the result makes this form unusable on the thread that runs bank commands: that
// thread would be waiting for a command only it can execute. out_bankID has no default, so the
// caller always receives the ID that the ID-based forms below take.
ZURESULT LoadBank(const char* in_pszString, ZuBankID& out_bankID, ZuBankType in_bankType = ZuBankType_User);
// A success returned here covers only the caller-side checks and the queueing. Errors found while
// parsing, such as ZU_WrongBankVersion, arise later on the bank thread, so the callback is where
// they have to be handled. Whatever the cookie points to must outlive the command.
ZURESULT LoadBank(const char* in_pszString, ZuBankCallbackFunc in_pfnBankCallback, void* in_pCookie,
                  ZuBankID& out_bankID, ZuBankType in_bankType = ZuBankType_User);
// No name is passed, and CZuBankReader::SetFile opens a file by ID when it has no name.
ZURESULT LoadBank(ZuBankID in_bankID, ZuBankType in_bankType = ZuBankType_User);
ZURESULT LoadBank(ZuBankID in_bankID, ZuBankCallbackFunc in_pfnBankCallback, void* in_pCookie,
                  ZuBankType in_bankType = ZuBankType_User);

// The bank is used where it lies: the slot's data block can point straight into this memory
// without owning it, so the memory must stay valid and unchanged until the bank is unloaded. The
// size bounds parsing: with 100 bytes left, a chunk body claiming 120 ends the load with
// ZU_InvalidFile.
ZURESULT LoadBankMemoryView(const void* in_pInMemoryBankPtr, ZuUInt32 in_uInMemoryBankSize, ZuBankID& out_bankID);
// The type comes from the bank itself. Keep it for UnloadBank, whose type argument otherwise
// defaults to ZuBankType_User.
ZURESULT LoadBankMemoryView(const void* in_pInMemoryBankPtr, ZuUInt32 in_uInMemoryBankSize, ZuBankID& out_bankID,
                            ZuBankType& out_bankType);
ZURESULT LoadBankMemoryView(const void* in_pInMemoryBankPtr, ZuUInt32 in_uInMemoryBankSize,
                            ZuBankCallbackFunc in_pfnBankCallback, void* in_pCookie, ZuBankID& out_bankID);
ZURESULT LoadBankMemoryView(const void* in_pInMemoryBankPtr, ZuUInt32 in_uInMemoryBankSize,
                            ZuBankCallbackFunc in_pfnBankCallback, void* in_pCookie, ZuBankID& out_bankID,
                            ZuBankType& out_bankType);
// The media ends up in an aligned block that the slot owns and frees, so the caller may release
// its memory once this returns.
ZURESULT LoadBankMemoryCopy(const void* in_pInMemoryBankPtr, ZuUInt32 in_uInMemoryBankSize, ZuBankID& out_bankID);
ZURESULT LoadBankMemoryCopy(const void* in_pInMemoryBankPtr, ZuUInt32 in_uInMemoryBankSize, ZuBankID& out_bankID,
                            ZuBankType& out_bankType);
// Treat the caller's memory as still in use until the callback has run, since the command may not
// have started when this returns.
ZURESULT LoadBankMemoryCopy(const void* in_pInMemoryBankPtr, ZuUInt32 in_uInMemoryBankSize,
                            ZuBankCallbackFunc in_pfnBankCallback, void* in_pCookie, ZuBankID& out_bankID);
ZURESULT LoadBankMemoryCopy(const void* in_pInMemoryBankPtr, ZuUInt32 in_uInMemoryBankSize,
                            ZuBankCallbackFunc in_pfnBankCallback, void* in_pCookie, ZuBankID& out_bankID,
                            ZuBankType& out_bankType);

// The pointer has no default, so every call has to state it, also for a bank loaded from a file.
ZURESULT UnloadBank(const char* in_pszString, const void* in_pInMemoryBankPtr,
                    ZuBankType in_bankType = ZuBankType_User);
ZURESULT UnloadBank(ZuBankID in_bankID, const void* in_pInMemoryBankPtr, ZuBankType in_bankType = ZuBankType_User);
ZURESULT UnloadBank(const char* in_pszString, const void* in_pInMemoryBankPtr, ZuBankCallbackFunc in_pfnBankCallback,
                    void* in_pCookie, ZuBankType in_bankType = ZuBankType_User);
ZURESULT UnloadBank(ZuBankID in_bankID, const void* in_pInMemoryBankPtr, ZuBankCallbackFunc in_pfnBankCallback,
                    void* in_pCookie, ZuBankType in_bankType = ZuBankType_User);

// The flags come before the bank type, so a caller that wants another type must spell out the
// flags as well.
ZURESULT PrepareBank(PreparationType in_PreparationType, const char* in_pszString,
                     ZuBankContent in_uFlags = ZuBankContent_All, ZuBankType in_bankType = ZuBankType_User);
ZURESULT PrepareBank(PreparationType in_PreparationType, ZuBankID in_bankID,
                     ZuBankContent in_uFlags = ZuBankContent_All, ZuBankType in_bankType = ZuBankType_User);
ZURESULT PrepareBank(PreparationType in_PreparationType, const char* in_pszString,
                     ZuBankCallbackFunc in_pfnBankCallback, void* in_pCookie,
                     ZuBankContent in_uFlags = ZuBankContent_All, ZuBankType in_bankType = ZuBankType_User);
ZURESULT PrepareBank(PreparationType in_PreparationType, ZuBankID in_bankID, ZuBankCallbackFunc in_pfnBankCallback,
                     void* in_pCookie, ZuBankContent in_uFlags = ZuBankContent_All,
                     ZuBankType in_bankType = ZuBankType_User);

// in_uNumEvent counts elements, not bytes, and one preparation type applies to the whole array.
ZURESULT PrepareEvent(PreparationType in_PreparationType, const ZuUniqueID* in_pEventID, ZuUInt32 in_uNumEvent);
ZURESULT PrepareEvent(PreparationType in_PreparationType, const char** in_ppszString, ZuUInt32 in_uNumEvent);
ZURESULT PrepareEvent(PreparationType in_PreparationType, const ZuUniqueID* in_pEventID, ZuUInt32 in_uNumEvent,
                      ZuBankCallbackFunc in_pfnBankCallback, void* in_pCookie);
ZURESULT PrepareEvent(PreparationType in_PreparationType, const char** in_ppszString, ZuUInt32 in_uNumEvent,
                      ZuBankCallbackFunc in_pfnBankCallback, void* in_pCookie);

// All the IDs belong to the one group given; syncs of two groups take two calls.
ZURESULT PrepareGameSyncs(PreparationType in_PreparationType, ZuGroupType in_eGameSyncType, ZuUInt32 in_GroupID,
                          const ZuUInt32* in_paGameSyncID, ZuUInt32 in_uNumGameSyncs);
ZURESULT PrepareGameSyncs(PreparationType in_PreparationType, ZuGroupType in_eGameSyncType,
                          const char* in_pszGroupName, const char** in_ppszGameSyncName, ZuUInt32 in_uNumGameSyncs);
ZURESULT PrepareGameSyncs(PreparationType in_PreparationType, ZuGroupType in_eGameSyncType, ZuUInt32 in_GroupID,
                          const ZuUInt32* in_paGameSyncID, ZuUInt32 in_uNumGameSyncs,
                          ZuBankCallbackFunc in_pfnBankCallback, void* in_pCookie);
ZURESULT PrepareGameSyncs(PreparationType in_PreparationType, ZuGroupType in_eGameSyncType,
                          const char* in_pszGroupName, const char** in_ppszGameSyncName, ZuUInt32 in_uNumGameSyncs,
                          ZuBankCallbackFunc in_pfnBankCallback, void* in_pCookie);

ZURESULT ClearPreparedEvents();
ZURESULT ClearBanks();

ZURESULT SetMedia(const ZuSourceSettings* in_pSourceSettings, ZuUInt32 in_uNumSourceSettings);
// One result stands for the whole array; TryUnsetMedia is the form that reports through a results
// array.
ZURESULT UnsetMedia(const ZuSourceSettings* in_pSourceSettings, ZuUInt32 in_uNumSourceSettings);
// in_uNumSourceSettings is the only count passed, so out_pUnsetResults needs room for that many
// entries.
ZURESULT TryUnsetMedia(const ZuSourceSettings* in_pSourceSettings, ZuUInt32 in_uNumSourceSettings,
                       ZURESULT* out_pUnsetResults);

// Throughput in bytes per millisecond (0: no urgency), priority 0-100.
ZURESULT SetBankLoadIOSettings(ZuReal32 in_fThroughput, ZuPriority in_priority);
// The cookie is the only key, so two commands queued with the same cookie cannot be told apart
// here.
void CancelBankCallbackCookie(void* in_pCookie);

// Decoding compressed media of a bank ahead of time comes with the media decoders.
ZURESULT DecodeBank(const void* in_pInMemoryBankPtr, ZuUInt32 in_uInMemoryBankSize, ZuMemPoolId in_uPoolForDecodedBank,
                    void*& out_pDecodedBankPtr, ZuUInt32& out_uDecodedBankSize);

}  // namespace SoundEngine
}  // namespace ZU
