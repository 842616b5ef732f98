/*
 * Records the audio passing through the effect without changing it. Init fixes the path, layout
 * and downmix choice and allocates the work buffers; the output file is opened by the first
 * Execute that has usable data. Each recorded buffer is converted to 16-bit frames in
 * m_pTempBuffer, directly, through a stereo downmix or through FuMa planes, and handed to the
 * shared recorder manager. The manager is reference counted, and the destructor gives back first
 * the stream, then the reference.
 */
#include "SoundEngine/Plugins/Effects/ZuRecorder/ZuRecorderFX.h"

#include <string.h>

#include "SoundEngine/Plugins/Common/ZuPluginFactory.h"
#include "SoundEngine/Plugins/Effects/ZuRecorder/ZuRecorderConvert.h"
#include "SoundEngine/Plugins/Effects/ZuRecorder/ZuRecorderFXFactory.h"
#include "SoundEngine/Plugins/Effects/ZuRecorder/ZuRecorderManager.h"
#include "ZU/SoundEngine/Common/IZuGlobalPluginContext.h"
#include "ZU/SoundEngine/Common/IZuPluginContext.h"
#include "ZU/SoundEngine/Common/IZuPluginServices.h"
#include "ZU/SoundEngine/Common/ZuAudioBuffer.h"
#include "ZU/SoundEngine/Common/ZuMonitor.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"

namespace {

const ZuUInt32 kRecorderPluginID = 132;
const ZuUInt32 kManagerLocations = ZuGlobalCallbackLocation_BeginRender | ZuGlobalCallbackLocation_Term;
const ZuUInt32 kMaxFuMaChannels = 16;
const ZuUInt32 kCodecID = 1;

// Rounds up to a multiple of four: 9 channels give 12, 4 stay 4. Init and ConvertToFuMa must use
// the same stride, since it also determines where the planes begin behind the matrix.
ZuUInt32 RowStride(ZuUInt32 in_uChannels) { return (in_uChannels + 3) & ~3u; }

// The limit of 16 channels, third order, bounds the index into the conversion tables that Init
// reads.
bool IsFuMaCandidate(ZuChannelConfig in_cfg) {
  return in_cfg.eConfigType == ZU_ChannelConfigType_Ambisonic && in_cfg.uNumChannels > 0 &&
         in_cfg.uNumChannels <= kMaxFuMaChannels;
}

}  // namespace

IZuPlugin* CreateZuRecorderFX(IZuPluginMemAlloc* in_pAllocator) { return ZU_PLUGIN_NEW(in_pAllocator, CZuRecorderFX); }

IZuPluginParam* CreateZuRecorderFXParams(IZuPluginMemAlloc* in_pAllocator) {
  return ZU_PLUGIN_NEW(in_pAllocator, CZuRecorderFXParams);
}

void ZuRecorderFXRegisterCallback(ZU::IZuGlobalPluginContext* in_pContext, ZuGlobalCallbackLocation in_eLocation,
                                  void*) {
  // Acts at the Register location and ignores other calls. It hooks in the manager's own callback,
  // which then runs at the start of rendering and at termination, independently of any effect
  // instance.
  if (!in_pContext || in_eLocation != ZuGlobalCallbackLocation_Register) return;
  in_pContext->RegisterGlobalCallback(ZuPluginTypeEffect, 0, kRecorderPluginID, CZuRecorderManager::BehavioralExtension,
                                      kManagerLocations, nullptr);
}

CZuRecorderFX::CZuRecorderFX()
    : m_pAllocator(nullptr),
      m_pParams(nullptr),
      m_pCtx(nullptr),
      m_pRecorderManager(nullptr),
      m_pStream(nullptr),
      m_pTempBuffer(nullptr),
      m_uNumChannels(0),
      m_configOut(ZuChannelConfig()),
      m_uSampleRate(0),
      m_fDownstreamGain(1.0f),
      m_bFirstDownstreamGain(true),
      m_bStreamErrorReported(false),
      m_configIn(ZuChannelConfig()),
      m_bDownmix(false),
      m_uMaxFrames(0),
      m_szPath(),
      m_pFuMa(nullptr) {}

CZuRecorderFX::~CZuRecorderFX() {
  // The manager finishes the file later (its remaining buffers, then the final header).
  if (m_pRecorderManager) {
    if (m_pStream) m_pRecorderManager->ReleaseStream(m_pStream);
    m_pRecorderManager->Release();
  }
}

// Also cleans up after an Init that failed halfway: pointers not yet allocated are still null from
// the constructor. The buffers go first, because the object and its members are gone after
// ZuPluginDelete.
ZURESULT CZuRecorderFX::Term(IZuPluginMemAlloc* in_pAllocator) {
  if (m_pTempBuffer) in_pAllocator->Free(m_pTempBuffer);
  if (m_pFuMa) in_pAllocator->Free(m_pFuMa);
  ZU::ZuPluginDelete(in_pAllocator, this);
  return ZU_Success;
}

// Nothing is cleared, so recording goes on in the same file and the next gain ramp starts from the
// last gain.
ZURESULT CZuRecorderFX::Reset() { return ZU_Success; }

ZURESULT CZuRecorderFX::GetPluginInfo(ZuPluginInfo& out_rPluginInfo) {
  ZU::ZuPluginInfoInPlaceEffect(out_rPluginInfo);
  out_rPluginInfo.bCanRunOnObjectConfig = false;
  return ZU_Success;
}

ZURESULT CZuRecorderFX::Init(IZuPluginMemAlloc* in_pAllocator, ZU::IZuEffectPluginContext* in_pContext,
                             IZuPluginParam* in_pParams, ZuAudioFormat& io_rFormat) {
  m_pAllocator = in_pAllocator;
  m_pParams = static_cast<CZuRecorderFXParams*>(in_pParams);
  m_pCtx = in_pContext;
  // The path and the downmix choice are copied below and stay fixed. The format is read when the
  // stream opens, and the ambisonic ordering and downstream volume at each buffer, so those can
  // still change after Init.
  const ZuRecorderNonRTPCParams& p = m_pParams->NonRTPC;
  // The file is opened for overwrite below the I/O hook's folder.
  if (!CZuRecorderFXParams::IsSafePath(p.szFilename)) return ZU_InvalidParameter;
  memcpy(m_szPath, p.szFilename, sizeof m_szPath);

  m_uSampleRate = io_rFormat.uSampleRate;
  m_configIn = io_rFormat.channelConfig;
  m_bDownmix = p.bDownmixToStereo && ZuRecorderConvert::SupportsDownMix(m_configIn);
  // This layout is what AddStream later receives, and m_uNumChannels sets both the size of the
  // temporary buffer and the bytes per frame, so the three must agree.
  m_configOut = m_bDownmix ? ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO) : m_configIn;
  m_uNumChannels = m_configOut.uNumChannels;

  m_pRecorderManager = CZuRecorderManager::Instance(in_pAllocator);
  if (!m_pRecorderManager) return ZU_Fail;
  // Matched by Release in the destructor. It also runs for an empty path; when Instance fails, the
  // pointer stays null and the destructor skips both calls.
  m_pRecorderManager->AddRef();
  // An empty path is a valid setting: no buffers are made, InitializeStream keeps returning false,
  // and the audio passes unrecorded.
  if (!m_szPath[0]) return ZU_Success;

  ZU::IZuGlobalPluginContext* pGlobal = m_pCtx ? m_pCtx->GlobalContext() : nullptr;
  m_uMaxFrames = pGlobal ? pGlobal->GetMaxBufferLength() : 0;
  // The extra byte keeps the request above zero when there are no frames. Stereo with 1024 frames
  // asks for 2 x 1024 x 2 + 1 = 4097 bytes.
  m_pTempBuffer = static_cast<ZuInt16*>(
      in_pAllocator->Malloc((size_t)m_uNumChannels * m_uMaxFrames * sizeof(ZuInt16) + 1, __FILE__, __LINE__));
  if (!m_pTempBuffer) return ZU_Fail;
  // Made whatever the ordering parameter says now, because Execute reads that parameter again at
  // each buffer.
  if (!m_bDownmix && IsFuMaCandidate(m_configIn)) {
    // The configuration is known here: the matrix and the planes are made once, not per buffer.
    const ZuUInt32 n = m_configIn.uNumChannels, stride = RowStride(n);
    // One block holds both parts. For 4 channels and 1024 frames the matrix takes 4 x 4 = 16
    // floats and the planes 4096.
    m_pFuMa = static_cast<ZuReal32*>(
        in_pAllocator->Malloc(((size_t)n * stride + (size_t)n * m_uMaxFrames) * sizeof(ZuReal32), __FILE__, __LINE__));
    if (!m_pFuMa) return ZU_Fail;
    memset(m_pFuMa, 0, (size_t)n * stride * sizeof(ZuReal32));
    for (ZuUInt32 i = 0; i < n; ++i) {
      const ZuUInt32 o = ZuFileParser::s_uAcnToFumaIndices[i];
      // Row i is the input channel and column o its place in the output, so a row has at most one
      // weight. The test keeps the write inside the row when the table points past the channels
      // present.
      if (o < n) m_pFuMa[i * stride + o] = 0.70710677f / ZuFileParser::s_fToSN3D[i];
    }
  }
  return ZU_Success;
}

void CZuRecorderFX::ReportError() {
  if (m_bStreamErrorReported) return;
  m_bStreamErrorReported = true;
  if (m_pCtx) m_pCtx->PostMonitorMessage(kOpenFailedMessage, ZU::Monitor::ErrorLevel_Error);
}

bool CZuRecorderFX::InitializeStream() {
  // The error flag also stops retries: after one failed open, later buffers do not try to create
  // the file again.
  if (!m_szPath[0] || m_bStreamErrorReported || !m_pTempBuffer) return false;
  ZU::IZuGlobalPluginContext* pGlobal = m_pCtx ? m_pCtx->GlobalContext() : nullptr;
  ZU::IZuStreamMgr* pStreamMgr = pGlobal ? pGlobal->GetStreamMgr() : nullptr;
  if (pStreamMgr) {
    ZuFileSystemFlags flags;
    flags.uCompanyID = 0;
    flags.uCodecID = kCodecID;
    flags.uCustomParamSize = 0;
    flags.pCustomParam = nullptr;
    flags.bIsLanguageSpecific = false;
    flags.bIsAutomaticStream = false;
    flags.uCacheID = ZU_INVALID_FILE_ID;
    flags.uNumBytesPrefetch = 0;
    flags.uDirectoryHash = 0;
    ZuFileOpenData open;
    open.pszFileName = m_szPath;
    open.fileID = ZU_INVALID_FILE_ID;
    open.pFlags = &flags;
    open.eOpenMode = ZU_OpenModeWriteOvrwr;
    IZuStdStream* pStream = nullptr;
    if (pStreamMgr->CreateStd(open, pStream, false) == ZU_Success && pStream) {
      // The manager takes charge of the stream once AddStream succeeds. Until then it belongs to
      // this method, which destroys it on failure.
      if (m_pRecorderManager->AddStream(pStream, m_configOut, m_uSampleRate, m_pParams->NonRTPC.iFormat)) {
        m_pStream = pStream;
        return true;
      }
      pStream->Destroy();
    }
  }
  ReportError();
  return false;
}

// Mixes the input through the matrix into the planes behind it. It returns false when no mixer
// service can be obtained, and Execute then records the channels in their original order.
// out_planes points into m_pFuMa, so its contents last until the next call.
bool CZuRecorderFX::ConvertToFuMa(const ZuAudioBuffer& in_buffer, ZuUInt32 in_uFrames, ZuAudioBuffer& out_planes) {
  const ZuUInt32 n = m_configIn.uNumChannels;
  ZuReal32* pMatrix = m_pFuMa;
  ZuReal32* pPlanes = m_pFuMa + (size_t)n * RowStride(n);
  // The planes still hold the previous buffer's samples.
  memset(pPlanes, 0, (size_t)n * m_uMaxFrames * sizeof(ZuReal32));
  out_planes.AttachContiguousDeinterleavedData(pPlanes, (ZuUInt16)m_uMaxFrames, 0, m_configIn);
  ZU::IZuGlobalPluginContext* pGlobal = m_pCtx ? m_pCtx->GlobalContext() : nullptr;
  ZU::IZuPluginServiceMixer* pMixer =
      pGlobal ? static_cast<ZU::IZuPluginServiceMixer*>(pGlobal->GetPluginService(PluginServiceType_Mixer)) : nullptr;
  if (!pMixer) pMixer = ZU::GetPluginServiceMixer();
  if (!pMixer) return false;
  // The frame count is reduced in a copy, so the caller's buffer keeps its own.
  ZuAudioBuffer in = in_buffer;
  in.uValidFrames = (ZuUInt16)in_uFrames;
  // The gains stay at 1 because Interleave applies the downstream ramp afterwards; applying it
  // here too would count it twice.
  pMixer->MixNinNChannels(&in, &out_planes, 1.0f, 1.0f, pMatrix, pMatrix);
  out_planes.uValidFrames = (ZuUInt16)in_uFrames;
  return true;
}

void CZuRecorderFX::Execute(ZuAudioBuffer* io_pBuffer) {
  if (!io_pBuffer || io_pBuffer->uValidFrames == 0 || !io_pBuffer->HasData()) return;
  // The header announced Init's layout: a buffer of another layout is not written.
  if (!ZU::ChannelConfig::IsEqual(io_pBuffer->channelConfig, m_configIn)) return;
  if (!m_pStream && !InitializeStream()) return;
  // Both work buffers hold m_uMaxFrames frames, so no more are converted. Without a global context
  // that limit is 0 and nothing is recorded.
  const ZuUInt32 N = io_pBuffer->uValidFrames < m_uMaxFrames ? io_pBuffer->uValidFrames : m_uMaxFrames;
  if (N == 0) return;

  ZuReal32 g0 = 1.0f, dg = 0.0f;
  const CZuRecorderFXParams& params = *m_pParams;
  if (params.NonRTPC.bApplyDownstreamVolume && m_pCtx) {
    const ZuReal32 G = m_pCtx->GetDownstreamGain();
    // The first buffer starts at its own gain instead of ramping from the constructor's 1.0. Later
    // ones start where the last ramp was heading: from 1.0 to 0.5 over 512 frames the step is -0.5
    // / 512, frame 511 gets about 0.501, and the next buffer begins at 0.5.
    g0 = m_bFirstDownstreamGain ? G : m_fDownstreamGain;
    m_bFirstDownstreamGain = false;
    dg = (G - g0) / (ZuReal32)N;
    m_fDownstreamGain = G;
  }

  if (m_bDownmix) {
    ZuRecorderConvert::DownMix(*io_pBuffer, N, params.RTPC, g0, dg, m_pTempBuffer);
  } else {
    ZuAudioBuffer planes;
    const bool bFuMa = m_pFuMa && params.NonRTPC.iAmbisonicChannelOrdering == FuMa;
    if (bFuMa && ConvertToFuMa(*io_pBuffer, N, planes))
      ZuRecorderConvert::Interleave(planes, N, g0, dg, m_pTempBuffer);
    else
      ZuRecorderConvert::Interleave(*io_pBuffer, N, g0, dg, m_pTempBuffer);
  }
  // The size is in bytes: 512 stereo frames are 2048. A failure is reported once and the stream is
  // kept, so the next buffer is still offered.
  if (!m_pRecorderManager->Record(m_pStream, m_pTempBuffer, N * m_uNumChannels * (ZuUInt32)sizeof(ZuInt16)))
    ReportError();
}

// A virtual voice records nothing: the file misses that time.
ZURESULT CZuRecorderFX::TimeSkip(ZuUInt32) { return ZU_DataReady; }
