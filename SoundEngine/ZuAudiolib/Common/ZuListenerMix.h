// The speaker matrices of a mix connection: the rays of the connection's listener weighed, moved into
// the listener's frame, panned one by one and combined into each connected object's next matrix,
// then reported to the game. What the instance's behavioural context knows arrives in ZuMixInstance.
#pragma once

#include "SoundEngine/ZuAudiolib/Common/ZuSpeakerPan.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuMixConnection.h"
#include "ZU/SoundEngine/Common/Zu3DListener.h"

class CZuConversionTable;

struct ZuMixInstance {
  ZU::SoundEngine::MultiPositionType eMultiPositionType;
  // The panning data of the device the connection's output bus feeds; null when there is none.
  CZuSpeakerPan::SpeakerInfo* pSpeakers;
};

namespace ZuListenerMix {

// Filter-energy polynomials of a low-pass and a high-pass value, clamped to [0, 100] first.
ZuReal32 LowPassEnergy(ZuReal32 in_fLPF);
ZuReal32 HighPassEnergy(ZuReal32 in_fHPF);

// The rays of one listener, in array order, with their weights for the connection type scaled so
// that the largest is 1 (all 1 when every weight is about 0). Returns their count.
ZuUInt32 GatherRays(ZuVolumeDataArray& in_rays, ZuGameObjectID in_listener, ZuConnectionType in_eType,
                    ZuRayVolumeData** out_rays, ZuReal32* out_weights);
// Each weight times its ray's filter energy over the connection's.
void ComputeRayWeightsCorrection(ZuUInt32 in_uNumRays, ZuReal32 in_fLPF, ZuReal32 in_fHPF,
                                 ZuRayVolumeData* const* in_rays, ZuReal32* io_weights);
// The object's 3D data per ray (max(1, n) entries) in the listener's frame.
void Apply3dTransforms(const Zu3dData& in_object, ZuUInt32 in_uNumRays, ZuRayVolumeData* const* in_rays,
                       Zu3DSpatializationMode in_eObjectMode, Zu3DSpatializationMode in_eInstanceMode,
                       const CZuListener& in_listener, CZuConversionTable* in_pSpreadCurve,
                       CZuConversionTable* in_pFocusCurve, Zu3dData* out_data);
// Panning of max(1, n) rays, one matrix every in_uStride floats, blended with the 2D pan by
// panSpatMix; one more matrix after the rays' is scratch for that pan.
void ComputeSpeakerMatrices_3DSpat(const ZuBehavioralPositioningData& in_behavioral, const Zu3dData* in_data,
                                   ZuUInt32 in_uNumRays, ZuChannelConfig in_input, ZuChannelConfig in_inputNoLFE,
                                   ZuChannelConfig in_output, ZuUInt32 in_uStride,
                                   CZuSpeakerPan::SpeakerInfo* in_pSpeakers, ZuReal32* out_matrices);
// The object's next matrix from its rays. The per-ray matrices come from the frame's temporary
// allocator; when it has none the object keeps its previous matrix (ZU_InsufficientMemory).
ZURESULT ComputeSpeakerMatrixWithRays(const CZuListener& in_listener, ZuUInt32 in_uNumRays,
                                      ZuRayVolumeData* const* in_rays, const ZuReal32* in_weights,
                                      const Zu3dData* in_data, bool in_bForce, ZuChannelConfig in_input,
                                      const ZuMixConnection& in_connection, ZuConnectedObject& io_object,
                                      const ZuMixInstance& in_instance);
// An audio object's positioning and its direct assignment scaled by the weight.
void ComputeSpeakerMatrixForObject(ZuReal32 in_fWeight, const Zu3dData& in_data, ZuChannelConfig in_input,
                                   ZuConnectedObject& io_object);
// Per run of spatialised objects of one input key, the gains that keep their sum as loud as the
// source, applied to each object's next matrix. Without temporary memory the matrices stay.
void MultiDirectionGainCorrectionForObjects(ZuUInt32 in_uNumRays, ZuRayVolumeData* const* in_rays,
                                            const ZuReal32* in_weights, ZuMixConnection::ConnectedObjects& io_objects);
// Panning that does not follow a listener.
// True when ComputeSpeakerMatrix only keeps the object's previous matrix: an unchanged 2-D pan into
// speakers, for which the speakers are not read.
bool KeepsPreviousMatrix(bool in_bForce2D, const ZuMixConnection& in_connection, const ZuConnectedObject& in_object);
void ComputeSpeakerMatrix(bool in_bForce2D, ZuChannelConfig in_input, const ZuMixConnection& in_connection,
                          ZuConnectedObject& io_object, CZuSpeakerPan::SpeakerInfo* in_pSpeakers);

}  // namespace ZuListenerMix

// Reports a connection's matrix to the game: a voice's through the playing-ID manager, a bus
// instance's through the bus's volume callback.
struct SpeakerVolumeMatrixCallback {
  explicit SpeakerVolumeMatrixCallback(ZuPlayingID in_playingID, ZuGameObjectID in_gameObj, ZuUniqueID in_nodeID = 0)
      : playingID(in_playingID), gameObjID(in_gameObj), nodeID(in_nodeID) {}
  void operator()(ZuMixConnection& in_connection) const;

  ZuPlayingID playingID;  // 0 for a bus instance
  ZuGameObjectID gameObjID;
  ZuUniqueID nodeID;  // the bus of a bus instance
};
