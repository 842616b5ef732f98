// Fixed tables of the 3D panners: ambisonic normalisation factors and max-rE weights, the sampled
// spheres that rotate and decode sound fields, and the channel directions of multichannel emitters.
// Points are 4-float vectors (x right, y up, z front, 0).
#pragma once

#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

namespace ZuPanTables {

const ZuUInt32 kMaxOrder = 5;
const ZuUInt32 kNoOrder = 0xFFFFFFFFu;

// sqrt(2 (n - m)! / (n + m)!) for degree n = 1 to 5 (rows) and m = 1 to n.
const ZuReal32 kSn3d[5][5] = {
    {1.f},
    {0.577350269f, 0.288675135f},
    {0.40824829f, 0.129099445f, 0.0527046277f},
    {0.316227766f, 0.0745355992f, 0.0199204768f, 0.00704295212f},
    {0.25819889f, 0.0487950036f, 0.00996023841f, 0.00234765071f, 0.000742392339f},
};
// sqrt(2n + 1) and sqrt(2^2n (n!)^2 / (2n + 1)!) for n = 0 to 5.
const ZuReal32 kSn3dToN3d[6] = {1.f, 1.7320508f, 2.2360680f, 2.6457513f, 3.f, 3.3166248f};
const ZuReal32 kN3dToN2d[6] = {1.f, 0.8164966f, 0.7302967f, 0.6761234f, 0.6374553f, 0.6077898f};

// Max-rE weights per degree, by order index (order - 1), as stored (rounded).
const ZuReal32 kWeightsRE3D[5][6] = {
    {0.707107f, 0.408001f},
    {0.527046f, 0.408461f, 0.210819f},
    {0.417029f, 0.359062f, 0.255222f, 0.127194f},
    {0.344185f, 0.311894f, 0.251855f, 0.172448f, 0.084578f},
    {0.292681f, 0.272916f, 0.235389f, 0.183877f, 0.123513f, 0.060208f},
};
const ZuReal32 kWeightsRE2D[5][6] = {
    {0.707107f, 0.499924f},
    {0.57735f, 0.499985f, 0.288675f},
    {0.5f, 0.462f, 0.3535f, 0.1915f},
    {0.447214f, 0.425325f, 0.361803f, 0.262866f, 0.138197f},
    {0.408248f, 0.394338f, 0.353553f, 0.288675f, 0.204124f, 0.105662f},
};

// Order index of an ambisonic channel count 0 to 36 (kNoOrder: none).
const ZuUInt32 kNumChanToOrderMinusOne[37] = {
    kNoOrder, 0, 0, 0, 0, 1, 1, 2, 2, 1, kNoOrder, 2, kNoOrder, kNoOrder, kNoOrder, kNoOrder, 2,
    kNoOrder, kNoOrder, kNoOrder, kNoOrder, kNoOrder, kNoOrder, kNoOrder, kNoOrder, 3,
    kNoOrder, kNoOrder, kNoOrder, kNoOrder, kNoOrder, kNoOrder, kNoOrder, kNoOrder, kNoOrder, kNoOrder, 4};
inline ZuUInt32 OrderIndexOfCount(ZuUInt32 in_uNumChannels) {
  return in_uNumChannels <= 36 ? kNumChanToOrderMinusOne[in_uNumChannels] : kNoOrder;
}

// The degree n of ACN harmonic n^2 .. n^2 + 2n.
inline ZuUInt32 DegreeOfAcn(ZuUInt32 in_uAcn) {
  ZuUInt32 n = 0;
  while ((n + 1) * (n + 1) <= in_uAcn) ++n;
  return n;
}

// By channel count 0 to 11: the full-order ACN channels a mixed-order layout lacks (bit i: ACN i).
const ZuUInt32 kMixedAmbisonicsSkipIndices[12] = {
    0, 0xE, 0xC, 0x4, 0, 0xE4, 0xE0, 0x4 | 0x20 | 0x40 | 0x80 | 0x7C00, 0x20 | 0x40 | 0x80 | 0x7C00, 0, 0, 0x7C00};
inline ZuUInt32 SkipMaskOfCount(ZuUInt32 in_uNumChannels) {
  return in_uNumChannels < 12 ? kMixedAmbisonicsSkipIndices[in_uNumChannels] : 0u;
}

// Sampled spheres by order index: 32 points for orders 1 to 3, 64 for 4 and 5; 12 horizontal points.
const ZuReal32 a32 = 0.3583679f, b32 = 0.9335805f, g32 = 0.5299193f, d32 = 0.8480481f, e32 = 0.5792280f,
               f32 = 0.5735765f;
alignas(16) const ZuReal32 kSampling32[32][4] = {
    {-a32, b32, 0, 0}, {-a32, -b32, 0, 0}, {a32, b32, 0, 0}, {a32, -b32, 0, 0},
    {0, a32, b32, 0}, {0, -a32, b32, 0}, {0, a32, -b32, 0}, {0, -a32, -b32, 0},
    {-b32, 0, a32, 0}, {b32, 0, a32, 0}, {-b32, 0, -a32, 0}, {b32, 0, -a32, 0},
    {0, d32, g32, 0}, {0, -d32, g32, 0}, {0, d32, -g32, 0}, {0, -d32, -g32, 0},
    {-g32, 0, d32, 0}, {g32, 0, d32, 0}, {-g32, 0, -d32, 0}, {g32, 0, -d32, 0},
    {-d32, g32, 0, 0}, {-d32, -g32, 0, 0}, {d32, g32, 0, 0}, {d32, -g32, 0, 0},
    {-e32, f32, e32, 0}, {-e32, -f32, e32, 0}, {e32, f32, e32, 0}, {e32, -f32, e32, 0},
    {-e32, f32, -e32, 0}, {-e32, -f32, -e32, 0}, {e32, f32, -e32, 0}, {e32, -f32, -e32, 0},
};

// 64 near-uniform directions. Rows 0 to 3, 8, 16 and 24 are fixed by the design; the others were
// placed by tools/sphere64/gen_sphere64.py (inverse-square repulsion on the sphere from a seeded
// random start, the fixed rows held in place), whose output this is.
alignas(16) const ZuReal32 kSampling64[64][4] = {
    {0.27951f, -0.52826f, -0.80176f, 0.f},
    {-0.85023f, -0.46053f, 0.25497f, 0.f},
    {-0.12035f, -0.98000f, -0.15846f, 0.f},
    {-0.73845f, 0.54173f, -0.40151f, 0.f},
    {-0.42796f, -0.47393f, -0.76957f, 0.f},
    {0.54700f, -0.34428f, 0.76306f, 0.f},
    {0.34450f, -0.01627f, -0.93865f, 0.f},
    {-0.47401f, 0.77663f, 0.41493f, 0.f},
    {0.93998f, 0.25466f, 0.22712f, 0.f},
    {-0.77016f, 0.63717f, 0.02943f, 0.f},
    {-0.38445f, -0.90689f, 0.17247f, 0.f},
    {0.03350f, 0.33809f, 0.94052f, 0.f},
    {0.98323f, -0.16337f, 0.08104f, 0.f},
    {0.42115f, -0.76615f, 0.48543f, 0.f},
    {0.66437f, 0.65962f, 0.35145f, 0.f},
    {-0.04473f, 0.75805f, 0.65066f, 0.f},
    {-0.96580f, -0.23670f, -0.10589f, 0.f},
    {0.60217f, -0.64427f, -0.47150f, 0.f},
    {0.90207f, -0.20475f, -0.37993f, 0.f},
    {-0.53504f, -0.67336f, 0.51021f, 0.f},
    {-0.44242f, 0.89384f, -0.07289f, 0.f},
    {0.36407f, 0.44617f, -0.81755f, 0.f},
    {0.71736f, 0.30534f, 0.62623f, 0.f},
    {0.82592f, -0.55586f, -0.09421f, 0.f},
    {0.44597f, 0.89031f, -0.09200f, 0.f},
    {0.76827f, -0.53257f, 0.35515f, 0.f},
    {0.44623f, 0.09884f, 0.88944f, 0.f},
    {-0.04246f, -0.29298f, -0.95517f, 0.f},
    {0.23517f, 0.81004f, -0.53715f, 0.f},
    {0.13242f, -0.97174f, 0.19540f, 0.f},
    {0.79635f, 0.60155f, -0.06303f, 0.f},
    {0.84047f, -0.11458f, 0.52960f, 0.f},
    {-0.27109f, -0.45065f, 0.85054f, 0.f},
    {0.00738f, 0.97730f, -0.21175f, 0.f},
    {0.25836f, -0.89301f, -0.36847f, 0.f},
    {-0.10453f, 0.96902f, 0.22377f, 0.f},
    {-0.66469f, 0.15192f, 0.73151f, 0.f},
    {-0.30615f, 0.01286f, 0.95190f, 0.f},
    {0.94023f, 0.22355f, -0.25691f, 0.f},
    {0.10601f, -0.15790f, 0.98175f, 0.f},
    {-0.35094f, 0.79747f, -0.49080f, 0.f},
    {-0.77405f, -0.44800f, -0.44736f, 0.f},
    {0.63967f, 0.60552f, -0.47347f, 0.f},
    {-0.52097f, 0.39401f, -0.75719f, 0.f},
    {-0.97173f, 0.23442f, 0.02821f, 0.f},
    {-0.44184f, -0.79548f, -0.41471f, 0.f},
    {-0.66549f, -0.28506f, 0.68983f, 0.f},
    {-0.37900f, 0.49221f, 0.78364f, 0.f},
    {0.29977f, 0.89190f, 0.33862f, 0.f},
    {0.51982f, -0.85418f, 0.01297f, 0.f},
    {-0.90981f, 0.13710f, -0.39173f, 0.f},
    {-0.70307f, -0.70797f, -0.06689f, 0.f},
    {-0.78330f, 0.44450f, 0.43458f, 0.f},
    {0.16841f, -0.57087f, 0.80358f, 0.f},
    {-0.02762f, 0.23297f, -0.97209f, 0.f},
    {-0.92653f, -0.03178f, 0.37487f, 0.f},
    {0.36111f, 0.58064f, 0.72970f, 0.f},
    {0.72274f, 0.18872f, -0.66486f, 0.f},
    {-0.06676f, -0.75333f, -0.65425f, 0.f},
    {-0.09699f, 0.61837f, -0.77987f, 0.f},
    {-0.09999f, -0.82603f, 0.55468f, 0.f},
    {-0.38038f, -0.00558f, -0.92481f, 0.f},
    {0.63877f, -0.26196f, -0.72343f, 0.f},
    {-0.72237f, -0.07642f, -0.68727f, 0.f},
};

// From the front turning left, then back along the right side.
const ZuReal32 c12 = 0.5035384f, s12 = 0.8639728f;
alignas(16) const ZuReal32 kSampling2D12[12][4] = {
    {0, 0, 1, 0},     {-c12, 0, s12, 0}, {-s12, 0, c12, 0}, {-1, 0, 0, 0},   {-s12, 0, -c12, 0}, {-c12, 0, -s12, 0},
    {0, 0, -1, 0},    {c12, 0, -s12, 0}, {s12, 0, -c12, 0}, {1, 0, 0, 0},    {s12, 0, c12, 0},   {c12, 0, s12, 0},
};

inline const ZuReal32 (*Sampling3D(ZuUInt32 in_uOrderIndex, ZuUInt32& out_uNumSamples))[4] {
  if (in_uOrderIndex < 3) {
    out_uNumSamples = 32;
    return kSampling32;
  }
  out_uNumSamples = 64;
  return kSampling64;
}

// Rotation targets of the channels of a spread source, degrees from the front, positive to the right,
// in buffer order: the planar layer by its count (1 to 7), the height layer by its count (1 to 6)
// with elevations.
const ZuReal32 kSpreadPlanarAz[7][7] = {
    {0},
    {-90, 90},
    {-90, 90, 0},
    {-45, 45, -135, 135},
    {-72, 72, 0, -144, 144},
    {-30, 30, -150, 150, -90, 90},
    {-51.43f, 51.43f, 0, -154.29f, 154.29f, -102.86f, 102.86f},
};
const ZuReal32 kSpreadHeightAz[6][6] = {
    {0}, {-90, 90}, {-90, 0, 90}, {-45, 45, -135, 135}, {-72, 0, 72, -144, 144}, {0, -72, 0, 72, -144, 144},
};
const ZuReal32 kSpreadHeightEl[6][6] = {
    {90}, {45, 45}, {45, 45, 45}, {45, 45, 45, 45}, {45, 45, 45, 45, 45}, {90, 45, 45, 45, 45, 45},
};

// Directions of the objects of an emitter of 1 to 7 channels (degrees, positive to the right); the
// mono emitter's is the null vector.
const ZuReal32 kChanDirAz[7][7] = {
    {0},
    {-90, 90},
    {-90, 90, 0},
    {-45, 45, -135, 135},
    {-72, 72, 0, -144, 144},
    {-30, 30, -90, 90, -150, 150},
    {-51.43f, 51.43f, 0, -102.86f, 102.86f, -154.29f, 154.29f},
};

// The speaker of each buffer position of the standard layout of 1 to 13 channels.
const ZuUInt32 kNumChannelsToChannelMasks[13][13] = {
    {ZU_SPEAKER_FRONT_CENTER},
    {0x1, 0x2},
    {0x1, 0x2, 0x4},
    {0x1, 0x2, 0x200, 0x400},
    {0x1, 0x2, 0x4, 0x200, 0x400},
    {0x1, 0x2, 0x10, 0x20, 0x200, 0x400},
    {0x1, 0x2, 0x4, 0x10, 0x20, 0x200, 0x400},
    {0x1, 0x2, 0x4, 0x10, 0x20, 0x200, 0x400, 0x2000},
    {0x1, 0x2, 0x4, 0x10, 0x20, 0x200, 0x400, 0x1000, 0x4000},
    {0x1, 0x2, 0x4, 0x10, 0x20, 0x200, 0x400, 0x1000, 0x2000, 0x4000},
    {0x1, 0x2, 0x4, 0x10, 0x20, 0x200, 0x400, 0x1000, 0x4000, 0x8000, 0x20000},
    {0x1, 0x2, 0x4, 0x10, 0x20, 0x200, 0x400, 0x1000, 0x2000, 0x4000, 0x8000, 0x20000},
    {0x1, 0x2, 0x4, 0x10, 0x20, 0x200, 0x400, 0x800, 0x1000, 0x2000, 0x4000, 0x8000, 0x20000},
};

// Steering: speaker positions on the unit cube (x right, y front, z up) by speaker bit 0 to 17.
const ZuReal32 kSpkCoords[18][3] = {
    {-1, 1, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0},   {-1, -1, 0}, {1, -1, 0}, {0, 0, 0},  {0, 0, 0},   {0, -1, 0},
    {-1, 0, 0}, {1, 0, 0}, {0, 0, 1}, {-1, 1, 1}, {0, 1, 1},   {1, 1, 1},  {-1, -1, 1}, {0, -1, 1}, {1, -1, 1},
};
// The 3 x 3 x 3 grid: the middle layer, the top layer, the bottom layer.
const ZuReal32 kSpkFullGrid[27][3] = {
    {-1, 1, 0},  {1, 1, 0},  {0, 1, 0},   {-1, -1, 0}, {1, -1, 0},  {-1, 0, 0}, {1, 0, 0},   {0, -1, 0},  {0, 0, 0},
    {0, 0, 1},   {-1, 1, 1}, {0, 1, 1},   {1, 1, 1},   {-1, -1, 1}, {0, -1, 1}, {1, -1, 1},  {-1, 0, 1},  {1, 0, 1},
    {-1, 1, -1}, {1, 1, -1}, {0, 1, -1},  {-1, -1, -1}, {1, -1, -1}, {-1, 0, -1}, {1, 0, -1}, {0, -1, -1}, {0, 0, -1},
};
// Grid point (source) to output channel (target) with a power gain; source 9 ends a table.
struct GridToSpeakerGain {
  ZuUInt8 uSource;
  ZuUInt8 uTarget;
  ZuReal32 fGain;
};
const GridToSpeakerGain kMidLayerTo4x[] = {{0, 0, 1},    {1, 1, 1},    {2, 0, .5f},  {2, 1, .5f},  {3, 2, 1},
                                           {4, 3, 1},    {5, 0, .5f},  {5, 2, .5f},  {6, 1, .5f},  {6, 3, .5f},
                                           {7, 2, .5f},  {7, 3, .5f},  {8, 0, .25f}, {8, 1, .25f}, {8, 2, .25f},
                                           {8, 3, .25f}, {9, 0, 0}};
const GridToSpeakerGain kMidLayerTo5x[] = {{0, 0, 1},   {1, 1, 1},   {2, 2, 1},   {3, 3, 1},   {4, 4, 1},
                                           {5, 0, .5f}, {5, 3, .5f}, {6, 1, .5f}, {6, 4, .5f}, {7, 3, .5f},
                                           {7, 4, .5f}, {8, 0, .2f}, {8, 1, .2f}, {8, 2, .2f}, {8, 3, .2f},
                                           {8, 4, .2f}, {9, 0, 0}};
const GridToSpeakerGain kMidLayerTo6x[] = {{0, 0, 1}, {1, 1, 1},   {2, 0, .5f}, {2, 1, .5f}, {3, 2, 1},   {4, 3, 1},
                                           {5, 4, 1}, {6, 5, 1},   {7, 2, .5f}, {7, 3, .5f}, {8, 4, .5f}, {8, 5, .5f},
                                           {9, 0, 0}};
const GridToSpeakerGain kMidLayerTo7x[] = {{0, 0, 1}, {1, 1, 1},   {2, 2, 1},   {3, 3, 1},   {4, 4, 1},   {5, 5, 1},
                                           {6, 6, 1}, {7, 3, .5f}, {7, 4, .5f}, {8, 5, .5f}, {8, 6, .5f}, {9, 0, 0}};
const GridToSpeakerGain kHeightTo2[] = {{0, 0, .5f}, {0, 1, .5f}, {1, 0, 1}, {2, 0, .5f}, {2, 1, .5f}, {3, 1, 1},
                                        {4, 0, 1},   {5, 0, .5f}, {5, 1, .5f}, {6, 1, 1}, {7, 0, 1},   {8, 1, 1},
                                        {9, 0, 0}};
const GridToSpeakerGain kHeightTo4[] = {{0, 0, .25f}, {0, 1, .25f}, {0, 2, .25f}, {0, 3, .25f}, {1, 0, 1},
                                        {2, 0, .5f},  {2, 1, .5f},  {3, 1, 1},    {4, 2, 1},    {5, 2, .5f},
                                        {5, 3, .5f},  {6, 3, 1},    {7, 0, .5f},  {7, 2, .5f},  {8, 1, .5f},
                                        {8, 3, .5f},  {9, 0, 0}};
const GridToSpeakerGain kHeightTo4andT[] = {{0, 0, 1},   {1, 1, 1},   {2, 1, .5f}, {2, 2, .5f}, {3, 2, 1},
                                            {4, 3, 1},   {5, 3, .5f}, {5, 4, .5f}, {6, 4, 1},   {7, 1, .5f},
                                            {7, 3, .5f}, {8, 2, .5f}, {8, 4, .5f}, {9, 0, 0}};
const GridToSpeakerGain kHeightTo5[] = {{0, 0, .2f}, {0, 1, .2f}, {0, 2, .2f}, {0, 3, .2f}, {0, 4, .2f},
                                        {1, 0, 1},   {2, 1, 1},   {3, 2, 1},   {4, 3, 1},   {5, 3, .5f},
                                        {5, 4, .5f}, {6, 4, 1},   {7, 0, .5f}, {7, 3, .5f}, {8, 2, .5f},
                                        {8, 4, .5f}, {9, 0, 0}};
const GridToSpeakerGain kHeightTo5andT[] = {{0, 0, 1},   {1, 1, 1},   {2, 2, 1},   {3, 3, 1},   {4, 4, 1},
                                            {5, 4, .5f}, {5, 5, .5f}, {6, 5, 1},   {7, 1, .5f}, {7, 4, .5f},
                                            {8, 3, .5f}, {8, 5, .5f}, {9, 0, 0}};
// Phantom points of planar layouts with a centre: 0 (back centre) and 1 (origin).
const GridToSpeakerGain kPhantomsGainTo7x[] = {{0, 3, .5f}, {0, 4, .5f}, {1, 5, .5f}, {1, 6, .5f}, {9, 0, 0}};

}  // namespace ZuPanTables
