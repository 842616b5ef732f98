// Vector-base amplitude panning over a triangulated loudspeaker layout on the sphere. Frame of the
// map: X to the front, Y to the left, Z up. One extra vertex straight down closes the hull under the
// lowest speakers, whose triangles pan on the horizontal components only.
#pragma once

#include "ZU/SoundEngine/Common/IZuPluginMemAlloc.h"
#include "ZU/SoundEngine/Common/ZuArray.h"
#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

struct Zu3DVector {
  ZuReal32 X, Y, Z;
};
struct ZuMatrix3x3 {
  ZuReal32 m[3][3];
};
struct ZuSphericalCoord {
  ZuReal32 r;
  ZuReal32 theta;  // azimuth, positive to the left
  ZuReal32 phi;    // elevation, positive upward
};
struct Zu2DPoint {
  ZuReal32 x, y;
};

struct ZuVBAPTriplet {
  ZuUInt32 A, B, C;
  Zu3DVector Centroid;
  ZuReal32 MinDot;
  ZuMatrix3x3 InvMat;
};

class ZuVBAP {
 public:
  ZuVBAP() {}
  ~ZuVBAP() {}
};

class ZuVBAPMap {
 public:
  typedef ZuArray<ZuVBAPTriplet, const ZuVBAPTriplet&, ZuArrayAllocatorNoAlign<ZuMemID_Processing>> TripletList;
  // The exhaustive triangulation grows as V^4: larger layouts are refused.
  static const ZuUInt32 kMaxSpeakers = 64;

  ZuVBAPMap() : m_VerticesCount(0), m_Vertice3D(nullptr), m_bHullGrid(false) {}
  ~ZuVBAPMap() {}

  ZURESULT Allocate(IZuPluginMemAlloc* in_pAllocator, ZuUInt32 in_uNumSpeakers);
  void Term(IZuPluginMemAlloc* in_pAllocator);
  // Needs Allocate for the same count first; in_pSpeakers holds m_VerticesCount - 1 positions.
  // ZU_InsufficientMemory when a triangle list cannot grow (the map then pans nothing).
  ZURESULT PointsToVBAPMap(const ZuSphericalCoord* in_pSpeakers, ZuUInt32 in_uNumSpeakers);

  void ComputeVBAP(ZuReal32 in_fAzimuth, ZuReal32 in_fElevation, ZuUInt32 in_uNumChannels, ZuReal32* out_pGains) const;
  void ComputeVBAPSquared(ZuReal32 in_fAzimuth, ZuReal32 in_fElevation, ZuUInt32 in_uNumChannels,
                          ZuReal32* out_pGains) const;
  // Squared gains before normalisation; channel indices at or above in_uNumChannels are dropped.
  void ComputeVBAPSquared(ZuReal32 in_fX, ZuReal32 in_fY, ZuReal32 in_fZ, ZuUInt32 in_uNumChannels,
                          ZuReal32* out_pGains) const;
  static void NormalizePreSquaredGain(ZuUInt32 in_uNumChannels, ZuReal32* io_pGains);

  // Geometric predicates of the triangulation.
  static bool TriangleExistsInList(ZuUInt32 a, ZuUInt32 b, ZuUInt32 c, const TripletList& in_list);
  static bool IsPointInCircle(const Zu2DPoint& p, const Zu2DPoint& a, const Zu2DPoint& b, const Zu2DPoint& c);
  static bool IsPointInTriangle(const Zu2DPoint& p, const Zu2DPoint& a, const Zu2DPoint& b, const Zu2DPoint& c);
  bool FindPointInTriangle(const Zu2DPoint* in_pView, ZuUInt32 a, ZuUInt32 b, ZuUInt32 c) const;
  static ZuReal32 ArePointsCCW(const Zu2DPoint& p1, const Zu2DPoint& p2, const Zu2DPoint& p3);

  ZuUInt32 m_VerticesCount;
  TripletList m_VBAPSlicesHull;
  TripletList m_VBAPSlicesHullBelow;
  Zu3DVector* m_Vertice3D;

  // For each cell of a cube map around the listener, the hull triangles (bit i for triangle i) whose
  // centroid test some direction of the cell can pass: the others give such a direction nothing.
  // Built with the triangulation when the hull has at most 64 triangles (m_bHullGrid).
  static const ZuUInt32 kGridSide = 8;
  static const ZuUInt32 kGridCells = 6 * kGridSide * kGridSide;
  static ZuUInt32 GridCell(ZuReal32 in_fX, ZuReal32 in_fY, ZuReal32 in_fZ);
  ZuUInt64 m_HullGrid[kGridCells];
  bool m_bHullGrid;

 private:
  ZURESULT RunTriangulation(const Zu2DPoint* in_pView);
  void BuildHullGrid();
  static void ComputeVBAP3D(const ZuVBAPTriplet& in_t, const Zu3DVector& in_src, ZuUInt32 in_uNumChannels,
                            ZuReal32* out_pGains);
  static void ComputeVBAP2D(const ZuVBAPTriplet& in_t, ZuReal32 in_fX, ZuReal32 in_fY, ZuUInt32 in_uNumChannels,
                            ZuReal32* out_pGains);
};
