// Triangulation of a speaker layout (exhaustive Delaunay search over two 2D views of the sphere) and
// the VBAP gains of a direction over it.
#include "SoundEngine/ZuAudiolib/Common/ZuVBAP.h"

#include <math.h>
#include <string.h>

#include "ZU/SoundEngine/Common/ZuMath.h"

namespace {

const ZuReal32 kPi = 3.14159265f;
const ZuReal32 kHalfPi = 1.57079633f;
const ZuReal32 kTwoPi = 6.28318531f;

ZuReal32 WrapAzimuth(ZuReal32 a) {
  // Corrects by a single turn, so the input must lie within [-3 pi, 3 pi]. For example 3.5 becomes
  // about -2.783.
  if (a > kPi) return a - kTwoPi;
  if (a < -kPi) return a + kTwoPi;
  return a;
}
ZuReal32 WrapElevation(ZuReal32 e) {
  if (e > kHalfPi) return e - kPi;
  if (e < -kHalfPi) return e + kPi;
  return e;
}
ZuReal32 Dot(const Zu3DVector& a, const Zu3DVector& b) { return a.X * b.X + a.Y * b.Y + a.Z * b.Z; }

// In-circle determinant of l against a, b, c taken counter-clockwise.
ZuReal32 InCircle(const Zu2DPoint& l, const Zu2DPoint& a, const Zu2DPoint& b, const Zu2DPoint& c) {
  // Moves l to the origin; the result is then positive when l lies inside the circle. With l at
  // (0, 0) and a, b, c at (1, 0), (0, 1), (-1, 0) it is 1 + 1 = 2. Clockwise points flip the sign.
  const ZuReal32 ax = a.x - l.x, ay = a.y - l.y, bx = b.x - l.x, by = b.y - l.y, cx = c.x - l.x, cy = c.y - l.y;
  const ZuReal32 a2 = ax * ax + ay * ay, b2 = bx * bx + by * by, c2 = cx * cx + cy * cy;
  return ax * (by * c2 - b2 * cy) - ay * (bx * c2 - b2 * cx) + a2 * (bx * cy - by * cx);
}

// Fast sine of an angle wrapped into [-pi, pi] by one turn.
ZuReal32 WrappedSin(ZuReal32 a) { return ZuMath::FastSin(WrapAzimuth(a)); }

}  // namespace

ZURESULT ZuVBAPMap::Allocate(IZuPluginMemAlloc* in_pAllocator, ZuUInt32 in_uNumSpeakers) {
  if (!in_pAllocator || in_uNumSpeakers > kMaxSpeakers) return ZU_InvalidParameter;
  // One more than the speakers, for the vertex straight down. PointsToVBAPMap checks its speaker
  // count against this.
  m_VerticesCount = in_uNumSpeakers + 1;
  // A starting size only: both views append to the same lists, and RunTriangulation checks each
  // AddLast.
  const ZuUInt32 uReserve = 2 * (in_uNumSpeakers + 1);
  if (m_VBAPSlicesHull.Reserve(uReserve) != ZU_Success || m_VBAPSlicesHullBelow.Reserve(uReserve) != ZU_Success) {
    Term(in_pAllocator);
    return ZU_InsufficientMemory;
  }
  m_Vertice3D = static_cast<Zu3DVector*>(
      in_pAllocator->Malloc(sizeof(Zu3DVector) * m_VerticesCount, __FILE__, __LINE__));
  if (!m_Vertice3D) {
    Term(in_pAllocator);
    return ZU_InsufficientMemory;
  }
  memset(m_Vertice3D, 0, sizeof(Zu3DVector) * m_VerticesCount);
  return ZU_Success;
}

void ZuVBAPMap::Term(IZuPluginMemAlloc* in_pAllocator) {
  m_VBAPSlicesHull.Term();
  m_VBAPSlicesHullBelow.Term();
  if (m_Vertice3D && in_pAllocator) in_pAllocator->Free(m_Vertice3D);
  m_Vertice3D = nullptr;
  // A zero count and a null vertex array make PointsToVBAPMap fail until Allocate has run again.
  m_VerticesCount = 0;
  m_bHullGrid = false;
}

ZURESULT ZuVBAPMap::PointsToVBAPMap(const ZuSphericalCoord* in_pSpeakers, ZuUInt32 in_uNumSpeakers) {
  // This check also bounds the two stack arrays, since Allocate refuses more than kMaxSpeakers.
  if (!m_Vertice3D || in_uNumSpeakers + 1 != m_VerticesCount) return ZU_Fail;
  Zu2DPoint viewA[kMaxSpeakers + 1], viewB[kMaxSpeakers + 1];
  for (ZuUInt32 i = 0; i < in_uNumSpeakers; ++i) {
    const ZuReal32 t = WrapAzimuth(in_pSpeakers[i].theta), e = WrapElevation(in_pSpeakers[i].phi);
    const ZuReal32 ce = cosf(e), se = sinf(e), ct = cosf(t), st = sinf(t);
    // A unit vector: the speaker's distance r plays no part.
    m_Vertice3D[i] = Zu3DVector{ce * ct, ce * st, se};
    viewA[i] = Zu2DPoint{t, e};
    // The second view measures azimuth about the left-right axis, with the rear at its centre. A
    // speaker straight behind sits on the seam of view A at (pi, 0) but at about (0, 0) here, so
    // triangles across the rear or over the top can be found. The clamp keeps rounding from
    // pushing asinf out of its domain.
    viewB[i] = Zu2DPoint{WrapAzimuth(atan2f(se, -ce * ct)), WrapElevation(asinf(fmaxf(-1.f, fminf(1.f, -ce * st))))};
  }
  const ZuUInt32 v = in_uNumSpeakers;
  m_Vertice3D[v] = Zu3DVector{0.f, 0.f, -1.f};
  viewA[v] = Zu2DPoint{0.f, -kHalfPi};
  // What the view B formula gives for straight down: atan2 of -1 and 0 is -pi/2, and the elevation
  // is 0.
  viewB[v] = Zu2DPoint{-kHalfPi, 0.f};
  // Cleared once, before both runs, because the second view adds to the triangles of the first.
  m_VBAPSlicesHull.RemoveAll();
  m_VBAPSlicesHullBelow.RemoveAll();
  // Stays false until BuildHullGrid has filled the table, so an old grid is never paired with a
  // new hull.
  m_bHullGrid = false;
  if (RunTriangulation(viewA) != ZU_Success || RunTriangulation(viewB) != ZU_Success) {
    // A partial triangulation is thrown away; with both lists empty, all gains come out as zero.
    m_VBAPSlicesHull.RemoveAll();
    m_VBAPSlicesHullBelow.RemoveAll();
    return ZU_InsufficientMemory;
  }
  BuildHullGrid();
  return ZU_Success;
}

namespace {

// Face f of the cube map: the dominant axis f / 2, positive for even f; (u, v) the other two axes
// over the dominant one, in axis order.
void CellDirection(ZuUInt32 f, double u, double v, double out_d[3]) {
  const double s = (f & 1) ? -1.0 : 1.0;
  const ZuUInt32 a = f / 2;
  // The layout must match GridCell. For f = 2 the result is (u, 1, v) before scaling, just as
  // GridCell takes u from x and v from z when y dominates.
  out_d[a] = s;
  out_d[a == 0 ? 1 : 0] = u;
  out_d[a == 2 ? 1 : 2] = v;
  const double len = sqrt(out_d[0] * out_d[0] + out_d[1] * out_d[1] + out_d[2] * out_d[2]);
  for (int k = 0; k < 3; ++k) out_d[k] /= len;
}

double AngleBetween(const double a[3], const double b[3]) {
  const double d = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
  // Rounding can take the dot product of two unit vectors slightly past 1, where acos gives NaN.
  return acos(d > 1.0 ? 1.0 : (d < -1.0 ? -1.0 : d));
}

ZuUInt32 GridIndex(ZuReal32 t) {
  // Maps [-1, 1] onto the cells: with a side of 8, t = 0.3 gives 5.2 and so cell 5, while t = 1
  // gives 8 and is clamped to 7 below.
  const ZuReal32 f = (t + 1.f) * (0.5f * (ZuReal32)ZuVBAPMap::kGridSide);
  // Written as a negated test so that NaN also lands in cell 0.
  if (!(f >= 0.f)) return 0;
  return f >= (ZuReal32)ZuVBAPMap::kGridSide ? ZuVBAPMap::kGridSide - 1 : (ZuUInt32)f;
}

}  // namespace

// Dividing by the dominant axis removes the length, so the direction needn't be normalised. (0.5,
// 0.25, -1) falls on face 5 with u = 0.5 and v = 0.25, indices 6 and 5, hence cell (5 * 8 + 6) * 8
// + 5 = 373. A zero vector gives NaN coordinates and ends up in cell 0.
ZuUInt32 ZuVBAPMap::GridCell(ZuReal32 x, ZuReal32 y, ZuReal32 z) {
  const ZuReal32 ax = fabsf(x), ay = fabsf(y), az = fabsf(z);
  ZuUInt32 f;
  ZuReal32 u, v;
  // One reciprocal for both coordinates: an ulp of difference at a cell's edge is far inside the
  // margin the table is built with.
  if (ax >= ay && ax >= az) {
    const ZuReal32 r = 1.f / ax;
    f = x >= 0.f ? 0 : 1;
    u = y * r;
    v = z * r;
  } else if (ay >= az) {
    const ZuReal32 r = 1.f / ay;
    f = y >= 0.f ? 2 : 3;
    u = x * r;
    v = z * r;
  } else {
    const ZuReal32 r = 1.f / az;
    f = z >= 0.f ? 4 : 5;
    u = x * r;
    v = y * r;
  }
  return (f * kGridSide + GridIndex(u)) * kGridSide + GridIndex(v);
}

// Each cell's bounding cap against each triangle's centroid cap (the directions s with
// Centroid . s >= MinDot), and the cell's corners against the triangle's gains, in double precision
// with a margin far above the single-precision tests' rounding.
void ZuVBAPMap::BuildHullGrid() {
  const ZuUInt32 uHull = m_VBAPSlicesHull.Length();
  // A cell has one 64-bit mask, one bit per triangle; for a larger hull m_bHullGrid stays false.
  if (uHull > 64) return;
  // Must stay larger than the 1e-5 by which ComputeVBAP3D lets a gain go negative, or the grid
  // could leave out a triangle that still pans.
  const double kMargin = 1e-3;
  for (ZuUInt32 cell = 0; cell < kGridCells; ++cell) {
    // Undoes GridCell's packing: 373 gives face 5, i = 6, j = 5, and u0 = -1 + 0.25 * 6 = 0.5.
    const ZuUInt32 f = cell / (kGridSide * kGridSide), i = (cell / kGridSide) % kGridSide, j = cell % kGridSide;
    const double w = 2.0 / kGridSide, u0 = -1.0 + w * i, v0 = -1.0 + w * j;
    double centre[3], corner[4][3];
    CellDirection(f, u0 + w / 2, v0 + w / 2, centre);
    // Becomes the angle from the centre to the farthest corner, which is the radius of a cap
    // covering the whole cell.
    double r = 0.0;
    for (int k = 0; k < 4; ++k) {
      CellDirection(f, u0 + ((k & 1) ? w : 0.0), v0 + ((k & 2) ? w : 0.0), corner[k]);
      const double a = AngleBetween(centre, corner[k]);
      if (a > r) r = a;
    }
    ZuUInt64 bits = 0;
    for (ZuUInt32 h = 0; h < uHull; ++h) {
      const ZuVBAPTriplet& t = m_VBAPSlicesHull[h];
      const double c[3] = {t.Centroid.X, t.Centroid.Y, t.Centroid.Z};
      const double len = sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
      bool bMay = true;
      if (len > 0.0) {
        // MinDot was taken with the centroid at its own length, so dividing by that length gives
        // the cosine of the cap's radius. At -1 or below the cap is the whole sphere and bMay
        // stays true.
        const double cosr = t.MinDot / len;
        if (cosr > -1.0) {
          const double dir[3] = {c[0] / len, c[1] / len, c[2] / len};
          const double rt = cosr >= 1.0 ? 0.0 : acos(cosr);
          // Two caps can only meet when their centres are no farther apart than the sum of their
          // radii.
          bMay = AngleBetween(dir, centre) <= r + rt + kMargin;
        }
      } else {
        // With a zero centroid the dot product is 0 for every direction, so the test passes
        // everywhere or nowhere.
        bMay = t.MinDot <= 0.f;
      }
      // Every direction of the cell is a positive sum of its corners, of total weight at least 1: a
      // gain below -kMargin at all four is below it over the whole cell (and a triangle without an
      // inverse gives nothing anywhere).
      bool bInverse = false;
      for (int i = 0; i < 3 && bMay; ++i) {
        bool bOutside = true;
        for (int k = 0; k < 4; ++k) {
          const double g = corner[k][0] * t.InvMat.m[0][i] + corner[k][1] * t.InvMat.m[1][i] + corner[k][2] * t.InvMat.m[2][i];
          bOutside = bOutside && g < -kMargin;
        }
        if (bOutside) bMay = false;
        for (int k = 0; k < 3; ++k) bInverse = bInverse || t.InvMat.m[k][i] != 0.f;
      }
      if (bMay && bInverse) bits |= (ZuUInt64)1 << h;
    }
    m_HullGrid[cell] = bits;
  }
  m_bHullGrid = true;
}

ZuReal32 ZuVBAPMap::ArePointsCCW(const Zu2DPoint& p1, const Zu2DPoint& p2, const Zu2DPoint& p3) {
  // Twice the signed area: positive for counter-clockwise, zero for collinear. (0, 0), (1, 0), (0,
  // 1) gives 1.
  return (p3.y - p1.y) * (p2.x - p1.x) - (p3.x - p1.x) * (p2.y - p1.y);
}

bool ZuVBAPMap::IsPointInCircle(const Zu2DPoint& p, const Zu2DPoint& a, const Zu2DPoint& b, const Zu2DPoint& c) {
  // Expects a, b, c counter-clockwise. The threshold applies to the determinant, not to a
  // distance, and makes points on the circle count as outside. Four speakers on one circle can
  // therefore yield overlapping triangles.
  return InCircle(p, a, b, c) > 0.01f;
}

bool ZuVBAPMap::IsPointInTriangle(const Zu2DPoint& p, const Zu2DPoint& a, const Zu2DPoint& b, const Zu2DPoint& c) {
  const ZuReal32 v0x = c.x - a.x, v0y = c.y - a.y, v1x = b.x - a.x, v1y = b.y - a.y, v2x = p.x - a.x, v2y = p.y - a.y;
  const ZuReal32 d00 = v0x * v0x + v0y * v0y, d01 = v0x * v1x + v0y * v1y, d02 = v0x * v2x + v0y * v2y;
  const ZuReal32 d11 = v1x * v1x + v1y * v1y, d12 = v1x * v2x + v1y * v2y;
  const ZuReal32 den = d00 * d11 - d01 * d01;
  // A triangle with no area counts as containing the point, which also avoids dividing by zero.
  if (den == 0.f) return true;
  const ZuReal32 u = (d11 * d02 - d01 * d12) / den, w = (d00 * d12 - d01 * d02) / den;
  // u and w are the weights of c and b. Points on an edge count as inside, and either winding
  // works.
  return u >= 0.f && w >= 0.f && u + w <= 1.f;
}

bool ZuVBAPMap::TriangleExistsInList(ZuUInt32 a, ZuUInt32 b, ZuUInt32 c, const TripletList& in_list) {
  // Compares the stored order too: the same three vertices in another order are a different
  // triangle here.
  for (ZuUInt32 i = 0; i < in_list.Length(); ++i)
    if (in_list[i].A == a && in_list[i].B == b && in_list[i].C == c) return true;
  return false;
}

// Tests the circumcircle, not the triangle itself. True means the caller must reject the triple,
// because it is collinear or another vertex lies inside its circle.
bool ZuVBAPMap::FindPointInTriangle(const Zu2DPoint* V, ZuUInt32 i, ZuUInt32 j, ZuUInt32 k) const {
  const ZuReal32 o = (V[k].y - V[i].y) * (V[j].x - V[i].x) + (V[i].x - V[k].x) * (V[j].y - V[i].y);
  if (o == 0.f) return true;
  // Swaps to counter-clockwise order, which the sign of the in-circle determinant depends on.
  if (o < 0.f) {
    const ZuUInt32 t = j;
    j = k;
    k = t;
  }
  for (ZuUInt32 l = 0; l < m_VerticesCount; ++l) {
    if (l == i || l == j || l == k) continue;
    if (IsPointInCircle(V[l], V[i], V[j], V[k])) return true;
  }
  return false;
}

ZURESULT ZuVBAPMap::RunTriangulation(const Zu2DPoint* V) {
  const ZuUInt32 n = m_VerticesCount, uVirtual = n - 1;
  for (ZuUInt32 i = 0; i < n; ++i) {
    for (ZuUInt32 j = i + 1; j < n; ++j) {
      for (ZuUInt32 k = j + 1; k < n; ++k) {
        if (FindPointInTriangle(V, i, j, k)) continue;  // collinear, or not Delaunay in this view
        const ZuReal32 o = (V[k].y - V[i].y) * (V[j].x - V[i].x) + (V[i].x - V[k].x) * (V[j].y - V[i].y);
        // Turns the triple counter-clockwise in this view. Vertex a is always a real speaker,
        // since the virtual one has the highest index and can only be k.
        const ZuUInt32 a = i, b = o >= 0.f ? j : k, c = o >= 0.f ? k : j;
        const bool bBelow = i == uVirtual || j == uVirtual || k == uVirtual;
        TripletList& list = bBelow ? m_VBAPSlicesHullBelow : m_VBAPSlicesHull;
        if (TriangleExistsInList(a, b, c, list)) continue;
        ZuVBAPTriplet t;
        // A triangle whose determinant is too small keeps this zero inverse. It is still listed,
        // but its gains are all zero and the sum checks in the gain functions drop it.
        memset(&t, 0, sizeof(t));
        t.A = a;
        t.B = b;
        t.C = c;
        if (!bBelow) {
          const Zu3DVector& p = m_Vertice3D[a];
          const Zu3DVector& q = m_Vertice3D[b];
          const Zu3DVector& r = m_Vertice3D[c];
          // Rows p, q, r: the inverse is the adjugate over the determinant.
          const ZuReal32 det = p.X * (q.Y * r.Z - q.Z * r.Y) - p.Y * (q.X * r.Z - q.Z * r.X) + p.Z * (q.X * r.Y - q.Y * r.X);
          if (fabsf(det) >= 1e-38f) {
            ZuReal32(&m)[3][3] = t.InvMat.m;
            m[0][0] = (q.Y * r.Z - q.Z * r.Y) / det;
            m[0][1] = (p.Z * r.Y - p.Y * r.Z) / det;
            m[0][2] = (p.Y * q.Z - p.Z * q.Y) / det;
            m[1][0] = (q.Z * r.X - q.X * r.Z) / det;
            m[1][1] = (p.X * r.Z - p.Z * r.X) / det;
            m[1][2] = (p.Z * q.X - p.X * q.Z) / det;
            m[2][0] = (q.X * r.Y - q.Y * r.X) / det;
            m[2][1] = (p.Y * r.X - p.X * r.Y) / det;
            m[2][2] = (p.X * q.Y - p.Y * q.X) / det;
            t.Centroid = Zu3DVector{(p.X + q.X + r.X) / 3.f, (p.Y + q.Y + r.Y) / 3.f, (p.Z + q.Z + r.Z) / 3.f};
            // The cap around the centroid that just reaches the farthest vertex, used as a cheap
            // rejection before the inverse. For speakers at (1, 0, 0), (0, 1, 0) and (0, 0, 1) it
            // is 1/3; the direction (-0.8, 0, 0.6) scores about -0.07 and is skipped.
            t.MinDot = fminf(Dot(t.Centroid, p), fminf(Dot(t.Centroid, q), Dot(t.Centroid, r)));
          }
        } else {
          // The two real vertices, in the triangle's order with the virtual one skipped.
          const ZuUInt32 idx[3] = {a, b, c};
          ZuUInt32 real[2], nReal = 0;
          for (ZuUInt32 m = 0; m < 3; ++m)
            if (idx[m] != uVirtual) real[nReal++] = idx[m];
          t.A = real[0];
          t.B = real[1];
          // ComputeVBAP2D doesn't read C, so the virtual vertex never gets a gain.
          t.C = 0;
          const ZuReal32 ax = m_Vertice3D[t.A].X, ay = m_Vertice3D[t.A].Y;
          const ZuReal32 bx = m_Vertice3D[t.B].X, by = m_Vertice3D[t.B].Y;
          // Zero when the two speakers are in line with the listener seen from above, such as
          // straight left and straight right.
          const ZuReal32 det = ax * by - bx * ay;
          if (fabsf(det) >= 1e-38f) {
            // Inverse of the matrix whose columns are the two horizontal positions. With A at (1,
            // 0) and B at (0, 1) the gains are simply x and y.
            t.InvMat.m[0][0] = by / det;
            t.InvMat.m[0][1] = -bx / det;
            t.InvMat.m[1][0] = -ay / det;
            t.InvMat.m[1][1] = ax / det;
          }
        }
        if (!list.AddLast(t)) return ZU_InsufficientMemory;
      }
    }
  }
  return ZU_Success;
}

void ZuVBAPMap::ComputeVBAP3D(const ZuVBAPTriplet& t, const Zu3DVector& s, ZuUInt32 n, ZuReal32* out_pGains) {
  const ZuReal32(&m)[3][3] = t.InvMat.m;
  // Solves s = g0 * A + g1 * B + g2 * C for the three speaker vectors; a negative gain means s
  // lies outside the triangle.
  const ZuReal32 g0 = s.X * m[0][0] + s.Y * m[1][0] + s.Z * m[2][0];
  const ZuReal32 g1 = s.X * m[0][1] + s.Y * m[1][1] + s.Z * m[2][1];
  const ZuReal32 g2 = s.X * m[0][2] + s.Y * m[1][2] + s.Z * m[2][2];
  // The small tolerance keeps a direction on a shared edge from slipping between two triangles by
  // rounding. The negated form rejects NaN as well.
  if (!(g0 >= -1e-5f && g1 >= -1e-5f && g2 >= -1e-5f)) return;
  const ZuReal32 sum = g0 * g0 + g1 * g1 + g2 * g2;
  if (!(sum >= 1e-38f)) return;
  const ZuReal32 inv = 1.f / sum;
  // Each triangle adds squared gains that total 1: gains 0.6, 0.8, 0 add 0.36, 0.64, 0. They
  // accumulate because a direction on an edge can match several triangles.
  if (t.A < n) out_pGains[t.A] += g0 * g0 * inv;
  if (t.B < n) out_pGains[t.B] += g1 * g1 * inv;
  if (t.C < n) out_pGains[t.C] += g2 * g2 * inv;
}

void ZuVBAPMap::ComputeVBAP2D(const ZuVBAPTriplet& t, ZuReal32 x, ZuReal32 y, ZuUInt32 n, ZuReal32* out_pGains) {
  const ZuReal32 g0 = t.InvMat.m[0][0] * x + t.InvMat.m[0][1] * y;
  // x and y needn't be of unit length, since dividing by the sum of squares cancels their scale.
  const ZuReal32 g1 = t.InvMat.m[1][0] * x + t.InvMat.m[1][1] * y;
  if (!(g0 >= -1e-5f && g1 >= -1e-5f)) return;
  const ZuReal32 sum = g0 * g0 + g1 * g1;
  if (!(sum >= 1.1920929e-7f)) return;
  const ZuReal32 inv = 1.f / sum;
  if (t.A < n) out_pGains[t.A] += g0 * g0 * inv;
  if (t.B < n) out_pGains[t.B] += g1 * g1 * inv;
}

void ZuVBAPMap::ComputeVBAPSquared(ZuReal32 x, ZuReal32 y, ZuReal32 z, ZuUInt32 n, ZuReal32* out_pGains) const {
  for (ZuUInt32 i = 0; i < n; ++i) out_pGains[i] = 0.f;
  // Directions above the horizon use the 3D hull; those at or below it use only their horizontal
  // part and the pairs next to the virtual vertex.
  if (z > 0.f) {
    const ZuReal32 len = sqrtf(x * x + y * y + z * z);
    const Zu3DVector s = len > 0.f ? Zu3DVector{x / len, y / len, z / len} : Zu3DVector{0.f, 0.f, 0.f};
    for (ZuUInt32 i = 0; i < m_VBAPSlicesHull.Length(); ++i) {
      const ZuVBAPTriplet& t = m_VBAPSlicesHull[i];
      if (Dot(t.Centroid, s) >= t.MinDot) ComputeVBAP3D(t, s, n, out_pGains);
    }
    return;
  }
  // Close to straight down there is no usable azimuth, so the sound is panned as if from the
  // front. Both components must be tiny for this.
  if (!(fabsf(x) >= 0.000345267f) && !(fabsf(y) >= 0.000345267f)) {
    x = 1.f;
    y = 0.f;
  }
  for (ZuUInt32 i = 0; i < m_VBAPSlicesHullBelow.Length(); ++i)
    ComputeVBAP2D(m_VBAPSlicesHullBelow[i], x, y, n, out_pGains);
}

void ZuVBAPMap::ComputeVBAPSquared(ZuReal32 in_fAzimuth, ZuReal32 in_fElevation, ZuUInt32 n, ZuReal32* out_pGains) const {
  // Cosines are taken as sines a quarter turn ahead. The wrap corrects one turn only, so with that
  // quarter added an angle must still lie within [-3 pi, 3 pi].
  const ZuReal32 ce = WrappedSin(in_fElevation + kHalfPi), se = WrappedSin(in_fElevation);
  const ZuReal32 ca = WrappedSin(in_fAzimuth + kHalfPi), sa = WrappedSin(in_fAzimuth);
  ComputeVBAPSquared(ce * ca, ce * sa, se, n, out_pGains);
}

void ZuVBAPMap::NormalizePreSquaredGain(ZuUInt32 n, ZuReal32* io_pGains) {
  ZuReal32 sum = 0.f;
  for (ZuUInt32 i = 0; i < n; ++i) sum += io_pGains[i];
  // With no gain at all the zeros stay as they are, instead of being divided by zero.
  if (!(sum > 0.f)) return;
  // The squares of the results sum to 1. A direction right at a speaker shared by two triangles
  // collects 2 there, and sqrt(2 / 2) brings it back to 1.
  for (ZuUInt32 i = 0; i < n; ++i) io_pGains[i] = sqrtf(io_pGains[i] / sum);
}

void ZuVBAPMap::ComputeVBAP(ZuReal32 in_fAzimuth, ZuReal32 in_fElevation, ZuUInt32 n, ZuReal32* out_pGains) const {
  ComputeVBAPSquared(in_fAzimuth, in_fElevation, n, out_pGains);
  // Speakers at or above n were already dropped, so the remaining channels are scaled up to full
  // power between them.
  NormalizePreSquaredGain(n, out_pGains);
}
