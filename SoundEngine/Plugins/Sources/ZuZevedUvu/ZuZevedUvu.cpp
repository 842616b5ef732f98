/*
 * Runs one synthesizer voice. Init fixes the sample rate, the oversampling choice and the starting
 * note, takes a scratch buffer to suit and sets up m_ZevedUvuDsp. Execute then passes the live
 * parameters to that object for each buffer, renders the first channel and copies it to the
 * others. The voice reports no end of its own, and Term gives the scratch back.
 */
#include "SoundEngine/Plugins/Sources/ZuZevedUvu/ZuZevedUvu.h"

#include <new>

#include "SoundEngine/Plugins/Common/ZuPluginFactory.h"
#include "SoundEngine/Plugins/Common/ZuSourcePlugin.h"
#include "SoundEngine/Plugins/Sources/ZuZevedUvu/ZuZevedUvuFactory.h"
#include "ZU/SoundEngine/Common/IZuGlobalPluginContext.h"
#include "ZU/SoundEngine/Common/IZuPluginContext.h"

IZuPlugin* CreateZuZevedUvu(IZuPluginMemAlloc* in_pAllocator) { return ZU_PLUGIN_NEW(in_pAllocator, CZuZevedUvu); }
IZuPluginParam* CreateZuZevedUvuParams(IZuPluginMemAlloc* in_pAllocator) {
  return ZU_PLUGIN_NEW(in_pAllocator, CZuZevedUvuParams);
}

namespace {
// Without an engine to ask, the longest buffer the engine runs.
const ZuUInt32 kDefaultMaxFrames = 2048;
}  // namespace

CZuZevedUvu::CZuZevedUvu()
    : m_pParams(nullptr),
      m_pAllocator(nullptr),
      m_pSourceCtx(nullptr),
      m_midiEvent(),
      m_bOverSampling(true),
      m_fSampleRate(0.0f),
      m_uScratchSize(0),
      m_pScratchBuf(nullptr),
      m_uScratchFrames(0) {}

ZURESULT CZuZevedUvu::Init(IZuPluginMemAlloc* in_pAllocator, ZU::IZuSourcePluginContext* in_pContext,
                           IZuPluginParam* in_pParams, ZuAudioFormat& io_rFormat) {
  m_pParams = static_cast<CZuZevedUvuParams*>(in_pParams);
  m_pAllocator = in_pAllocator;
  m_pSourceCtx = in_pContext;
  if (!m_pParams) return ZU_Fail;
  // A rate of 0 would make every phase step infinite.
  if (io_rFormat.uSampleRate == 0 || !in_pAllocator) return ZU_InvalidParameter;
  const ZuZevedUvuParams& p = m_pParams->m_Params;
  // Held for the voice's life, because the scratch size and the filters depend on it; a later
  // change of the parameter waits for another Init.
  m_bOverSampling = p.bOverSampling;
  m_fSampleRate = (ZuReal32)io_rFormat.uSampleRate;
  // An event other than note on or note off becomes a note-off on note 48, so the MIDI frequency
  // mode has a note to read: about 130.8 Hz.
  m_midiEvent = ZuZevedUvuVoiceEvent(in_pContext ? in_pContext->GetMidiEvent() : ZuMidiEventEx());
  ZU::IZuGlobalPluginContext* pGlobal = in_pContext ? in_pContext->GlobalContext() : nullptr;
  m_uScratchFrames = pGlobal ? pGlobal->GetMaxBufferLength() : 0;
  if (m_uScratchFrames == 0) m_uScratchFrames = kDefaultMaxFrames;
  // Taken here, not per buffer: a buffer never fails for want of scratch.
  m_uScratchSize = CZuZevedUvuDsp::ScratchBytes(m_uScratchFrames, m_bOverSampling);
  m_pScratchBuf = static_cast<ZuReal32*>(in_pAllocator->Malign(m_uScratchSize, 16, __FILE__, __LINE__));
  if (!m_pScratchBuf) return ZU_InsufficientMemory;
  // Ends by jumping the level, pitch and width ramps to the present parameters, so the first
  // buffer does not glide up from zero.
  m_ZevedUvuDsp.Init(m_fSampleRate, m_bOverSampling, m_midiEvent, in_pContext, p);
  return ZU_Success;
}

ZURESULT CZuZevedUvu::Term(IZuPluginMemAlloc* in_pAllocator) {
  // Has to come before the delete below, since the pointer is a member of the object being
  // destroyed.
  if (m_pScratchBuf) in_pAllocator->Free(m_pScratchBuf);
  m_pScratchBuf = nullptr;
  ZU::ZuPluginDelete(in_pAllocator, this);
  return ZU_Success;
}

ZURESULT CZuZevedUvu::Reset() {
  // Without parameters, as before Init, there is nothing to restart from and the call still
  // succeeds.
  if (m_pParams) m_ZevedUvuDsp.Reset(m_pParams->m_Params);
  return ZU_Success;
}

ZURESULT CZuZevedUvu::GetPluginInfo(ZuPluginInfo& out_rPluginInfo) { return ZU::ZuPluginInfoSource(out_rPluginInfo); }

void CZuZevedUvu::Execute(ZuAudioBuffer* io_pBuffer) {
  const ZuUInt32 uFrames = io_pBuffer->uMaxFrames;
  // Set first, so that each path that renders nothing reports no valid frames.
  io_pBuffer->uValidFrames = 0;
  if (uFrames > 0 && io_pBuffer->NumChannels() > 0 && m_pScratchBuf) {
    ZuReal32* pOut = io_pBuffer->GetChannel(0);
    bool bProduced = true;
    // A buffer longer than the engine announced runs in passes of the scratch's length.
    for (ZuUInt32 uDone = 0; uDone < uFrames && bProduced;) {
      // With 5000 frames and a scratch of 2048 the passes are 2048, 2048 and 904.
      const ZuUInt32 uPass = uFrames - uDone < m_uScratchFrames ? uFrames - uDone : m_uScratchFrames;
      // Returns false when an oscillator has no wave table yet. The loop then stops, and the
      // buffer goes back with 0 valid frames but still as ZU_DataReady, so the voice stays alive.
      bProduced = m_ZevedUvuDsp.Process(m_pParams->m_Params, pOut + uDone, uPass, m_pScratchBuf);
      uDone += uPass;
    }
    if (bProduced) {
      io_pBuffer->uValidFrames = (ZuUInt16)uFrames;
      ZU::ZuSourceCopyFirstChannel(io_pBuffer, uFrames);
    }
  }
  io_pBuffer->eState = ZU_DataReady;
}
