/*
 * Keeps two lists, one of plug-in factory functions and one of codec descriptors, each entry found
 * by a merged 32-bit key, and creates plug-ins, parameters and codec objects through them. Init
 * stores the folder path, then the PCM codec, then the built-in list; registration looks a key up
 * first and appends only when it is absent, so the first entry stays. The creation methods find
 * the entry and call its function. All state is static, and Term empties it.
 */
#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"

#include <string.h>

#include "SoundEngine/ZuAudiolib/Common/ZuFXMemAlloc.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSrcMedia.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSrcMediaCodecPCM.h"
#include "ZU/SoundEngine/Common/ZuGlobalCallbacks.h"
#include "ZU/SoundEngine/Common/ZuGlobalLock.h"
#include "ZU/SoundEngine/Common/ZuGlobalPluginContext.h"

// The engine's own list: the built-in plug-ins push their records here before the engine starts.
ZU::PluginRegistration* g_pZUPluginList = nullptr;

CZuVPLSrcNode* CreateSrcMediaNodePCM(CZuPBI* in_pCtx) {
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_Processing, sizeof(CZuSrcMedia));
  // The node is constructed in place in ZuMemID_Processing memory, so its end must be a destructor
  // call and a Free with that same ID, not a plain delete.
  return p ? ::new (p) CZuSrcMedia(in_pCtx, CreateSrcMediaCodecPCM) : nullptr;
}

// PCM has no file codec or grain codec function, so AllocFileCodec and AllocGrainCodec give null
// for its key.
const ZuCodecDescriptor g_ZuCodecPCM = {CreateSrcMediaNodePCM, CreateSrcMediaNodePCM, nullptr, nullptr};

CZuEffectsMgr::FXList CZuEffectsMgr::m_RegisteredFXList;
CZuEffectsMgr::CodecList CZuEffectsMgr::m_RegisteredCodecList;
char* CZuEffectsMgr::m_szPluginDLLPath = nullptr;

namespace {

// Both lists are short and searched in registration order.
template <class TList>
typename TList::ItemType* FindByKey(TList& in_list, ZuUInt32 in_ulKey) {
  // A linear scan that stops at the first match; a second entry with the same key would never be
  // reached.
  for (typename TList::ItemType& e : in_list)
    if (e.key == in_ulKey) return &e;
  return nullptr;
}

// StoreCodec does not check this itself, so its callers must: AllocCodecSrc calls either function
// without a null test.
bool HasSourceFunctions(const ZuCodecDescriptor& in_descriptor) {
  return in_descriptor.pFileSrcCreateFunc && in_descriptor.pBankSrcCreateFunc;
}

}  // namespace

ZURESULT CZuEffectsMgr::Init(const char* in_pszPluginDLLPath) {
  // A repeated Init drops the earlier path first, so a null argument leaves no path at all.
  if (m_szPluginDLLPath) {
    ZU::MemoryMgr::Free(ZuMemID_Object, m_szPluginDLLPath);
    m_szPluginDLLPath = nullptr;
  }
  if (in_pszPluginDLLPath) {
    const size_t uLen = strlen(in_pszPluginDLLPath);
    // The two extra bytes hold a possible slash and the terminator: for a path of 7 characters
    // without a slash, 9 bytes are taken, the slash goes to index 7 and the zero to index 8.
    char* pszPath = static_cast<char*>(ZU::MemoryMgr::Malloc(ZuMemID_Object, uLen + 2));
    if (!pszPath) return ZU_InsufficientMemory;
    memcpy(pszPath, in_pszPluginDLLPath, uLen);
    size_t uEnd = uLen;
    // The length is tested first because index uLen - 1 would wrap for a length of zero.
    if (uLen == 0 || pszPath[uLen - 1] != '/') pszPath[uEnd++] = '/';
    pszPath[uEnd] = 0;
    m_szPluginDLLPath = pszPath;
  }
  {
    // The lock covers only this block; RegisterPluginList takes it for itself.
    CZuFunctionCritical lock;
    // Key 0x10001 is plug-in ID 1, company 0, type 1. Storing it before the list means that no
    // record there can replace the built-in PCM codec, and the look-up keeps a second Init from
    // adding it twice.
    if (!FindCodec(kPCMCodecKey)) {
      if (!HasSourceFunctions(g_ZuCodecPCM)) return ZU_InvalidParameter;
      const ZURESULT eResult = StoreCodec(kPCMCodecKey, g_ZuCodecPCM);
      if (eResult != ZU_Success) return eResult;
    }
  }
  RegisterPluginList(g_pZUPluginList);
  return ZU_Success;
}

void CZuEffectsMgr::Term() {
  {
    // What the register callbacks hooked goes with the registry, whether or not the engine's
    // termination (which frees every record) ran first.
    CZuFunctionCritical lock;
    ZU::SoundEngine::_RemoveRegistryExtensions();
  }
  m_RegisteredFXList.Term();
  m_RegisteredCodecList.Term();
  if (m_szPluginDLLPath) ZU::MemoryMgr::Free(ZuMemID_Object, m_szPluginDLLPath);
  m_szPluginDLLPath = nullptr;
}

ZURESULT CZuEffectsMgr::RegisterPluginList(ZU::PluginRegistration* in_pList) {
  CZuFunctionCritical lock;
  for (ZU::PluginRegistration* pReg = in_pList; pReg; pReg = pReg->pNext) {
    // Filled by other libraries: the type is read as the 32-bit value it is, whatever it holds.
    ZuUInt32 eType;
    memcpy(&eType, &pReg->m_eType, sizeof(eType));
    // Tested on the raw values before any merging. Company 0x1000, for instance, would shift to
    // 0x10000, which is the bit of plug-in ID 1.
    if (!KeyFits(eType, pReg->m_ulCompanyID, pReg->m_ulPluginID)) continue;
    if (eType == ZuPluginTypeCodec) {
      const ZuUInt32 key = GetMergedID(ZuPluginTypeCodec, pReg->m_ulCompanyID, pReg->m_ulPluginID);
      // A key already present is no reason to skip the record: control goes on to its callback
      // below. Only a record that is refused or cannot be stored leaves by continue and gets no
      // callback.
      if (!FindCodec(key)) {
        if (!HasSourceFunctions(pReg->m_CodecDescriptor)) continue;
        if (StoreCodec(key, pReg->m_CodecDescriptor) != ZU_Success) continue;
      }
    } else {
      const ZuUInt32 key = GetMergedID(eType, pReg->m_ulCompanyID, pReg->m_ulPluginID);
      if (!FindFX(key)) {
        const EffectTypeRecord record = {pReg->m_pCreateFunc, pReg->m_pCreateParamFunc, pReg->m_pGetDeviceListFunc};
        if (StoreFX(key, record) != ZU_Success) continue;
      }
    }
    // The callback runs after the entry is stored, still under the global lock, and between the
    // begin and end calls of the registry registration. Term later removes what these callbacks
    // hooked.
    if (pReg->m_pRegisterCallback) {
      CZuGlobalPluginContext context;
      ZU::SoundEngine::_BeginRegistryRegistration();
      pReg->m_pRegisterCallback(&context, ZuGlobalCallbackLocation_Register, pReg->m_pRegisterCallbackCookie);
      ZU::SoundEngine::_EndRegistryRegistration();
    }
  }
  return ZU_Success;
}

ZURESULT CZuEffectsMgr::RegisterPlugin(ZuPluginType in_eType, ZuUInt32 in_ulCompanyID, ZuUInt32 in_ulPluginID,
                                       ZuCreatePluginCallback in_pCreateFunc,
                                       ZuCreateParamCallback in_pCreateParamFunc,
                                       ZuGetDeviceListCallback in_pGetDeviceListFunc) {
  if (!KeyFits((ZuUInt32)in_eType, in_ulCompanyID, in_ulPluginID)) return ZU_InvalidParameter;
  CZuFunctionCritical lock;
  const ZuUInt32 key = GetMergedID((ZuUInt32)in_eType, in_ulCompanyID, in_ulPluginID);
  // Success here does not mean that the given functions are in use; they are not compared with
  // those of the existing entry.
  if (FindFX(key)) return ZU_Success;
  const EffectTypeRecord record = {in_pCreateFunc, in_pCreateParamFunc, in_pGetDeviceListFunc};
  return StoreFX(key, record);
}

ZURESULT CZuEffectsMgr::RegisterCodec(ZuUInt32 in_ulCompanyID, ZuUInt32 in_ulPluginID,
                                      const ZuCodecDescriptor& in_descriptor) {
  if (!KeyFits(ZuPluginTypeCodec, in_ulCompanyID, in_ulPluginID)) return ZU_InvalidParameter;
  CZuFunctionCritical lock;
  const ZuUInt32 key = GetMergedID(ZuPluginTypeCodec, in_ulCompanyID, in_ulPluginID);
  // This comes before the descriptor test, so an incomplete descriptor for a known key still gives
  // ZU_Success.
  if (FindCodec(key)) return ZU_Success;
  if (!HasSourceFunctions(in_descriptor)) return ZU_InvalidParameter;
  return StoreCodec(key, in_descriptor);
}

ZURESULT CZuEffectsMgr::Alloc(ZuUInt32 in_ulKey, IZuPlugin*& out_pPlugin, ZuPluginInfo& out_pluginInfo) {
  // Cleared first, so each failure below leaves the caller with null; out_pluginInfo is left as it
  // was in those cases.
  out_pPlugin = nullptr;
  const FXEntry* pEntry = FindFX(in_ulKey);
  if (!pEntry) return ZU_PluginNotRegistered;
  // Registration accepts a record without a create function, so it has to be tested here.
  if (!pEntry->record.pCreateFunc) return ZU_Fail;
  IZuPlugin* pPlugin = pEntry->record.pCreateFunc(&ZuFXMemAlloc::m_instanceLower);
  if (!pPlugin) return ZU_Fail;
  // Reset to defaults, so that a field the plug-in does not fill holds no value from an earlier
  // call.
  out_pluginInfo = ZuPluginInfo();
  pPlugin->GetPluginInfo(out_pluginInfo);
  out_pPlugin = pPlugin;
  return ZU_Success;
}

ZURESULT CZuEffectsMgr::AllocParams(IZuPluginMemAlloc* in_pAllocator, ZuUInt32 in_ulKey,
                                    IZuPluginParam*& out_pParam) {
  out_pParam = nullptr;
  const FXEntry* pEntry = FindFX(in_ulKey);
  if (!pEntry) return ZU_PluginNotRegistered;
  // A missing factory means the plug-in has no parameters and counts as success; a factory that
  // returns null is a failure.
  if (!pEntry->record.pCreateParamFunc) return ZU_Success;
  out_pParam = pEntry->record.pCreateParamFunc(in_pAllocator);
  return out_pParam ? ZU_Success : ZU_Fail;
}

CZuVPLSrcNode* CZuEffectsMgr::AllocCodecSrc(CZuPBI* in_pCtx, ZuSrcType in_eSrcType, ZuUInt32 in_ulCodecKey) {
  const CodecEntry* pEntry = FindCodec(in_ulCodecKey);
  if (!pEntry) return nullptr;
  const ZuCodecDescriptor& d = pEntry->descriptor;
  // Any source type other than SrcTypeFile takes the bank function. Neither pointer is tested,
  // because registration refuses a descriptor that lacks one of them.
  return in_eSrcType == SrcTypeFile ? d.pFileSrcCreateFunc(in_pCtx) : d.pBankSrcCreateFunc(in_pCtx);
}

IZuFileCodec* CZuEffectsMgr::AllocFileCodec(ZuUInt32 in_ulCodecKey) {
  const CodecEntry* pEntry = FindCodec(in_ulCodecKey);
  if (!pEntry || !pEntry->descriptor.pFileCodecCreateFunc) return nullptr;
  return pEntry->descriptor.pFileCodecCreateFunc();
}

IZuGrainCodec* CZuEffectsMgr::AllocGrainCodec(ZuUInt32 in_ulCodecKey) {
  const CodecEntry* pEntry = FindCodec(in_ulCodecKey);
  if (!pEntry || !pEntry->descriptor.pGrainCodecCreateFunc) return nullptr;
  return pEntry->descriptor.pGrainCodecCreateFunc();
}

void CZuEffectsMgr::FreeFileCodec(ZuUInt32 in_ulCodecKey, IZuFileCodec* in_pCodec) {
  (void)in_ulCodecKey;
  if (!in_pCodec) return;
  // Destructor and Free are separate steps, so the codec's create function must have taken the
  // memory from ZuMemID_Processing.
  in_pCodec->~IZuFileCodec();
  ZU::MemoryMgr::Free(ZuMemID_Processing, in_pCodec);
}

void CZuEffectsMgr::FreeGrainCodec(IZuGrainCodec* in_pCodec) {
  if (!in_pCodec) return;
  in_pCodec->~IZuGrainCodec();
  ZU::MemoryMgr::Free(ZuMemID_Processing, in_pCodec);
}

const CZuEffectsMgr::EffectTypeRecord* CZuEffectsMgr::GetEffectTypeRecord(ZuUInt32 in_ulKey) {
  const FXEntry* pEntry = FindFX(in_ulKey);
  return pEntry ? &pEntry->record : nullptr;
}

const ZuCodecDescriptor* CZuEffectsMgr::GetCodecDescriptor(ZuUInt32 in_ulCodecKey) {
  const CodecEntry* pEntry = FindCodec(in_ulCodecKey);
  return pEntry ? &pEntry->descriptor : nullptr;
}

ZU::Monitor::ErrorCode CZuEffectsMgr::ValidatePluginInfo(ZuUInt32 in_ulKey, ZuPluginType in_eExpectedType,
                                                         const ZuPluginInfo& in_info) {
  (void)in_ulKey;
  // Both limits are inclusive. The version is judged before the type, so a plug-in wrong in both
  // reports the version mismatch.
  if (in_info.uBuildVersion < ZU_PLUGIN_BUILD_VERSION_MIN || in_info.uBuildVersion > ZU_PLUGIN_BUILD_VERSION)
    return ZU::Monitor::ErrorCode_PluginVersionMismatch;
  if (in_info.eType != in_eExpectedType) return ZU::Monitor::ErrorCode_PluginExecutionInvalid;
  return ZU::Monitor::ErrorCode_NoError;
}

// The caller must hold the lock and have found the key absent, since nothing here looks for
// duplicates.
ZURESULT CZuEffectsMgr::StoreFX(ZuUInt32 in_ulKey, const EffectTypeRecord& in_record) {
  FXEntry* pEntry = m_RegisteredFXList.AddLast();
  if (!pEntry) return ZU_InsufficientMemory;
  pEntry->key = in_ulKey;
  pEntry->record = in_record;
  return ZU_Success;
}

ZURESULT CZuEffectsMgr::StoreCodec(ZuUInt32 in_ulKey, const ZuCodecDescriptor& in_descriptor) {
  CodecEntry* pEntry = m_RegisteredCodecList.AddLast();
  if (!pEntry) return ZU_InsufficientMemory;
  pEntry->key = in_ulKey;
  pEntry->descriptor = in_descriptor;
  return ZU_Success;
}

CZuEffectsMgr::FXEntry* CZuEffectsMgr::FindFX(ZuUInt32 in_ulKey) { return FindByKey(m_RegisteredFXList, in_ulKey); }

CZuEffectsMgr::CodecEntry* CZuEffectsMgr::FindCodec(ZuUInt32 in_ulKey) {
  return FindByKey(m_RegisteredCodecList, in_ulKey);
}
