// The mixing node of a bus instance, also a device's top mix. Each frame it gathers the audio of the
// connections that feed it into its input objects (the mixdown object, or one object per incoming
// object on an object bus), runs the effect chain, meters the result and binds it to its own output
// connections with their gains and matrices. Feedback inputs arrive one frame late through buffers
// that live two ticks.
#pragma once

#include <atomic>

#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuBusCtx.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuBusFX.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLNodeState.h"
#include "ZU/SoundEngine/Common/ZuCommonDefs.h"
#include "ZU/SoundEngine/Common/ZuJobMgr.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"

class ZuMixConnection;
class ZuConnectedObject;
class CZuSrcLpHpFilter;

class CZuVPLMixBusNode : public CZuBusFX {
 public:
  CZuVPLMixBusNode();
  ~CZuVPLMixBusNode() override;

  // Takes over the bus context. With a bus: the bus's behaviour context for the context's game object
  // (ZU_Fail without one, ZU_InsufficientMemory without memory) and the effect slots. ZU_Fail for a
  // configuration no mix can have.
  ZURESULT Init(ZuChannelConfig in_cfg, ZuUInt32 in_uFrameSize, ZU::CZuBusCtx&& io_busCtx);

  // What a connection tells the node when it is made and destroyed: nothing to do.
  void Connect(ZuMixConnection*) {}
  void Disconnect(ZuMixConnection*) {}

  // The frame's entry points. The returned job is empty: the mixing is done within the call.
  ZU::JobMgr::Job ConsumeInputConnectionsWithNoFeedbackAsync();
  // End of frame, after ReleaseMixBuffer: the feedback inputs go into a buffer that lives into the
  // next frame.
  void ConsumeInputConnectionsWithFeedback();
  // Effects, output binding with gains and matrices, meters.
  void ProcessInputAndPushToConnections();
  // End of frame: ended objects collected, what stays reset, the connections' buffers let go.
  void ReleaseMixBuffer();

  // The objects of the connections that have data this buffer: mixed into the mixdown object, or on
  // an object bus each into its input object.
  ZU::JobMgr::Job ConsumeInputConnectionsAsync(ZuUInt32 in_uMaxObjects, ZuUInt32 in_uNumConnections,
                                               ZuMixConnection** in_ppConnections, bool in_bPermitJob);
  void ProcessAllFX();
  void PostProcessFx(ArrayObjects& io_outputObjects);
  // The first input object, made (new key, bus configuration) when there is none; null without memory.
  Object* GetMixdownObject();

  ZuChannelConfig GetChannelConfig() const { return m_cfg; }
  // The behavioural context Init made; null for a device's mix.
  CZuMixBusCtx* GetMixBusCtx() const { return m_pMixBusCtx; }
  ZU::CZuBusCtx& GetBusContext() { return m_BusContext; }
  const ZU::CZuBusCtx& GetBusContext() const { return m_BusContext; }
  VPLNodeState GetState() const { return m_eState.load(std::memory_order_relaxed); }
  void SetState(VPLNodeState in_eState) { m_eState.store(in_eState, std::memory_order_relaxed); }
  bool IsPlaying() const { return GetState() == NodeStatePlay; }

  ZuUInt32 m_uFrameSize;
  std::atomic<VPLNodeState> m_eState;

 private:
  // A mixing bus's inputs of one buffer, as the filter batch takes them.
  struct MixInputs {
    ZuUInt32 uCount;
    CZuSrcLpHpFilter** ppFilters;
    ZuAudioBuffer** ppBuffers;
    ZuRamp* pRamps;
    const ZuReal32** ppPrev;
    const ZuReal32** ppNext;
    ZURESULT eState;  // the largest state of the inputs' buffers
  };
  ZU::JobMgr::Job ConsumeConnectedObjectsForMixAsync(const MixInputs& in_inputs, bool in_bPermitJob);
  void ConsumeConnectedObjectsForObjectProcessing(ZuUInt32 in_uMaxObjects, ZuUInt32 in_uNumConnections,
                                                  ZuMixConnection** in_ppConnections);
  void ProcessObjects(ZuUInt32 in_uNumObjects, ZuConnectedObject** in_ppObjects, ZuRamp* in_pVolumes,
                      bool* in_pExclusive);
  // The input object of that key, or null.
  Object* FindInputObject(ZuAudioObjectID in_key) const;
  // Binds the connection's objects to the output objects and prunes those left over.
  void BindConnection(ZuMixConnection& io_conn, ArrayObjects& io_outputObjects);
  void RunMeters(ArrayObjects& io_outputObjects);
  // The context's custom metadata, and the audio-object attenuation's entry, appended to each object.
  void AttachContextMetadata(ArrayObjects& io_outputObjects);

  CZuMixBusCtx* m_pMixBusCtx;  // the context Init made, freed with the node
};
