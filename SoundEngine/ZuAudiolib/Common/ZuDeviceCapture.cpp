/*
 * Feeds an audio device's output to a linked list of capture records, each with its own
 * interleaved buffer. CaptureSinkData builds the frame to capture, then ConvertForCapture fits
 * each record's buffer to it and has the virtual ApplyGain fill that buffer. FrameEnd must come
 * after this, since it delivers the buffer through DoCallbackFunc and marks it empty for the next
 * frame. Records come from AllocFileRecord or AllocMemoryRecord and must go back through
 * DeallocRecord. NameTemplate works apart from them and makes numbered names from one base name.
 */
#include "SoundEngine/ZuAudiolib/Common/ZuDeviceCapture.h"

#include <stdio.h>
#include <string.h>

#include <new>

#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuMixer.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuAudioObject.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"

namespace ZuDeviceCapture {

// Indexed by input plane and giving the output plane: entry 1 is 2, so input plane 1 lands in
// output plane 2.
const ZuUInt32 s_uAcnToFumaIndices[16] = {0, 2, 3, 1, 8, 6, 4, 5, 7, 15, 13, 11, 9, 10, 12, 14};
// Indexed by input plane like the table above. AmbisonicsToFuMa divides by these values, so none
// may be zero.
const ZuReal32 s_fToSN3D[16] = {1.f,       0.707107f, 0.707107f, 0.707107f, 0.612372f, 0.612372f,
                                0.707107f, 0.612372f, 0.612372f, 0.559017f, 0.527046f, 0.596285f,
                                0.707107f, 0.596285f, 0.527046f, 0.559017f};

}  // namespace ZuDeviceCapture

namespace {

// A buffer from the cache with this configuration and frame counts; false when none can be had.
bool TakeBuffer(ZuPipelineBuffer& io_buffer, ZuChannelConfig in_cfg, ZuUInt16 in_uMaxFrames) {
  // The old buffer goes back while channelConfig and uMaxFrames still describe it; both are
  // overwritten next.
  io_buffer.ReleaseCachedBuffer();
  io_buffer.channelConfig = in_cfg;
  io_buffer.uMaxFrames = in_uMaxFrames;
  io_buffer.uValidFrames = 0;
  // A configuration without channels never reaches the cache. After a failure the data is cleared
  // so that later HasData tests see an empty buffer.
  if (in_cfg.uNumChannels == 0 || io_buffer.GetCachedBuffer() != ZU_Success) {
    io_buffer.ClearData();
    return false;
  }
  return true;
}

void ZeroPlanes(ZuAudioBuffer& io_buffer) {
  // Clears up to uMaxFrames, not uValidFrames, so a frame that is afterwards declared full is
  // silent to its end.
  if (io_buffer.HasData())
    memset(io_buffer.pData, 0, (size_t)io_buffer.NumChannels() * io_buffer.uMaxFrames * sizeof(ZuReal32));
}

// ACN/SN3D planes to FuMa order and weights, into a zeroed buffer of the same shape.
void AmbisonicsToFuMa(const ZuAudioBuffer& in_buffer, ZuAudioBuffer& io_out) {
  ZeroPlanes(io_out);
  const ZuUInt32 n = in_buffer.NumChannels();
  const ZuUInt32 uLimit = n < 16 ? n : 16;
  for (ZuUInt32 i = 0; i < uLimit; ++i) {
    const ZuUInt32 o = ZuDeviceCapture::s_uAcnToFumaIndices[i];
    // A partial set of planes can map outside the buffer. With n = 5, input 4 maps to 8 and is
    // dropped; with n = 4 or n = 9 every plane finds a place.
    if (o >= n) continue;
    // Plane 0 gets 0.7071 / 1 = 0.7071, plane 1 gets 0.7071 / 0.7071 = 1, and plane 4 gets 0.7071
    // / 0.612372, about 1.155.
    const ZuReal32 g = 0.70710677f / ZuDeviceCapture::s_fToSN3D[i];
    ZuMixer::MixChannel(const_cast<ZuReal32*>(in_buffer.GetChannel(i)), io_out.GetChannel(o), g, 0.f,
                        in_buffer.uValidFrames);
  }
  io_out.uValidFrames = in_buffer.uValidFrames;
}

}  // namespace

ZuBaseCaptureCallbackStruct::ZuBaseCaptureCallbackStruct(ZuCaptureCallbackFunc in_pFunc, void* in_pCookie,
                                                         ZuChannelConfig in_cfg, ZuUInt32 in_uFrames)
    : pNextItem(nullptr), m_pZuCaptureCallbackFunc(in_pFunc), m_pCookie(in_pCookie) {
  // A failure is not reported here: the record stays without data and ConvertForCapture tries
  // again with the next frame.
  TakeBuffer(m_CaptureBuffer, in_cfg, (ZuUInt16)in_uFrames);
}

ZuBaseCaptureCallbackStruct::~ZuBaseCaptureCallbackStruct() { m_CaptureBuffer.ReleaseCachedBuffer(); }

void ZuBaseCaptureCallbackStruct::ConvertForCapture(ZuAudioBuffer& in_buffer, ZuRamp in_ramp) {
  if (!m_CaptureBuffer.HasData() || in_buffer.uMaxFrames != m_CaptureBuffer.uMaxFrames ||
      !ZU::ChannelConfig::IsEqual(in_buffer.channelConfig, m_CaptureBuffer.channelConfig)) {
    if (!TakeBuffer(m_CaptureBuffer, in_buffer.channelConfig, in_buffer.uMaxFrames)) return;
  }
  if (in_buffer.channelConfig.eConfigType == ZU_ChannelConfigType_Ambisonic) {
    ZuPipelineBuffer fuma;
    // Without a scratch buffer the valid count is left as it was, so FrameEnd sends silence if
    // nothing else was captured in this frame.
    if (!TakeBuffer(fuma, in_buffer.channelConfig, in_buffer.uMaxFrames)) return;
    AmbisonicsToFuMa(in_buffer, fuma);
    ApplyGain(fuma, in_ramp);
    fuma.ReleaseCachedBuffer();
  } else {
    ApplyGain(in_buffer, in_ramp);
  }
  // A count above zero tells FrameEnd that the buffer was filled.
  m_CaptureBuffer.uValidFrames = in_buffer.uValidFrames;
}

void ZuBaseCaptureCallbackStruct::FrameEnd() {
  if (!IsValid()) return;
  // Keeps the capture in step with the device: a frame without input still delivers uMaxFrames
  // frames of silence.
  if (m_CaptureBuffer.uValidFrames == 0 && m_CaptureBuffer.HasData()) {
    ZeroPlanes(m_CaptureBuffer);
    m_CaptureBuffer.uValidFrames = m_CaptureBuffer.uMaxFrames;
  }
  DoCallbackFunc();
  // Reset only after delivery, because the callback is handed the buffer together with its count.
  m_CaptureBuffer.uValidFrames = 0;
}

ZuFileCaptureCallbackStruct::ZuFileCaptureCallbackStruct(const ZuOSChar* in_pszName, ZuChannelConfig in_cfg,
                                                         ZuUInt32 in_uFrames)
    : ZuBaseCaptureCallbackStruct(nullptr, nullptr, in_cfg, in_uFrames), m_pCapture(nullptr) {
  // The 16-bit format must agree with the 2 bytes per sample that DoCallbackFunc counts.
  m_pCapture = ZuCaptureMgr::Instance().StartCapture(in_pszName, ZuAudioLibSettings::g_pipelineCoreFrequency, 16,
                                                     ZuFileParser::Int16, in_cfg);
}

ZuFileCaptureCallbackStruct::~ZuFileCaptureCallbackStruct() {
  if (m_pCapture) m_pCapture->StopCapture();
  m_pCapture = nullptr;
}

void ZuFileCaptureCallbackStruct::ApplyGain(ZuAudioBuffer& in_buffer, ZuRamp in_ramp) {
  ZuMixer::ApplyGainAndInterleave(&in_buffer, &m_CaptureBuffer, in_ramp, true);
}

void ZuFileCaptureCallbackStruct::DoCallbackFunc() {
  if (!m_pCapture || !m_CaptureBuffer.HasData()) return;
  // The size is in bytes and covers uMaxFrames: 2 channels of 512 frames give 2 * 512 * 2 = 2048.
  m_pCapture->PassSampleData(m_CaptureBuffer.pData,
                             m_CaptureBuffer.NumChannels() * (ZuUInt32)m_CaptureBuffer.uMaxFrames * 2);
}

ZuMemoryCaptureCallbackStruct::ZuMemoryCaptureCallbackStruct(ZuCaptureCallbackFunc in_pFunc, void* in_pCookie,
                                                             ZuOutputDeviceID in_idDevice, ZuChannelConfig in_cfg,
                                                             ZuUInt32 in_uFrames)
    : ZuBaseCaptureCallbackStruct(in_pFunc, in_pCookie, in_cfg, in_uFrames), m_idDevice(in_idDevice) {}

void ZuMemoryCaptureCallbackStruct::ApplyGain(ZuAudioBuffer& in_buffer, ZuRamp in_ramp) {
  ZuMixer::ApplyGainAndInterleave(&in_buffer, &m_CaptureBuffer, in_ramp, false);
}

void ZuMemoryCaptureCallbackStruct::DoCallbackFunc() {
  if (m_pZuCaptureCallbackFunc) m_pZuCaptureCallbackFunc(m_CaptureBuffer, m_idDevice, m_pCookie);
}

namespace ZuDeviceCapture {

ZuFileCaptureCallbackStruct* AllocFileRecord(const ZuOSChar* in_pszName, ZuChannelConfig in_cfg) {
  // Memory is taken before construction, so a failed allocation returns null without the file
  // being started.
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_Processing, sizeof(ZuFileCaptureCallbackStruct));
  return p ? ::new (p) ZuFileCaptureCallbackStruct(in_pszName, in_cfg, ZuAudioLibSettings::g_uNumSamplesPerFrame)
           : nullptr;
}

ZuMemoryCaptureCallbackStruct* AllocMemoryRecord(ZuCaptureCallbackFunc in_pFunc, void* in_pCookie,
                                                 ZuOutputDeviceID in_idDevice, ZuChannelConfig in_cfg) {
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_Processing, sizeof(ZuMemoryCaptureCallbackStruct));
  return p ? ::new (p) ZuMemoryCaptureCallbackStruct(in_pFunc, in_pCookie, in_idDevice, in_cfg,
                                                      ZuAudioLibSettings::g_uNumSamplesPerFrame)
           : nullptr;
}

void DeallocRecord(ZuBaseCaptureCallbackStruct* in_pRecord) {
  if (!in_pRecord) return;
  // The virtual destructor lets a file record stop its file before the memory returns to the pool
  // it came from. pNextItem is not followed, so the caller must already have unlinked the record.
  in_pRecord->~ZuBaseCaptureCallbackStruct();
  ZU::MemoryMgr::Free(ZuMemID_Processing, in_pRecord);
}

namespace {

// One source panned into the capture buffer with its own positioning; false when the matrix cannot
// be computed.
bool PanInto(ZuAudioBuffer& in_src, ZuAudioBuffer& io_dst, const ZuPositioningData& in_pos, ZuRamp in_gain,
             CZuSpeakerPan::SpeakerInfo* in_pSpeakerInfo) {
  static constexpr ZuUInt32 kMaxMatrix = 36 * 36;
  const ZuUInt32 uSize = CZuSpeakerPan::MatrixSize(in_src.channelConfig, io_dst.channelConfig);
  // The matrix is on the stack, so a pair of configurations that needs more than 36 * 36 = 1296 is
  // refused before anything is written. Zero valid frames would divide by zero in the mix call
  // below.
  if (uSize == 0 || uSize > kMaxMatrix || in_src.uValidFrames == 0) return false;
  ZuReal32 matrix[kMaxMatrix];
  if (CZuSpeakerPan::ComputePositioning(in_pos, in_src.channelConfig, io_dst.channelConfig, in_pSpeakerInfo,
                                        matrix) != ZU_Success)
    return false;
  // The same matrix is passed twice, so the panning holds still over the frame and only the gain
  // can ramp.
  ZuMixer::MixNinNChannels(&in_src, &io_dst, in_gain, matrix, matrix, 1.f / in_src.uValidFrames,
                           in_src.uValidFrames);
  return true;
}

}  // namespace

void CaptureSinkData(ZuBaseCaptureCallbackStruct* in_pFirst, ZuAudioBuffer* in_pMain, ZuAudioBuffer* in_pPassthrough,
                     const ZuAudioObjects& in_objects, ZuRamp in_ramp, bool in_bPassthrough,
                     CZuSpeakerPan::SpeakerInfo* in_pSpeakerInfo) {
  if (!in_pFirst || !in_pMain) return;
  ZuAudioBuffer* pInput = in_pMain;
  ZuPipelineBuffer mix;
  // The mix is a copy, so panning into it leaves in_pMain unchanged. If no buffer can be had, the
  // records still receive the main mix alone.
  if ((in_bPassthrough || in_objects.uNumObjects > 0) &&
      TakeBuffer(mix, in_pMain->channelConfig, in_pMain->uValidFrames)) {
    const ZuUInt32 uFrames = in_pMain->uValidFrames;
    for (ZuUInt32 c = 0; c < in_pMain->NumChannels(); ++c)
      memcpy(mix.GetChannel(c), in_pMain->GetChannel(c), uFrames * sizeof(ZuReal32));
    mix.uValidFrames = (ZuUInt16)uFrames;
    ZuAudioObject defaults;
    // The passthrough carries no positioning, so it takes that of a default object, at a constant
    // gain of 1.
    if (in_bPassthrough && in_pPassthrough)
      PanInto(*in_pPassthrough, mix, defaults.positioning, ZuRamp(1.f, 1.f), in_pSpeakerInfo);
    for (ZuUInt32 i = 0; i < in_objects.uNumObjects; ++i) {
      ZuAudioBuffer* pBuf = in_objects.ppObjectBuffers[i];
      const ZuAudioObject* pObj = in_objects.ppObjects[i];
      if (!pBuf || !pObj) continue;
      PanInto(*pBuf, mix, pObj->positioning, pObj->cumulativeGain, in_pSpeakerInfo);
      // uMaxFrames was set from the main mix's valid frames, so this keeps the copied length
      // whatever count the panning left.
      mix.uValidFrames = mix.uMaxFrames;
    }
    pInput = &mix;
  }
  for (ZuBaseCaptureCallbackStruct* p = in_pFirst; p; p = p->pNextItem) p->ConvertForCapture(*pInput, in_ramp);
  // Released only after the loop, since pInput may point to this buffer.
  mix.ReleaseCachedBuffer();
}

// ---- names

ZURESULT NameTemplate::Init(const char* in_pszName) {
  // The earlier name goes first, so IsSet is false after any failure below.
  Term();
  if (!in_pszName || !in_pszName[0]) return ZU_InvalidParameter;
  const size_t uLen = strlen(in_pszName);
  m_pszBase = static_cast<char*>(ZU::MemoryMgr::Malloc(ZuMemID_Object, uLen + 1));
  // A 32-bit counter has at most 10 digits (4294967295), which with the terminator makes 11 extra
  // bytes.
  m_pszName = static_cast<char*>(ZU::MemoryMgr::Malloc(ZuMemID_Object, uLen + 11));
  if (!m_pszBase || !m_pszName) {
    Term();
    return ZU_InsufficientMemory;
  }
  memcpy(m_pszBase, in_pszName, uLen + 1);
  const char* pDot = strrchr(in_pszName, '.');
  m_uInsertAt = pDot ? (ZuUInt32)(pDot - in_pszName) : 0;
  m_uCounter = 0;
  return Build();
}

void NameTemplate::Term() {
  if (m_pszName) ZU::MemoryMgr::Free(ZuMemID_Object, m_pszName);
  m_pszName = nullptr;
  if (m_pszBase) ZU::MemoryMgr::Free(ZuMemID_Object, m_pszBase);
  m_pszBase = nullptr;
  m_uCounter = 0;
}

// Joins the head of the base, the digits, and the tail with its terminator. For rec.wav with
// counter 12, m_uInsertAt is 3 and n is 2, so the tail copy moves 7 - 3 + 1 = 5 bytes to offset 5
// and gives rec12.wav. Both strings must be allocated.
ZURESULT NameTemplate::Build() {
  const size_t uLen = strlen(m_pszBase);
  char digits[11];
  const int n = snprintf(digits, sizeof(digits), "%u", m_uCounter);
  memcpy(m_pszName, m_pszBase, m_uInsertAt);
  memcpy(m_pszName + m_uInsertAt, digits, (size_t)n);
  memcpy(m_pszName + m_uInsertAt + n, m_pszBase + m_uInsertAt, uLen - m_uInsertAt + 1);
  return ZU_Success;
}

// Init has already built the name for 0, so the first call gives 1. Each call rewrites the same
// string, so a caller that still needs the previous name must have copied it.
const char* NameTemplate::Next() {
  if (!m_pszName) return nullptr;
  ++m_uCounter;
  Build();
  return m_pszName;
}

}  // namespace ZuDeviceCapture
