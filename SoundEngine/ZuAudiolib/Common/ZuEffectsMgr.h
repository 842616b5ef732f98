// The plug-in registry: every effect, source, mixer, sink, extension and codec, keyed by
// (plug-in ID << 16) | (company ID << 4) | type. The first registration of a key wins; nothing is
// unregistered before Term. Registration holds the engine's global lock.
#pragma once

#include "ZU/SoundEngine/Common/ZuArray.h"
#include "ZU/SoundEngine/Common/ZuMonitorError.h"
#include "ZU/SoundEngine/Common/ZuPluginRegistration.h"
#include "ZU/SoundEngine/Common/ZuSrcType.h"

// The built-in PCM codec: bank and file sources both through CreateSrcMediaNodePCM.
extern const ZuCodecDescriptor g_ZuCodecPCM;
// A PCM media source for the playback instance (ZuMemID_Processing); null when out of memory.
CZuVPLSrcNode* CreateSrcMediaNodePCM(CZuPBI* in_pCtx);

class CZuEffectsMgr {
 public:
  struct EffectTypeRecord {
    ZuCreatePluginCallback pCreateFunc;
    ZuCreateParamCallback pCreateParamFunc;
    ZuGetDeviceListCallback pGetDeviceListFunc;
  };

  static constexpr ZuUInt32 kMaxCompanyID = 0xFFF;
  static constexpr ZuUInt32 kMaxPluginID = 0xFFFF;
  static constexpr ZuUInt32 kPCMCodecKey = 0x10001;

  // The key of (type, company, plug-in); the IDs must fit their fields (KeyFits).
  static ZuUInt32 GetMergedID(ZuUInt32 in_eType, ZuUInt32 in_ulCompanyID, ZuUInt32 in_ulPluginID) {
    return (in_ulPluginID << 16) | (in_ulCompanyID << 4) | (in_eType & ZuPluginTypeMask);
  }
  // Larger IDs would spill into the neighbouring field and share a key with another plug-in.
  static bool KeyFits(ZuUInt32 in_eType, ZuUInt32 in_ulCompanyID, ZuUInt32 in_ulPluginID) {
    return in_eType <= ZuPluginTypeMask && in_ulCompanyID <= kMaxCompanyID && in_ulPluginID <= kMaxPluginID;
  }

  // Copies the folder of plug-in libraries (with a final "/"), registers the PCM codec, then the
  // built-in list g_pZUPluginList. ZU_InsufficientMemory or ZU_InvalidParameter only from the first two.
  static ZURESULT Init(const char* in_pszPluginDLLPath);
  static void Term();

  // Registers every record of the list in order (first record of a key wins) and calls each record's
  // registration callback; records that cannot be stored are skipped. Always ZU_Success.
  static ZURESULT RegisterPluginList(ZU::PluginRegistration* in_pList);

  // An existing key: ZU_Success, unchanged. ZU_InvalidParameter for IDs that do not fit the key.
  static ZURESULT RegisterPlugin(ZuPluginType in_eType, ZuUInt32 in_ulCompanyID, ZuUInt32 in_ulPluginID,
                                 ZuCreatePluginCallback in_pCreateFunc, ZuCreateParamCallback in_pCreateParamFunc,
                                 ZuGetDeviceListCallback in_pGetDeviceListFunc = nullptr);
  // As RegisterPlugin under type codec; also ZU_InvalidParameter without both source functions.
  static ZURESULT RegisterCodec(ZuUInt32 in_ulCompanyID, ZuUInt32 in_ulPluginID,
                                const ZuCodecDescriptor& in_descriptor);

  // Look-ups and creation below run under the global lock (or before the engine starts): a
  // registration may grow the lists and move their entries.

  // Creates an instance with the lower allocator and asks it for its information. The caller
  // initialises it. ZU_PluginNotRegistered, or ZU_Fail when nothing was created.
  static ZURESULT Alloc(ZuUInt32 in_ulKey, IZuPlugin*& out_pPlugin, ZuPluginInfo& out_pluginInfo);
  // Without a parameter factory: ZU_Success with null.
  static ZURESULT AllocParams(IZuPluginMemAlloc* in_pAllocator, ZuUInt32 in_ulKey, IZuPluginParam*& out_pParam);
  static CZuVPLSrcNode* AllocCodecSrc(CZuPBI* in_pCtx, ZuSrcType in_eSrcType, ZuUInt32 in_ulCodecKey);
  static IZuFileCodec* AllocFileCodec(ZuUInt32 in_ulCodecKey);
  static IZuGrainCodec* AllocGrainCodec(ZuUInt32 in_ulCodecKey);
  static void FreeFileCodec(ZuUInt32 in_ulCodecKey, IZuFileCodec* in_pCodec);
  static void FreeGrainCodec(IZuGrainCodec* in_pCodec);

  static const EffectTypeRecord* GetEffectTypeRecord(ZuUInt32 in_ulKey);
  static ZU::Monitor::ErrorCode ValidatePluginInfo(ZuUInt32 in_ulKey, ZuPluginType in_eExpectedType,
                                                   const ZuPluginInfo& in_info);

  // The folder of plug-in libraries, ending with "/", or null.
  static const char* GetPluginDLLPath() { return m_szPluginDLLPath; }

  // Registered keys, for queries and tests.
  static ZuUInt32 NumRegisteredFX() { return m_RegisteredFXList.Length(); }
  static ZuUInt32 NumRegisteredCodecs() { return m_RegisteredCodecList.Length(); }
  static const ZuCodecDescriptor* GetCodecDescriptor(ZuUInt32 in_ulCodecKey);

 private:
  struct FXEntry {
    ZuUInt32 key;
    EffectTypeRecord record;
  };
  struct CodecEntry {
    ZuUInt32 key;
    ZuCodecDescriptor descriptor;
  };
  typedef ZuArray<FXEntry, const FXEntry&, ZuArrayAllocatorNoAlign<ZuMemID_Object>> FXList;
  typedef ZuArray<CodecEntry, const CodecEntry&, ZuArrayAllocatorNoAlign<ZuMemID_Object>> CodecList;

  static ZURESULT StoreFX(ZuUInt32 in_ulKey, const EffectTypeRecord& in_record);
  static ZURESULT StoreCodec(ZuUInt32 in_ulKey, const ZuCodecDescriptor& in_descriptor);
  static FXEntry* FindFX(ZuUInt32 in_ulKey);
  static CodecEntry* FindCodec(ZuUInt32 in_ulKey);

  static FXList m_RegisteredFXList;
  static CodecList m_RegisteredCodecList;
  static char* m_szPluginDLLPath;
};
