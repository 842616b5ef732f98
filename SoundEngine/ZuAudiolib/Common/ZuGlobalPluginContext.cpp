/*
 * Gives plug-ins a single object through which they reach the sound engine. Most calls go straight
 * on to engine functions, managers or global settings, so the answers follow the engine's shared
 * state. The calls ending in Sync act on the event or game sync managers on the calling thread,
 * while SendPluginCustomGameData copies its data and leaves a message in the audio manager's
 * queue. A few calls do real work here, above all the ambisonic decoding matrix, which is built in
 * temporary audio memory. The engine functions at the end hand out the object and serve some of
 * the same requests directly.
 */
#include "ZU/SoundEngine/Common/ZuGlobalPluginContext.h"

#include <math.h>
#include <string.h>

#include "SoundEngine/ZuAudiolib/Common/ZuAmbisonics.h"
#include "SoundEngine/ZuAudiolib/Common/ZuCaptureFile.h"
#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuFXMemAlloc.h"
#include "SoundEngine/ZuAudiolib/Common/ZuLEngine.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSpeakerPan.h"
#include "ZU/SoundEngine/Common/IZuPluginServices.h"
#include "ZU/SoundEngine/Common/IZuStreamMgr.h"
#include "ZU/SoundEngine/Common/Zu3DListener.h"
#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuAudioMgr.h"
#include "ZU/SoundEngine/Common/ZuEvent.h"
#include "ZU/SoundEngine/Common/ZuExternalSourceArray.h"
#include "ZU/SoundEngine/Common/ZuGameSyncMgr.h"
#include "ZU/SoundEngine/Common/ZuGlobalCallbacks.h"
#include "ZU/SoundEngine/Common/ZuGlobalLock.h"
#include "ZU/SoundEngine/Common/ZuIdHash.h"
#include "ZU/SoundEngine/Common/ZuInitSettings.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuOfflineRendering.h"
#include "ZU/SoundEngine/Common/ZuPlayingMgr.h"
#include "ZU/SoundEngine/Common/ZuRandom.h"
#include "ZU/SoundEngine/Common/ZuRayVolumeData.h"
#include "ZU/SoundEngine/Common/ZuRegistryMgr.h"
#include "ZU/SoundEngine/Common/ZuSoundEngine.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineEvents.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineGameSyncs.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineOutputs.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "ZU/SoundEngine/Common/ZuTempAlloc.h"
#include "ZU/SoundEngine/Common/ZuVector.h"
#include "ZU/SoundEngine/Common/ZuVirtualAcousticsMgr.h"

namespace {

// Directions a decoding is computed for at most: the work memory grows with it.
constexpr ZuUInt32 kMaxDecodingDirections = 4096;

constexpr ZuUInt32 kBackPair = 0x30;   // back left, back right
constexpr ZuUInt32 kSidePair = 0x600;  // side left, side right

// A standard layout with only the back pair or only the side pair is panned as having the side pair.
ZuChannelConfig AsSidePair(ZuChannelConfig in_cfg) {
  // The pair masks only describe speakers in a standard layout, so other configuration types pass
  // through unchanged.
  if (in_cfg.eConfigType != ZU_ChannelConfigType_Standard) return in_cfg;
  const bool bBack = (in_cfg.uChannelMask & kBackPair) == kBackPair;
  const bool bSide = (in_cfg.uChannelMask & kSidePair) == kSidePair;
  // For example, 0x33 has only the back pair and becomes 0x603, while 0x603 maps to itself. A mask
  // with both pairs, such as 0x633, or with neither, such as 0x3, is left alone, because there the
  // two pairs are distinct or absent. Swapping one full pair for the other keeps the number of
  // channels.
  if (bBack != bSide) in_cfg.uChannelMask = (in_cfg.uChannelMask & ~(kBackPair | kSidePair)) | kSidePair;
  return in_cfg;
}

}  // namespace

ZU::IZuStreamMgr* CZuGlobalPluginContext::GetStreamMgr() const { return ZU::IZuStreamMgr::Get(); }

ZuUInt16 CZuGlobalPluginContext::GetMaxBufferLength() const {
  // The cast keeps the low 16 bits, so the frame length has to stay below 65536.
  // GetNumOfSamplesPerFrame returns this same value.
  return (ZuUInt16)ZuAudioLibSettings::g_uNumSamplesPerFrame;
}

bool CZuGlobalPluginContext::IsRenderingOffline() const { return OfflineRendering::IsEnabled(); }

ZuUInt32 CZuGlobalPluginContext::GetSampleRate() const { return ZU::SoundEngine::GetSampleRate(); }

ZURESULT CZuGlobalPluginContext::PostMonitorMessage(const char*, ZuUInt32) { return ZU_NotImplemented; }

ZURESULT CZuGlobalPluginContext::RegisterPlugin(ZuPluginType in_eType, ZuUInt32 in_ulCompanyID,
                                                ZuUInt32 in_ulPluginID, ZuCreatePluginCallback in_pCreateFunc,
                                                ZuCreateParamCallback in_pCreateParamFunc) {
  return CZuEffectsMgr::RegisterPlugin(in_eType, in_ulCompanyID, in_ulPluginID, in_pCreateFunc, in_pCreateParamFunc);
}

ZURESULT CZuGlobalPluginContext::RegisterCodec(ZuUInt32 in_ulCompanyID, ZuUInt32 in_ulPluginID,
                                               ZuCreateFileSourceCallback in_pFileCreateFunc,
                                               ZuCreateBankSourceCallback in_pBankCreateFunc) {
  // Only the file and bank creators can be given through this interface. The other two descriptor
  // entries are null, so code that uses the descriptor cannot count on them.
  const ZuCodecDescriptor descriptor = {in_pFileCreateFunc, in_pBankCreateFunc, nullptr, nullptr};
  return CZuEffectsMgr::RegisterCodec(in_ulCompanyID, in_ulPluginID, descriptor);
}

ZURESULT CZuGlobalPluginContext::RegisterGlobalCallback(ZuPluginType in_eType, ZuUInt32 in_ulCompanyID,
                                                        ZuUInt32 in_ulPluginID, ZuGlobalCallbackFunc in_pCallback,
                                                        ZuUInt32 in_eLocation, void* in_pCookie) {
  // A plug-in has to say what it is when it registers a callback, so the type for none is refused.
  // The engine function takes the same values in another order, with the plug-in's identity last.
  if (in_eType == ZuPluginTypeNone) return ZU_InvalidParameter;
  return ZU::SoundEngine::RegisterGlobalCallback(in_pCallback, in_eLocation, in_pCookie, in_eType, in_ulCompanyID,
                                                 in_ulPluginID);
}

ZURESULT CZuGlobalPluginContext::UnregisterGlobalCallback(ZuGlobalCallbackFunc in_pCallback, ZuUInt32 in_eLocation) {
  // The callback and its location are enough to find the registration; the plug-in's identity is
  // not needed again.
  return ZU::SoundEngine::UnregisterGlobalCallback(in_pCallback, in_eLocation);
}

IZuPluginMemAlloc* CZuGlobalPluginContext::GetAllocator() { return &ZuFXMemAlloc::m_instanceUpper; }

ZURESULT CZuGlobalPluginContext::SetRTPCValue(ZuRtpcID in_rtpcID, ZuRtpcValue in_value,
                                              ZuGameObjectID in_gameObjectID, ZuTimeMs in_uDurationMs,
                                              ZuCurveInterpolation in_eFadeCurve,
                                              bool in_bBypassInternalValueInterpolation) {
  return ZU::SoundEngine::SetRTPCValue(in_rtpcID, in_value, in_gameObjectID, in_uDurationMs, in_eFadeCurve,
                                       in_bBypassInternalValueInterpolation);
}

ZURESULT CZuGlobalPluginContext::SendPluginCustomGameData(ZuUniqueID in_busID, ZuGameObjectID in_busObjectID,
                                                          ZuPluginType in_eType, ZuUInt32 in_uCompanyID,
                                                          ZuUInt32 in_uPluginID, const void* in_pData,
                                                          ZuUInt32 in_uSizeInBytes) {
  return ZU::SoundEngine::SendPluginCustomGameData(in_busID, in_busObjectID, in_eType, in_uCompanyID, in_uPluginID,
                                                   in_pData, in_uSizeInBytes);
}

ZURESULT CZuGlobalPluginContext::ComputeAmbisonicsEncoding(ZuReal32 in_fAzimuth, ZuReal32 in_fElevation,
                                                           ZuChannelConfig in_cfgAmbisonics,
                                                           ZuReal32* out_pVolumes) {
  // Only the channel count of the configuration is used, and it is the number of volumes asked
  // for, so out_pVolumes needs room for that many values.
  if (!out_pVolumes) return ZU_InvalidParameter;
  SpeakerPan::Ambisonics::EncodeToAmbisonics(in_fAzimuth, in_fElevation, out_pVolumes,
                                             in_cfgAmbisonics.uNumChannels);
  return ZU_Success;
}

// Computes a decoder for the given directions and scales each ambisonic channel's row by the
// weight of its degree and by the share of the sphere that one direction covers. The result has
// one row per channel, each padded to a multiple of four values. All arguments are checked before
// out_pMatrix is written, so a failed call leaves it untouched.
ZURESULT CZuGlobalPluginContext::ComputeWeightedAmbisonicsDecodingFromSampledSphere(const ZuVector* in_pDirections,
                                                                                    ZuUInt32 in_uNumDirections,
                                                                                    ZuChannelConfig in_cfg,
                                                                                    ZuReal32* out_pMatrix) {
  if (in_cfg.eConfigType != ZU_ChannelConfigType_Ambisonic) return ZU_InvalidParameter;
  // Full ambisonics of order N has (N + 1) squared channels, and index 0 stands for first order.
  // So 4, 9, 16, 25 and 36 channels give indices 0 to 4; with 9 channels the loop stops at index
  // 1, since 3 * 3 = 9. Any other count, including a single channel, runs to 5 and is refused.
  ZuUInt32 uOrderIndex = 0;
  while (uOrderIndex < 5 && (uOrderIndex + 2) * (uOrderIndex + 2) != in_cfg.uNumChannels) ++uOrderIndex;
  if (uOrderIndex == 5) return ZU_InvalidParameter;
  // n = 0 would divide by zero; a large n must not size anything on the stack.
  if (!in_pDirections || !out_pMatrix || in_uNumDirections == 0 || in_uNumDirections > kMaxDecodingDirections)
    return ZU_InvalidParameter;
  // Directions must be close to unit length, because they are not normalised here. (0.6, 0.8, 0)
  // has a squared length of 1 and passes, while (1, 1, 0) gives 2 and is refused.
  for (ZuUInt32 j = 0; j < in_uNumDirections; ++j) {
    const ZuVector& d = in_pDirections[j];
    const ZuReal32 len2 = d.X * d.X + d.Y * d.Y + d.Z * d.Z;
    // The test is written as a negated range so that a NaN component, for which both comparisons
    // are false, is refused too.
    if (!(len2 > 0.9f && len2 < 1.1f)) return ZU_InvalidParameter;
  }
  const ZuUInt32 n = in_uNumDirections;
  const ZuUInt32 channels = in_cfg.uNumChannels;
  // Both blocks come from the temporary audio render memory and are not freed here. At the limits
  // of 4096 directions and 36 channels the decoder takes 147456 floats, about 590 KB, hence the
  // check for null below.
  ZuReal32(*pSamples)[4] = ZU::TempAlloc::AudioRenderArray<ZuReal32[4]>(n);
  ZuReal32* pDecoder = ZU::TempAlloc::AudioRenderArray<ZuReal32>((size_t)n * channels);
  if (!pSamples || !pDecoder) return ZU_InsufficientMemory;
  // The decoder takes directions as groups of four floats, so each vector is widened and its
  // fourth value set to zero rather than left undefined.
  for (ZuUInt32 j = 0; j < n; ++j) {
    pSamples[j][0] = in_pDirections[j].X;
    pSamples[j][1] = in_pDirections[j].Y;
    pSamples[j][2] = in_pDirections[j].Z;
    pSamples[j][3] = 0.f;
  }
  SpeakerPan::Ambisonics::ComputeDecoderMatrix(uOrderIndex, pSamples, n, pDecoder);
  const ZuReal32* pReWeights = SpeakerPan::Ambisonics::GetReWeights(uOrderIndex);
  // Rounds the row length up to a multiple of four: 5 directions give 8, and 4 stay 4. The
  // caller's matrix must hold channels * stride floats, so 4 channels and 5 directions need 32,
  // not 20.
  const ZuUInt32 stride = (n + 3) & ~3u;
  const ZuReal32 fourPi = 4.f * 3.14159265358979f;
  for (ZuUInt32 c = 0; c < channels; ++c) {
    // Degree l covers channels l * l up to (l + 1) * (l + 1) - 1, so the whole part of the square
    // root is the degree. Adding 0.5 keeps rounding from pushing a perfect square down a degree:
    // channel 3 gives 1.87 and degree 1, channel 4 gives 2.12 and degree 2.
    const ZuUInt32 degree = (ZuUInt32)sqrtf((ZuReal32)c + 0.5f);
    // Each direction stands for an equal part of the sphere's area of 4 pi, so sums over the
    // directions approximate an integral over the sphere. With 8 directions that part is about
    // 1.571, before the weight of the degree is applied.
    const ZuReal32 f = fourPi * pReWeights[degree] / (ZuReal32)n;
    ZuReal32* pRow = out_pMatrix + (size_t)c * stride;
    // The decoder's rows are packed n values apart, but the output rows are stride apart, so the
    // two must be indexed differently.
    for (ZuUInt32 j = 0; j < n; ++j) pRow[j] = f * pDecoder[(size_t)c * n + j];
    // The padding is cleared so that code reading whole groups of four gets no contribution from
    // directions that do not exist. With 5 directions these are columns 5 to 7.
    for (ZuUInt32 j = n; j < stride; ++j) pRow[j] = 0.f;
  }
  return ZU_Success;
}

const ZuAcousticTexture* CZuGlobalPluginContext::GetAcousticTexture(ZuUniqueID in_textureID) {
  return CZuVirtualAcousticsMgr::GetAcousticTexture(in_textureID);
}

ZURESULT CZuGlobalPluginContext::ComputeSphericalCoordinates(const ZuEmitterListenerPair& in_pair,
                                                             ZuReal32& out_fAzimuth,
                                                             ZuReal32& out_fElevation) const {
  const CZuListener* pListener = CZuListener::GetListenerData(in_pair.m_uListenerID);
  // With an unknown listener the two angles are not written, so the caller must look at the result
  // before using them.
  if (!pListener) return ZU_Fail;
  pListener->ComputeSphericalCoordinates(in_pair, out_fAzimuth, out_fElevation);
  return ZU_Success;
}

const ZuPlatformInitSettings* CZuGlobalPluginContext::GetPlatformInitSettings() const { return &g_PDSettings; }

const ZuInitSettings* CZuGlobalPluginContext::GetInitSettings() const { return &g_settings; }

ZURESULT CZuGlobalPluginContext::GetAudioSettings(ZuAudioSettings& out_audioSettings) const {
  return ZU::SoundEngine::GetAudioSettings(out_audioSettings);
}

ZuUniqueID CZuGlobalPluginContext::GetIDFromString(const char* in_pszString) const {
  return ZU::SoundEngine::GetIDFromString(in_pszString);
}

// Runs an event on the calling thread instead of queueing it, and returns its new playing ID, or 0
// if nothing was posted. The references to the event and to the external sources are held for the
// whole call and have to be given back on each way out.
ZuPlayingID CZuGlobalPluginContext::PostEventSync(ZuUniqueID in_eventID, ZuGameObjectID in_gameObjectID,
                                                  ZuUInt32 in_uFlags, ZuCallbackFunc in_pfnCallback,
                                                  void* in_pCookie, ZuUInt32 in_cExternals,
                                                  const ZuExternalSourceInfo* in_pExternalSources,
                                                  ZuPlayingID in_PlayingID) {
  if (!ZU::SoundEngine::IsInitialized() || !g_pIndex) return 0;
  CZuEvent* pEvent = g_pIndex->GetPtrAndAddRef<CZuEvent>(in_eventID);
  if (!pEvent) return 0;
  // Stays null when the event has no external sources; the releases below test for that.
  ZuExternalSourceArray* pSources = nullptr;
  if (in_cExternals > 0 &&
      ZuExternalSourceArray::Create(in_cExternals, in_pExternalSources, pSources) != ZU_Success) {
    pEvent->Release();
    return 0;
  }
  // Starting from a zeroed value leaves no field undefined when there is only the external source
  // pointer to fill in.
  ZuCustomParamType customParam = ZuCustomParamType{};
  customParam.pExternalSrcs.m_pPtr = pSources;
  // The playing ID is registered before the event runs, so that whatever the event starts can
  // already be found under it. The callback, cookie and flags are tied to the ID here as well.
  const ZuPlayingID playingID = ZU::SoundEngine::NewPlayingID();
  if (g_pPlayingMgr->AddPlayingID(playingID, in_gameObjectID, customParam, in_pfnCallback, in_pCookie, in_uFlags,
                                  in_eventID) != ZU_Success) {
    pEvent->Release();
    if (pSources) pSources->Release();
    return 0;
  }
  {
    // The lock covers both the lookup and the run, because no reference is taken on pObj and it
    // must stay valid until ExecuteEvent returns. An unregistered game object gives a null pObj,
    // which is passed on together with its ID.
    CZuFunctionCritical lock;
    CZuRegisteredObj* pObj = g_pRegistryMgr ? g_pRegistryMgr->GetObj(in_gameObjectID) : nullptr;
    g_pAudioMgr->ExecuteEvent(pEvent, pObj, in_gameObjectID, playingID, in_PlayingID, customParam, 0, false);
    // Comes after ExecuteEvent so that the entry for this playing ID is not given up while the
    // event's actions are still being started.
    g_pPlayingMgr->RemoveItemActiveCount(playingID);
  }
  pEvent->Release();
  if (pSources) pSources->Release();
  return playingID;
}

ZuPlayingID CZuGlobalPluginContext::PostMIDIOnEventSync(ZuUniqueID in_eventID, ZuGameObjectID, ZuMIDIPost*,
                                                        ZuUInt16, bool, ZuUInt32, ZuCallbackFunc, void*,
                                                        ZuPlayingID) {
  ZuSeamCalls::Record("CZuGlobalPluginContext::PostMIDIOnEventSync", in_eventID);
  return 0;
}

ZURESULT CZuGlobalPluginContext::StopMIDIOnEventSync(ZuUniqueID in_eventID, ZuGameObjectID, ZuPlayingID) {
  ZuSeamCalls::Record("CZuGlobalPluginContext::StopMIDIOnEventSync", in_eventID);
  return ZU_NotImplemented;
}

IZuPlatformContext* CZuGlobalPluginContext::GetPlatformContext() const { return CZuLEngine::m_pPlatformContext; }

ZU::IZuPluginService* CZuGlobalPluginContext::GetPluginService(ZuUInt32 in_uServiceType) const {
  switch (in_uServiceType) {
    case PluginServiceType_Mixer:
      return ZU::GetPluginServiceMixer();
    case PluginServiceType_RNG:
      return ZU::GetPluginServiceRNG();
    case PluginServiceType_AudioObjectAttenuation:
      return ZU::GetPluginServiceAudioObjectAttenuation();
    case PluginServiceType_AudioObjectPriority:
      return ZU::GetPluginServiceAudioObjectPriority();
    case PluginServiceType_HashTable:
      return ZU::GetPluginServiceHashTable();
    case PluginServiceType_Markers:
      return ZU::GetPluginServiceMarkers();
    case PrivatePluginServiceType_3DAudio:
      return ZU::GetPluginService3DAudio();
    // A type not listed above gives null, so a plug-in has to test the pointer before using the
    // service.
    default:
      return nullptr;
  }
}

ZuUInt32 CZuGlobalPluginContext::GetBufferTick() const { return ZU::SoundEngine::GetBufferTick(); }

ZuUInt32 CZuGlobalPluginContext::Random() { return ZURANDOM::ZuRandom(); }

ZURESULT CZuGlobalPluginContext::PassSampleData(const void* in_pData, ZuUInt32 in_uSize,
                                                ZuCaptureFile* in_pCaptureFile) {
  if (!in_pCaptureFile) return ZU_InvalidParameter;
  return in_pCaptureFile->PassSampleData(in_pData, in_uSize);
}

ZuCaptureFile* CZuGlobalPluginContext::StartCapture(const ZuOSChar* in_pszFileName, ZuUInt32 in_uSampleRate,
                                                   ZuUInt32 in_uBitsPerSample, ZuFileParser::FormatTag in_eFormatTag,
                                                   ZuChannelConfig in_channelConfig) {
  return ZuCaptureMgr::Instance().StartCapture(in_pszFileName, in_uSampleRate, in_uBitsPerSample, in_eFormatTag,
                                               in_channelConfig);
}

ZURESULT CZuGlobalPluginContext::StopCapture(ZuCaptureFile*& io_pCaptureFile) {
  // The caller's pointer is cleared before the capture is stopped, so it no longer refers to the
  // file even if stopping fails. A second call then finds null and returns success without doing
  // anything.
  ZuCaptureFile* pFile = io_pCaptureFile;
  io_pCaptureFile = nullptr;
  return pFile ? pFile->StopCapture() : ZU_Success;
}

ZuTimeMs CZuGlobalPluginContext::GetmsPerBufferTick() const { return ZuAudioLibSettings::g_msPerBufferTick; }

// The pipeline's core runs at the engine's sample rate, so this gives the same number as
// GetSampleRate.
ZuUInt32 CZuGlobalPluginContext::GetPipelineCoreFrequency() const { return ZU::SoundEngine::GetSampleRate(); }

ZuUInt16 CZuGlobalPluginContext::GetNumOfSamplesPerFrame() const { return GetMaxBufferLength(); }

void CZuGlobalPluginContext::ComputeSpeakerVolumesDirect(ZuChannelConfig in_inputConfig,
                                                         ZuChannelConfig in_outputConfig, ZuReal32 in_fCenterPerc,
                                                         ZuReal32* out_pVolumes) {
  // Both sides are converted, so an input with the back pair and an output with the side pair are
  // treated as the same layout: 0x33 into 0x603 is computed as 0x603 into 0x603.
  CZuSpeakerPan::GetSpeakerVolumesDirect(AsSidePair(in_inputConfig), AsSidePair(in_outputConfig), in_fCenterPerc,
                                         out_pVolumes);
}

// Sets the value directly in the game sync manager during the call. There is no result, so a
// missing manager or an unknown game object simply means that nothing is set.
void CZuGlobalPluginContext::SetRTPCValueSync(ZuRtpcID in_rtpcID, ZuRtpcValue in_value,
                                              ZuGameObjectID in_gameObjectID, ZuTimeMs in_uDurationMs,
                                              ZuCurveInterpolation in_eFadeCurve,
                                              bool in_bBypassInternalValueInterpolation) {
  if (!g_pGameSyncMgr) return;
  ZuRTPCKey key;
  // Without a game object the key stays as constructed and names no object. An ID that is given
  // but not registered ends the call, so that a value meant for one object is not applied more
  // widely.
  if (in_gameObjectID != ZU_INVALID_GAME_OBJECT) {
    key.pGameObj = g_pRegistryMgr ? g_pRegistryMgr->GetObj(in_gameObjectID) : nullptr;
    if (!key.pGameObj) return;
  }
  // The transition holds only a pointer to these parameters, so they must live until
  // SetGameSyncValue has returned.
  TransParamsBase params;
  params.TransitionTime = in_uDurationMs;
  params.eFadeCurve = in_eFadeCurve;
  ZuGameSyncTransitionParams transition;
  transition.pTransParams = &params;
  transition.bBypassInterpolation = in_bBypassInternalValueInterpolation;
  transition.bAllowTransitionsAcrossScopes = true;
  g_pGameSyncMgr->SetGameSyncValue({in_rtpcID, ZuGameSyncType_GameParameter}, key, in_value, &transition,
                                   ZuValueMeaning_Independent, false);
}

void* CZuGlobalPluginContext::BeginInstrumentHook(const char*) { return nullptr; }

void* CZuGlobalPluginContext::EndInstrumentHook(const char*) { return nullptr; }

ZU::IZuGlobalPluginContext* ZU::SoundEngine::GetGlobalPluginContext() {
  // Created on the first call and kept until the program ends. Each caller gets the same pointer
  // and must not delete it.
  static CZuGlobalPluginContext s_context;
  return &s_context;
}

ZURESULT ZU::SoundEngine::GetAudioSettings(ZuAudioSettings& out_audioSettings) {
  // Before initialization the output structure is left untouched.
  if (!IsInitialized()) return ZU_NotInitialized;
  out_audioSettings.uNumSamplesPerFrame = ZuAudioLibSettings::g_uNumSamplesPerFrame;
  out_audioSettings.uNumSamplesPerSecond = GetSampleRate();
  return ZU_Success;
}

bool ZU::SoundEngine::IsPluginRegistered(ZuPluginType in_eType, ZuUInt32 in_uCompanyID, ZuUInt32 in_uPluginID) {
  // The plug-in ID fills the bits from 16 up, the company ID starts at bit 4 and the type takes
  // the low four. Plug-in 3 of company 1 with type 2 gives 0x30012. The company ID must stay below
  // 4096 or it would run into the plug-in ID.
  const ZuUInt32 key = (in_uPluginID << 16) | (in_uCompanyID << 4) | ((ZuUInt32)in_eType & 15);
  // Effects and codecs are looked up separately under the same kind of key, and a match in either
  // counts as registered.
  return CZuEffectsMgr::GetEffectTypeRecord(key) != nullptr || CZuEffectsMgr::GetCodecDescriptor(key) != nullptr;
}

// Queues a block of data for a plug-in on a bus. The data is copied first, so the caller may free
// or reuse its buffer as soon as this returns.
ZURESULT ZU::SoundEngine::SendPluginCustomGameData(ZuUniqueID in_busID, ZuGameObjectID in_busObjectID,
                                                   ZuPluginType in_eType, ZuUInt32 in_uCompanyID,
                                                   ZuUInt32 in_uPluginID, const void* in_pData,
                                                   ZuUInt32 in_uSizeInBytes) {
  if (!IsInitialized()) return ZU_NotInitialized;
  void* pCopy = nullptr;
  // A size of 0 is allowed and needs no buffer: the message then carries a null pointer and size
  // 0, whatever in_pData was.
  if (in_uSizeInBytes > 0) {
    if (!in_pData) return ZU_InvalidParameter;
    pCopy = ZU::MemoryMgr::Malloc(ZuMemID_Processing, in_uSizeInBytes);
    if (!pCopy) return ZU_InsufficientMemory;
    memcpy(pCopy, in_pData, in_uSizeInBytes);
  }
  // The queue entry is reserved after the copy has succeeded, so a failed allocation never leaves
  // a reserved entry without its FinishWrite.
  ZuQueuedMsg* pMsg =
      g_pAudioMgr->ReserveQueue(QueuedMsgType_PluginCustomGameData, ZuQueuedMsg::Sizeof_PluginCustomGameData());
  if (!pMsg) {
    // No message has taken over the copy yet, so it has to be freed here.
    if (pCopy) ZU::MemoryMgr::Free(ZuMemID_Processing, pCopy);
    return ZU_InsufficientMemory;
  }
  ZuQueuedMsg_PluginCustomGameData& body = pMsg->pluginCustomGameData;
  body.busID = in_busID;
  body.busObjectID = in_busObjectID;
  body.eType = in_eType;
  body.uCompanyID = in_uCompanyID;
  body.uPluginID = in_uPluginID;
  // From here the copy belongs to the message, and this function no longer frees it.
  body.pData.m_pPtr = pCopy;
  body.uSizeInBytes = pCopy ? in_uSizeInBytes : 0;
  // Hands the entry over to the queue, so all fields must be filled in before this call.
  g_pAudioMgr->FinishWrite(pMsg);
  return ZU_Success;
}
