// Building blocks of the 3D panner: the rotations that place a point set around an emitter, the
// contractions that pull points toward the front axis, and the rotated copies of a spread source's
// channels. Points are 4-float vectors (x right, y up, z front, 0), processed four at a time; each
// four-lane routine has a one-point-at-a-time scalar form that computes the same values.
#pragma once

#include "SoundEngine/ZuAudiolib/Common/ZuSpeakerPan.h"
#include "ZU/SoundEngine/Common/ZuCommonDefs.h"
#include "ZU/SoundEngine/Common/ZuSimd.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

class ZuVBAPMap;

namespace SpeakerPan {
namespace Spatialization {

// 3 x 3, applied to row vectors: p' = p M.
struct Matrix3 {
  ZuReal32 m[3][3];
};

// Sets of spread points of one call are bounded by the smallest angle between speakers (5 degrees).
const ZuUInt32 kMaxSpreadPoints = 448;

struct ContractInside {};
struct ContractOutside {};
struct ContractInsideScalar {};
struct ContractOutsideScalar {};

template <class T>
void ContractPoints(const ZuReal32* in_points, ZuUInt32 in_numPoints, ZuReal32* out_points, ZuReal32 in_spread);
template <class T>
void ContractPointsScalar(const ZuReal32* in_points, ZuUInt32 in_numPoints, ZuReal32* out_points, ZuReal32 in_spread);
// Inside for s > 0.5, else outside.
void Contract(const ZuReal32* in_points, ZuUInt32 in_numPoints, ZuReal32* out_points, ZuReal32 in_s);
void ContractScalar(const ZuReal32* in_points, ZuUInt32 in_numPoints, ZuReal32* out_points, ZuReal32 in_s);

void BuildSphereTransformationsPositionOnly(const ZuVector64& in_emitterPosition, Matrix3& out_mxPointRot);
void BuildSphereTransformations(const ZuWorldTransform& in_emitter, Matrix3& out_mxPointRot, Matrix3& out_mxCbxRot);
void TransformPoints(const Matrix3& in_m, const ZuReal32* in_points, ZuUInt32 in_numPoints, ZuReal32* out_points);
void TransformSampledSphereSIMD(const ZuReal32* in_sampling, ZuUInt32 in_uNumSamples, const ZuWorldTransform& in_emitter,
                                ZuReal32 in_fSpread, ZuReal32* out_arXformedSamples);
void GenPointsForZeroSpread(ZuUInt32 in_uNumPoints, const ZuWorldTransform& in_emitter, ZuReal32* out_points);
// (x, y, z) to x side + y top + z front.
void RotatePoints(const ZuVector& in_front, const ZuVector& in_top, const ZuVector& in_side, ZuUInt32 in_uNumPoints,
                  const ZuReal32* in_points, ZuReal32* out_points);
// One rotated copy of the m points per channel of in_cfg, channel c's copy at out + 4 m c. The input
// may be the first m points of the output.
void CopyRotatedCopiesOntoChannels(ZuChannelConfig in_cfg, ZuUInt32 in_uNumPoints, const ZuReal32* in_arPoints,
                                   ZuReal32* out_points);
// CopyRotatedCopiesOntoChannels of the first m points, then TransformSampledSphereSIMD over all the
// copies (the same points within rounding), with each channel's rotation and the emitter's
// orientation applied in one pass.
void SpreadPointsOntoChannels(ZuChannelConfig in_cfg, ZuUInt32 in_uNumPoints, const ZuWorldTransform& in_emitter,
                              ZuReal32 in_fSpread, ZuReal32* io_points);
// The squared VBAP gains of points (as above) over a map, summed over the points and added to
// io_pGains (in_uNumChannels values): each point's as ZuVBAPMap::ComputeVBAPSquared gives them. Four
// points at a time, near each other when the points come in rows of in_uRowPoints around the pan
// direction (3D spread sets: rows of 8); the scalar form goes through ComputeVBAPSquared one point at
// a time.
void AddVBAPSquaredPoints(const ZuVBAPMap& in_map, const ZuReal32* in_points, ZuUInt32 in_uNumPoints,
                          ZuUInt32 in_uNumChannels, ZuReal32* io_pGains, ZuUInt32 in_uRowPoints = 0);
// ZuVBAPMap::GridCell of each lane (the same reciprocal, products and rounding, so the same cells).
ZuSimd::V4I32 GridCells4(const ZuSimd::V4F32& in_x, const ZuSimd::V4F32& in_y, const ZuSimd::V4F32& in_z);
void AddVBAPSquaredPointsScalar(const ZuVBAPMap& in_map, const ZuReal32* in_points, ZuUInt32 in_uNumPoints,
                                ZuUInt32 in_uNumChannels, ZuReal32* io_pGains);

// CZuSpeakerPan::GetSpeakerVolumes is the fast path below where it applies, else this (every case).
void GetSpeakerVolumesGeneral(const ZuWorldTransform& in_emitter, ZuReal32 in_fDivergenceCenter, ZuReal32 in_fSpread,
                              ZuReal32 in_fFocus, ZuReal32* out_pVolumes, ZuChannelConfig in_supportedInputConfig,
                              ZuUInt32 in_uSelInputChannelMask, ZuChannelConfig in_outputConfig,
                              CZuSpeakerPan::SpeakerInfo* in_pSpeakerInfo);
// The common case without spread: one channel onto a planar speaker output whose arcs are made and
// that has no centre share to split off. Its row gets the gains the general path gives; false, with
// nothing written, where it does not apply.
bool PanOneChannelOntoPlanar(const ZuWorldTransform& in_emitter, ZuReal32 in_fDivergenceCenter, ZuReal32 in_fSpread,
                             ZuReal32* out_pVolumes, ZuChannelConfig in_supportedInputConfig,
                             ZuUInt32 in_uSelInputChannelMask, ZuChannelConfig in_outputConfig,
                             CZuSpeakerPan::SpeakerInfo* in_pSpeakerInfo);

}  // namespace Spatialization
}  // namespace SpeakerPan
