/*
 * Produces silence of a set length by counting bytes. Execute asks TimeSkip how many frames are
 * left and clears that many, so played and skipped time advance the same counter. Init draws the
 * random offset once, but TotalBytes works the end out again from the live duration, so a changed
 * parameter moves the end of a sound already playing. Init must have succeeded first, because
 * TotalBytes reads through m_pSharedParams.
 */
#include "SoundEngine/Plugins/Sources/ZuSilenceSource/ZuFXSrcSilence.h"

#include <string.h>

#include "SoundEngine/Plugins/Common/ZuPluginFactory.h"
#include "SoundEngine/Plugins/Common/ZuSourcePlugin.h"
#include "SoundEngine/Plugins/Sources/ZuSilenceSource/ZuFXSrcSilenceFactory.h"
#include "ZU/SoundEngine/Common/IZuPluginContext.h"

IZuPlugin* CreateZuSilenceSource(IZuPluginMemAlloc* in_pAllocator) {
  return ZU_PLUGIN_NEW(in_pAllocator, CZuFXSrcSilence);
}
IZuPluginParam* CreateZuSilenceSourceParams(IZuPluginMemAlloc* in_pAllocator) {
  return ZU_PLUGIN_NEW(in_pAllocator, CZuFxSrcSilenceParams);
}

namespace {
// Seconds. Keeps a negative offset from giving an empty or negative length; at 48000 Hz it is 48
// frames.
const ZuReal32 kMinDuration = 0.001f;
}

CZuFXSrcSilence::CZuFXSrcSilence()
    : m_uSampleRate(0),
      m_uBytesPerSample(4),
      m_ulOutByteCount(0),
      m_fDurationModifier(0.0f),
      m_sNumLoops(1),
      m_sCurLoopCount(0),
      m_fInitDuration(0.0f),
      m_pSharedParams(nullptr),
      m_pSourceFXContext(nullptr),
      m_bPlanarFloat(true),
      m_uBlockAlign(4) {}

ZURESULT CZuFXSrcSilence::Init(IZuPluginMemAlloc*, ZU::IZuSourcePluginContext* in_pContext, IZuPluginParam* in_pParams,
                               ZuAudioFormat& io_rFormat) {
  m_pSharedParams = static_cast<CZuFxSrcSilenceParams*>(in_pParams);
  if (!m_pSharedParams) return ZU_InvalidParameter;
  m_pSourceFXContext = in_pContext;
  m_uSampleRate = io_rFormat.uSampleRate;
  // A format of fewer than 8 bits per sample would count no byte per frame.
  m_uBytesPerSample = io_rFormat.uBitsPerSample >= 8 ? io_rFormat.uBitsPerSample / 8 : 1;
  m_bPlanarFloat = io_rFormat.uTypeID == 1 && io_rFormat.uInterleaveID == 0;
  m_uBlockAlign = io_rFormat.uBlockAlign;
  m_sNumLoops = in_pContext ? in_pContext->GetNumLoops() : 1;
  ZuReal32 r = 0.0f;
  ZU::IZuGlobalPluginContext* pGlobal = in_pContext ? in_pContext->GlobalContext() : nullptr;
  // Scales by 2^-31, so a draw of 1073741824 gives 0.5. Without a global context r stays 0 and the
  // offset is the minus bound.
  if (pGlobal) r = (ZuReal32)((double)pGlobal->Random() * (1.0 / 2147483648.0));
  const ZuFXSrcSilenceParams& p = m_pSharedParams->m_Params;
  // Interpolates between the bounds: -0.5 and 1.5 with r = 0.5 give 0.5 seconds. The bounds may
  // come in either order.
  m_fDurationModifier = p.fRandomizedLengthMinus + (p.fRandomizedLengthPlus - p.fRandomizedLengthMinus) * r;
  const ZuReal32 fDuration = p.fDuration + m_fDurationModifier;
  // Kept for GetDuration, which therefore reports the length as it was at Init.
  m_fInitDuration = fDuration > kMinDuration ? fDuration : kMinDuration;
  return ZU_Success;
}

ZURESULT CZuFXSrcSilence::Term(IZuPluginMemAlloc* in_pAllocator) {
  ZU::ZuPluginDelete(in_pAllocator, this);
  return ZU_Success;
}

// Rewinds the position only. The drawn offset and the loop count stay, so a replay uses the same
// offset.
ZURESULT CZuFXSrcSilence::Reset() {
  m_ulOutByteCount = 0;
  m_sCurLoopCount = 0;
  return ZU_Success;
}

ZURESULT CZuFXSrcSilence::GetPluginInfo(ZuPluginInfo& out_rPluginInfo) { return ZU::ZuPluginInfoSource(out_rPluginInfo); }

// Callers rule out a loop count of 0 or less first, since a negative one would turn into a huge
// unsigned number. For example, 0.5 s at 48000 Hz with 4 bytes and 2 loops is 24000 * 4 * 2 =
// 192000.
ZuUInt64 CZuFXSrcSilence::TotalBytes() const {
  ZuReal32 fDuration = m_fDurationModifier + m_pSharedParams->m_Params.fDuration;
  if (!(fDuration > kMinDuration)) fDuration = kMinDuration;
  const ZuUInt64 uFrames = (ZuUInt64)((double)fDuration * (double)m_uSampleRate);
  return (ZuUInt64)m_uBytesPerSample * (ZuUInt64)m_sNumLoops * uFrames;
}

// Takes the frames wanted and hands back the frames granted. With a loop count of 0 or less
// everything is granted and the counter stands still.
ZURESULT CZuFXSrcSilence::TimeSkip(ZuUInt32& io_uFrames) {
  const ZuUInt64 uSize = (ZuUInt64)io_uFrames * m_uBytesPerSample;
  ZuUInt64 uGranted = uSize;
  ZURESULT eResult = ZU_DataReady;
  if (m_sNumLoops > 0) {
    const ZuUInt64 uTotal = TotalBytes();
    if (m_ulOutByteCount < uTotal) {
      const ZuUInt64 uLeft = uTotal - m_ulOutByteCount;
      uGranted = uSize < uLeft ? uSize : uLeft;
      m_ulOutByteCount += uGranted;
      // With 100 frames left and 256 wanted, 100 are granted and the end is reported. A request
      // for exactly what is left still returns ZU_DataReady; the next call grants 0 and ends the
      // sound.
      if (uLeft < uSize) eResult = ZU_NoMoreData;
    } else {
      uGranted = 0;
      eResult = ZU_NoMoreData;
    }
  }
  io_uFrames = (ZuUInt32)(uGranted / m_uBytesPerSample);
  return eResult;
}

void CZuFXSrcSilence::Execute(ZuAudioBuffer* io_pBuffer) {
  ZuUInt32 uFrames = io_pBuffer->uMaxFrames;
  io_pBuffer->eState = TimeSkip(uFrames);
  io_pBuffer->uValidFrames = (ZuUInt16)uFrames;
  if (uFrames == 0 || !io_pBuffer->pData) return;
  // Every channel, not only the first: the host's buffer is not cleared.
  if (m_bPlanarFloat) {
    for (ZuUInt32 c = 0; c < io_pBuffer->NumChannels(); ++c) memset(io_pBuffer->GetChannel(c), 0, uFrames * sizeof(ZuReal32));
  } else {
    memset(io_pBuffer->pData, 0, (size_t)uFrames * m_uBlockAlign);
  }
}

// Milliseconds over all loops: 2 s played 3 times is 6000. An endless sound reports 0.
ZuReal32 CZuFXSrcSilence::GetDuration() const {
  if (m_sNumLoops <= 0) return 0.0f;
  return m_fInitDuration * 1000.0f * (ZuReal32)m_sNumLoops;
}

// Shortens the total to one pass. A finite sound already beyond that ends at the next TimeSkip; an
// endless one has counted nothing yet, so it plays one full duration more.
ZURESULT CZuFXSrcSilence::StopLooping() {
  m_sNumLoops = 1;
  return ZU_Success;
}

// The position is in frames from the start of the first loop. One at or past the end fails and
// leaves the counter where it was.
ZURESULT CZuFXSrcSilence::Seek(ZuUInt32 in_uPosition) {
  if (m_sNumLoops <= 0) return ZU_Success;
  const ZuUInt64 uPosition = (ZuUInt64)in_uPosition * m_uBytesPerSample;
  if (uPosition >= TotalBytes()) return ZU_Fail;
  m_ulOutByteCount = uPosition;
  return ZU_Success;
}
