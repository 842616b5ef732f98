#include "ZU/SoundEngine/Common/ZuGlobalPluginContext.h"

#include "SoundEngine/ZuAudiolib/Common/ZuCaptureFile.h"
#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuFXMemAlloc.h"
#include "ZU/SoundEngine/Common/ZuGlobalCallbacks.h"
#include "ZU/SoundEngine/Common/ZuVirtualAcousticsMgr.h"

ZURESULT CZuGlobalPluginContext::RegisterPlugin(ZuPluginType in_eType, ZuUInt32 in_ulCompanyID,
                                                ZuUInt32 in_ulPluginID, ZuCreatePluginCallback in_pCreateFunc,
                                                ZuCreateParamCallback in_pCreateParamFunc) {
  return CZuEffectsMgr::RegisterPlugin(in_eType, in_ulCompanyID, in_ulPluginID, in_pCreateFunc, in_pCreateParamFunc);
}

ZURESULT CZuGlobalPluginContext::RegisterCodec(ZuUInt32 in_ulCompanyID, ZuUInt32 in_ulPluginID,
                                               ZuCreateFileSourceCallback in_pFileCreateFunc,
                                               ZuCreateBankSourceCallback in_pBankCreateFunc) {
  const ZuCodecDescriptor descriptor = {in_pFileCreateFunc, in_pBankCreateFunc, nullptr, nullptr};
  return CZuEffectsMgr::RegisterCodec(in_ulCompanyID, in_ulPluginID, descriptor);
}

IZuPluginMemAlloc* CZuGlobalPluginContext::GetAllocator() { return &ZuFXMemAlloc::m_instanceUpper; }

ZURESULT CZuGlobalPluginContext::RegisterGlobalCallback(ZuPluginType in_eType, ZuUInt32 in_ulCompanyID,
                                                        ZuUInt32 in_ulPluginID, ZuGlobalCallbackFunc in_pCallback,
                                                        ZuUInt32 in_eLocation, void* in_pCookie) {
  if (in_eType == ZuPluginTypeNone) return ZU_InvalidParameter;
  return ZU::SoundEngine::RegisterGlobalCallback(in_pCallback, in_eLocation, in_pCookie, in_eType, in_ulCompanyID,
                                                 in_ulPluginID);
}

ZURESULT CZuGlobalPluginContext::UnregisterGlobalCallback(ZuGlobalCallbackFunc in_pCallback, ZuUInt32 in_eLocation) {
  return ZU::SoundEngine::UnregisterGlobalCallback(in_pCallback, in_eLocation);
}

ZuCaptureFile* CZuGlobalPluginContext::StartCapture(const ZuOSChar* in_pszFileName, ZuUInt32 in_uSampleRate,
                                                   ZuUInt32 in_uBitsPerSample, ZuFileParser::FormatTag in_eFormatTag,
                                                   ZuChannelConfig in_channelConfig) {
  return ZuCaptureMgr::Instance().StartCapture(in_pszFileName, in_uSampleRate, in_uBitsPerSample, in_eFormatTag,
                                               in_channelConfig);
}

ZURESULT CZuGlobalPluginContext::PassSampleData(const void* in_pData, ZuUInt32 in_uSize,
                                                ZuCaptureFile* in_pCaptureFile) {
  if (!in_pCaptureFile) return ZU_InvalidParameter;
  return in_pCaptureFile->PassSampleData(in_pData, in_uSize);
}

ZURESULT CZuGlobalPluginContext::StopCapture(ZuCaptureFile*& io_pCaptureFile) {
  ZuCaptureFile* pFile = io_pCaptureFile;
  io_pCaptureFile = nullptr;
  return pFile ? pFile->StopCapture() : ZU_Success;
}

ZU::IZuGlobalPluginContext* ZU::SoundEngine::GetGlobalPluginContext() {
  static CZuGlobalPluginContext s_context;
  return &s_context;
}

const ZuAcousticTexture* CZuGlobalPluginContext::GetAcousticTexture(ZuAcousticTextureID in_id) {
  return CZuVirtualAcousticsMgr::GetAcousticTexture(in_id);
}
