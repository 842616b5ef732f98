/*
 * Sorts audio objects into those handed to the system as objects and those mixed here, then mixes
 * the latter into the main or passthrough buffer. TriageAndMix first passes the objects that have
 * data and metadata to the registry and finds the largest channel count to be mixed, which sizes a
 * single volume matrix shared by the records. Mix then goes through the registry's two record
 * lists. A record keeps its volumes from one frame to the next, so that the mixer is given both
 * the old and the new ones.
 */
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/Zu3DAudioMixer.h"

#include <string.h>

#include "SoundEngine/ZuAudiolib/Common/ZuSpeakerPan.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuMixer.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "ZU/SoundEngine/Common/ZuTempAlloc.h"

namespace {

void ClearMix(ZuAudioBuffer& io_mix) {
  const size_t uPlane = (size_t)io_mix.uMaxFrames * sizeof(ZuReal32);
  for (ZuUInt32 c = 0; c < io_mix.NumChannels(); ++c) memset(io_mix.GetChannel(c), 0, uPlane);
  // Marks the silent buffer as full, so the mix is a whole frame even if no record adds to it.
  io_mix.uValidFrames = io_mix.uMaxFrames;
}

}  // namespace

Zu3DAudioMixer::Zu3DAudioMixer(ZuAudioObjectRegistry& in_registry, ZuAudioBuffer* in_pMainMix,
                               ZuAudioBuffer* in_pPassthroughMix, ZuAudioObjects* in_pAudioObjects,
                               const Zu3DAudioSinkCapabilities& in_caps)
    : m_pRegistry(&in_registry),
      m_pMainMix(in_pMainMix),
      m_pPassthroughMix(in_pPassthroughMix),
      m_pAudioObjects(in_pAudioObjects),
      m_Capabilities(in_caps),
      m_bEnableReporting(false),
      m_uGameObjectID(ZU_INVALID_GAME_OBJECT),
      m_uFenvoObjectID(0) {}

void Zu3DAudioMixer::EnableObjectLimitReporting(ZuGameObjectID in_gameObjectID, ZuUniqueID in_busID) {
  m_uGameObjectID = in_gameObjectID;
  m_uFenvoObjectID = in_busID;
  m_bEnableReporting = true;
}

bool Zu3DAudioMixer::PassthroughUsable() const {
  return m_Capabilities.bPassthrough && m_pPassthroughMix && m_pPassthroughMix->HasData();
}

// Returns the channel count the matrix must allow for, or 0 when the object goes to the system or
// got no record.
ZuUInt32 Zu3DAudioMixer::TriageObject(ZuAudioBuffer& io_buffer, ZuAudioObject& io_object) {
  const Zu3DAudioSinkCapabilities& caps = m_Capabilities;
  const ZuAudioObjectRegistry::TriageResult res = m_pRegistry->Triage(io_buffer, io_object, caps);
  // Every object is whole before it is mixed or handed over: nothing reads past its valid frames.
  io_buffer.ZeroPadToMaxFrames();
  const ZuAudioObjectRegistry::Record* p = m_pRegistry->CreateOrUpdateRecord(res, io_buffer, io_object, caps);
  return p && p->eDestination != eSystemAudioObject ? io_buffer.NumChannels() : 0;
}

void Zu3DAudioMixer::TriageAndMix(CZuBusFX::ArrayObjects& io_objects, ZU::IZuSinkPluginContext* in_pContext) {
  ZuUInt32 uM = 0;
  for (CZuBusFX::Object* pObj : io_objects) {
    if (!pObj || !pObj->pMetadata || !pObj->buffer.HasData()) continue;
    const ZuUInt32 k = TriageObject(pObj->buffer, *pObj->pMetadata);
    if (k > uM) uM = k;
  }
  Mix(uM, in_pContext);
}

void Zu3DAudioMixer::TriageAndMix(const ZuAudioObjects& in_objects, ZU::IZuMixerPluginContext* in_pContext) {
  ZuUInt32 uM = 0;
  if (in_objects.ppObjectBuffers && in_objects.ppObjects)
    for (ZuUInt32 i = 0; i < in_objects.uNumObjects; ++i) {
      ZuAudioBuffer* pBuffer = in_objects.ppObjectBuffers[i];
      ZuAudioObject* pObject = in_objects.ppObjects[i];
      if (!pBuffer || !pObject || !pBuffer->HasData()) continue;
      const ZuUInt32 k = TriageObject(*pBuffer, *pObject);
      if (k > uM) uM = k;
    }
  Mix(uM, in_pContext);
}

template <class Context>
void Zu3DAudioMixer::Mix(ZuUInt32 in_uMaxInputChannels, Context* in_pContext) {
  // Done before the early return, so that system objects are delivered even in a frame with
  // nothing to mix.
  if (m_pAudioObjects) m_pRegistry->WriteSystemAudioObjectPointers(*m_pAudioObjects);
  const bool bPassthrough = PassthroughUsable();
  if (in_uMaxInputChannels == 0 || !m_pMainMix || !m_pMainMix->HasData()) {
    // Zero valid frames marks the output as empty, so its samples need no clearing.
    if (m_pMainMix) m_pMainMix->uValidFrames = 0;
    if (m_Capabilities.bPassthrough && m_pPassthroughMix) m_pPassthroughMix->uValidFrames = 0;
    return;
  }
  ClearMix(*m_pMainMix);
  if (bPassthrough) ClearMix(*m_pPassthroughMix);

  // Takes the wider of the two outputs, so that one matrix fits whichever buffer a record goes to.
  ZuUInt32 uOut = m_pMainMix->NumChannels();
  if (bPassthrough && m_pPassthroughMix->NumChannels() > uOut) uOut = m_pPassthroughMix->NumChannels();
  // Input channels times floats per row times 4 bytes: 2 channels with a row of 8 floats would
  // need 64 bytes.
  const size_t uBytes = (size_t)in_uMaxInputChannels * CZuSpeakerPan::RowSize(ZU::ChannelConfig::Make(uOut, 0, 0)) *
                        sizeof(ZuReal32);
  alignas(16) ZuReal32 stackMatrix[kMaxStackMatrixBytes / sizeof(ZuReal32)];
  ZuReal32* pMatrix = stackMatrix;
  // The temporary block is requested for the current tick, so nothing here frees it, and its
  // 16-byte alignment matches that of the stack buffer.
  if (uBytes > kMaxStackMatrixBytes) {
    pMatrix = static_cast<ZuReal32*>(
        ZU::TempAlloc::Malign(ZU::TempAlloc::Type_AudioRender, ZU::TempAlloc::Lifetime_CurrentTick, uBytes, 16));
    // Without a matrix only the direct path could mix; the frame stays silent, as with no room.
    if (!pMatrix) return;
  }
  MixRecordsToOutputs(m_pRegistry->SystemEligibleRecords(), pMatrix, in_pContext);
  MixRecordsToOutputs(m_pRegistry->MixingRecords(), pMatrix, in_pContext);
}

template <class Context>
void Zu3DAudioMixer::MixRecordsToOutputs(ZuAudioObjectRegistry::ArrayRecords& io_records, ZuReal32* in_pMatrix,
                                         Context* in_pContext) {
  const bool bPassthrough = PassthroughUsable();
  const ZuReal32 fOneOverFrames = 1.f / (ZuReal32)m_pMainMix->uMaxFrames;
  for (ZuAudioObjectRegistry::Record& r : io_records) {
    // System objects leave through the pointers written in Mix; mixing them here too would add
    // them a second time.
    if (r.eDestination == eSystemAudioObject || !r.buffer.HasData() || r.buffer.uValidFrames == 0) continue;
    // A passthrough record falls back to the main mix when the passthrough buffer can't be used
    // this frame.
    ZuAudioBuffer& out = r.eDestination == ePassthrough && bPassthrough ? *m_pPassthroughMix : *m_pMainMix;
    const ZuUInt32 uFrames = r.buffer.uValidFrames < out.uMaxFrames ? r.buffer.uValidFrames : out.uMaxFrames;
    const ZuBehavioralPositioningData& b = r.metadata.positioning.behavioral;
    ZuRamp gain = r.metadata.cumulativeGain;
    // With equal layouts, no spatialization, direct speaker assignment and a steady gain, channels
    // map one to one, so neither a matrix nor a context is needed.
    if (ZU::ChannelConfig::IsEqual(r.buffer.channelConfig, out.channelConfig) &&
        b.spatMode == ZU_SpatializationMode_None && b.panType == ZU_DirectSpeakerAssignment &&
        gain.fPrev == gain.fNext) {
      for (ZuUInt32 c = 0; c < out.NumChannels(); ++c)
        ZuMixer::MixChannel(r.buffer.GetChannel(c), out.GetChannel(c), gain.fNext, 0.f, uFrames);
      continue;
    }
    if (!in_pContext) continue;
    const ZuUInt32 uFloats = CZuSpeakerPan::MatrixSize(r.buffer.channelConfig, out.channelConfig);
    if (uFloats == 0) continue;
    memset(in_pMatrix, 0, uFloats * sizeof(ZuReal32));
    // On failure the record is left out of this frame and its stored volumes stay as they were.
    if (in_pContext->ComputePositioning(r.metadata.positioning, r.buffer.channelConfig, out.channelConfig,
                                        in_pMatrix) != ZU_Success)
      continue;
    if (r.pMixVolumes && r.uMixVolumeFloats != uFloats) r.FreeMixVolumes();  // the layouts changed
    // A record without earlier volumes starts from the new ones, so its first mix has the same old
    // and new volumes.
    if (!r.pMixVolumes) {
      r.pMixVolumes = static_cast<ZuReal32*>(ZU::MemoryMgr::Malign(ZuMemID_Object, uFloats * sizeof(ZuReal32), 16));
      if (!r.pMixVolumes) continue;  // not mixed this frame; tried again in the next
      r.uMixVolumeFloats = uFloats;
      memcpy(r.pMixVolumes, in_pMatrix, uFloats * sizeof(ZuReal32));
    }
    ZuMixer::MixNinNChannels(&r.buffer, &out, gain, r.pMixVolumes, in_pMatrix, fOneOverFrames, uFrames);
    // The new volumes become the old ones of the next frame, so they are saved after the mix has
    // used the previous set.
    memcpy(r.pMixVolumes, in_pMatrix, uFloats * sizeof(ZuReal32));
  }
}
