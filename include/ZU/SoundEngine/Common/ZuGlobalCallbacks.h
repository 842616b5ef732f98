// Global callbacks: functions that extensions register for points of the frame. Each location bit
// has a list of synchronous and a list of asynchronous records, run in registration order.
// Registration, unregistration and calling all happen under the engine's global lock.
#pragma once

#include "ZU/SoundEngine/Common/ZuGlobalPluginContext.h"
#include "ZU/SoundEngine/Common/ZuListBare.h"

// One registration at one location; itself a context object.
template <class TFunc>
struct ZuGlobalCallbackRecordT : public CZuGlobalPluginContext {
  ZuGlobalCallbackRecordT(TFunc in_pFunc, void* in_pCookie)
      : pFunc(in_pFunc), pCookie(in_pCookie), pNextItem(nullptr), bRemoved(false), bFromRegistry(false) {}

  TFunc pFunc;
  void* pCookie;
  ZuGlobalCallbackRecordT* pNextItem;
  // Unregistered while its list was being walked: skipped, freed when the walk ends.
  bool bRemoved;
  // Made while the plug-in registry ran a record's register callback: the registry's Term takes it out.
  bool bFromRegistry;
};
typedef ZuGlobalCallbackRecordT<ZuGlobalCallbackFunc> ZuGlobalCallbackRecord;
typedef ZuGlobalCallbackRecordT<ZuGlobalCallbackAsyncFunc> ZuGlobalCallbackAsyncRecord;

// A location's list, and how many walks of it are under way (a callback may call another location,
// or the same one, from inside).
template <class TRecord>
struct ZuGlobalCallbackList : public ZuListBare<TRecord, ZuListBareNextItem, ZuCountPolicyWithCount,
                                                ZuLastPolicyWithLast> {
  ZuGlobalCallbackList() : uWalkDepth(0), bHasRemoved(false) {}
  ZuUInt32 uWalkDepth;
  bool bHasRemoved;
};

extern ZuGlobalCallbackList<ZuGlobalCallbackRecord> g_aBehavioralExtensions[ZuGlobalCallbackLocation_Num];
extern ZuGlobalCallbackList<ZuGlobalCallbackAsyncRecord> g_aAsyncBehavioralExtensions[ZuGlobalCallbackLocation_Num];

namespace ZU {
namespace SoundEngine {

// in_eLocation is a mask of locations. ZU_InvalidParameter for a null callback or a mask of 8192 or
// more; 0 registers nothing. One record per bit, lowest first; without memory ZU_InsufficientMemory
// and the records of lower bits stay. With ZuGlobalCallbackLocation_Register in the mask, the
// callback is called at once after each record is appended. The plug-in identity is not used.
ZURESULT RegisterGlobalCallback(ZuGlobalCallbackFunc in_pCallback,
                                ZuUInt32 in_eLocation = ZuGlobalCallbackLocation_BeginRender,
                                void* in_pCookie = nullptr, ZuPluginType in_eType = ZuPluginTypeNone,
                                ZuUInt32 in_ulCompanyID = 0, ZuUInt32 in_ulPluginID = 0);
// Removes, for each bit, the first record with that function (cookies are not compared).
// ZU_Success when at least one was removed, else ZU_InvalidParameter.
ZURESULT UnregisterGlobalCallback(ZuGlobalCallbackFunc in_pCallback,
                                  ZuUInt32 in_eLocation = ZuGlobalCallbackLocation_BeginRender);

// As above, for Begin to End only: another bit ends the call with ZU_InvalidParameter (records of
// lower bits stay, resp. are removed).
ZURESULT RegisterGlobalAsyncCallback(ZuGlobalCallbackAsyncFunc in_pCallback, ZuUInt32 in_eLocation,
                                     void* in_pCookie = nullptr, ZuPluginType in_eType = ZuPluginTypeNone,
                                     ZuUInt32 in_ulCompanyID = 0, ZuUInt32 in_ulPluginID = 0);
ZURESULT UnregisterGlobalAsyncCallback(ZuGlobalCallbackAsyncFunc in_pCallback, ZuUInt32 in_eLocation);

// The synchronous registration itself (the caller holds the global lock).
ZURESULT GenericRegisterGlobalCallback(ZuGlobalCallbackFunc in_pCallback, ZuUInt32 in_eLocation, void* in_pCookie);

// Calls the synchronous callbacks of the location's lowest bit, in order. A callback may unregister
// itself or any other record while it runs.
void _CallGlobalExtensions(ZuUInt32 in_eLocation);
void _CallSyncGlobalExtensionsByLocationIndex(ZuUInt32 in_eLocation, ZuUInt32 in_uIndex);

// Calls the asynchronous callbacks of the location and returns one job that finishes when all their
// jobs have (an empty job when there are none), then the synchronous callbacks of the location.
ZU::JobMgr::Job _CallGlobalExtensionsAsync(ZuUInt32 in_eLocation);

// Frees every record of every list (engine termination, after the Term callbacks ran).
void _TermGlobalExtensions();

// Between these two (nested calls count), new records belong to the plug-in registry; the caller
// holds the global lock.
void _BeginRegistryRegistration();
void _EndRegistryRegistration();
// Takes out every record the registry's register callbacks made (a host may start and stop the
// registry without the engine's termination). The caller holds the global lock.
void _RemoveRegistryExtensions();

}  // namespace SoundEngine
}  // namespace ZU
