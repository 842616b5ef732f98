// Ambisonics in ACN order with SN3D normalisation. Ambisonic axes: X = the engine's z (front),
// Y = minus the engine's x (left), Z = the engine's y (up).
#pragma once

#include "ZU/SoundEngine/Common/ZuTypes.h"

namespace SpeakerPan {
namespace Ambisonics {

// The (N + 1)^2 harmonics of a unit direction (engine axes), element k at out[k x stride].
void ComputeSN3DSphericalHarmonics(ZuReal32 x, ZuReal32 y, ZuReal32 z, ZuUInt32 in_uOrder, ZuUInt32 in_uStrideOut,
                                   ZuReal32* out_pVolumes);
// Harmonics of (cos el sin az, sin el, cos el cos az) up to the order of in_numHarmonics channels.
void EncodeToAmbisonics(ZuReal32 az, ZuReal32 el, ZuReal32* out_pVolumes, ZuUInt32 in_numHarmonics);
void ComputeEncoderTransposed(ZuUInt32 in_uOrder, const ZuReal32 (*in_samples)[4], ZuUInt32 in_uNumSamples,
                              ZuReal32* out_pEncoder);
void ComputeDecoderMatrix(ZuUInt32 in_uOrderIndex, const ZuReal32 (*in_samples)[4], ZuUInt32 in_uNumSamples,
                          ZuReal32* out_pDecoder);
void EncodeAmbisonicVector(const ZuReal32* in_pEncoder, ZuUInt32 in_uNumSamples, ZuUInt32 in_uNumHarmonics,
                           const ZuReal32* in_pIn, ZuReal32* out_pOut);
void DecodeAmbisonicVector(const ZuReal32* D, ZuUInt32 in_uNumHarmonics, ZuUInt32 in_uNumSpeakers, const ZuReal32* y,
                           ZuReal32* out_pOut);
const ZuReal32* GetReWeights(ZuUInt32 in_uOrderIndex);  // one weight per degree
ZuUInt32 GetNumChannelsToOrderMinusOne(ZuUInt32 in_uNumChannels);
const ZuReal32 (*GetSampling3D(ZuUInt32 in_uOrderIndex, ZuUInt32& out_uNumSamples))[4];
// The shared decoders (harmonics x samples) and encoders, built by CZuSpeakerPan::Init; null after a
// failed initialisation or outside orders 1 to 5.
const ZuReal32* GetSampledHarmonics3D(ZuUInt32 in_uOrderIndex);
const ZuReal32* GetSampledHarmonics2D(ZuUInt32 in_uOrderIndex);
const ZuReal32* GetEncoderTransposed(ZuUInt32 in_uOrderIndex);
// Channel c of an ambisonic layout of in_uNumChannels channels carries ACN harmonic out_pAcn[c];
// returns how many channels have one (those without stay silent).
ZuUInt32 ChannelHarmonics(ZuUInt32 in_uNumChannels, ZuUInt32* out_pAcn, ZuUInt32 in_uMax);
// The harmonics of a direction written onto the channels of an ambisonic layout, scaled by in_fGain
// and added to the row.
void AddDirectionToRow(ZuReal32 x, ZuReal32 y, ZuReal32 z, ZuReal32 in_fGain, ZuUInt32 in_uNumChannels,
                       ZuReal32* io_pRow);

}  // namespace Ambisonics
}  // namespace SpeakerPan
