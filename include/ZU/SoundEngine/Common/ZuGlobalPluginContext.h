// The engine's side of the plug-in context. It holds no state: the engine-wide instance and every
// global-callback record are contexts alike.
#pragma once

#include "ZU/SoundEngine/Common/IZuGlobalPluginContext.h"

class CZuGlobalPluginContext : public ZU::IZuGlobalPluginContext {
 public:
  CZuGlobalPluginContext() {}
  ~CZuGlobalPluginContext() override {}

  ZURESULT RegisterPlugin(ZuPluginType in_eType, ZuUInt32 in_ulCompanyID, ZuUInt32 in_ulPluginID,
                          ZuCreatePluginCallback in_pCreateFunc, ZuCreateParamCallback in_pCreateParamFunc) override;
  ZURESULT RegisterCodec(ZuUInt32 in_ulCompanyID, ZuUInt32 in_ulPluginID, ZuCreateFileSourceCallback in_pFileCreateFunc,
                         ZuCreateBankSourceCallback in_pBankCreateFunc) override;
  ZURESULT RegisterGlobalCallback(ZuPluginType in_eType, ZuUInt32 in_ulCompanyID, ZuUInt32 in_ulPluginID,
                                  ZuGlobalCallbackFunc in_pCallback, ZuUInt32 in_eLocation,
                                  void* in_pCookie) override;
  ZURESULT UnregisterGlobalCallback(ZuGlobalCallbackFunc in_pCallback, ZuUInt32 in_eLocation) override;
  IZuPluginMemAlloc* GetAllocator() override;
  ZuCaptureFile* StartCapture(const ZuOSChar* in_pszFileName, ZuUInt32 in_uSampleRate, ZuUInt32 in_uBitsPerSample,
                              ZuFileParser::FormatTag in_eFormatTag, ZuChannelConfig in_channelConfig) override;
  ZURESULT PassSampleData(const void* in_pData, ZuUInt32 in_uSize, ZuCaptureFile* in_pCaptureFile) override;
  ZURESULT StopCapture(ZuCaptureFile*& io_pCaptureFile) override;
  const ZuAcousticTexture* GetAcousticTexture(ZuAcousticTextureID in_id) override;
};

namespace ZU {
namespace SoundEngine {

// The engine-wide context, created on first use.
ZU::IZuGlobalPluginContext* GetGlobalPluginContext();

}  // namespace SoundEngine
}  // namespace ZU
