// Speaker panning entry, the per-device speaker info with its caches, the planar ring and the speaker
// angles.
#include "SoundEngine/ZuAudiolib/Common/ZuSpeakerPan.h"

#include <math.h>
#include <string.h>

#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"

namespace {

// The two masks share no bit, and bit 0x8 is in neither, so a layout with that bit still gets a
// flat ring. Seven bits are set here, which is why seven is the largest ring.
const ZuUInt32 kPlanarMask = 0x637;
const ZuUInt32 k3DMask = 0xFF9C0;
const ZuReal32 kDegToRad = 0.017453294f;
const ZuReal32 kRadToDeg = 57.295776f;

// Entry k: output channel of the previous speaker of arc k; entry k + 1: of its current speaker.
const ZuUInt8 kVbap2dIndices[7][8] = {
    {0, 0, 0, 0, 0, 0, 0, 0}, {0, 1, 1, 0, 0, 0, 0, 0}, {0, 2, 1, 1, 0, 0, 0, 0}, {2, 0, 1, 3, 2, 0, 0, 0},
    {3, 0, 2, 1, 4, 3, 0, 0}, {2, 4, 0, 1, 5, 3, 2, 0}, {3, 5, 0, 2, 1, 6, 4, 3},
};
// The row is picked by the speaker count with the centre included, while the arcs come from the
// ring built without it. For a count of 5 the row is {3, 0, 1, 4, 3}: the four ring speakers use
// channels 0, 1, 3 and 4 because the centre still holds channel 2. Counts that have no such ring
// are all zeros.
const ZuUInt8 kVbap2dIndicesNoCenter[7][8] = {
    {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 1, 1, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0},
    {3, 0, 1, 4, 3, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}, {3, 5, 0, 1, 6, 4, 3, 0},
};

// Unit direction on the horizontal circle: z points to the front and x to the right, so angle 0 is
// (0, 1).
struct RingPoint {
  ZuReal32 x;
  ZuReal32 z;
};

RingPoint Right(ZuReal32 a) { return RingPoint{sinf(a), cosf(a)}; }
RingPoint Left(ZuReal32 a) { return RingPoint{-sinf(a), cosf(a)}; }

// NaN is neither below nor above anything: both tests below refuse it.
bool Below(ZuReal32 a, ZuReal32 b) { return a < b; }

}  // namespace

// The ring reads front, side and back: a shorter list takes the rest from the defaults.
void CZuSpeakerPan::SpeakerInfo::RingAngles(ZuReal32 out_fAngles[3]) const {
  ZuReal32 fHeight;
  GetDefaultSpeakerAngles(ZU::ChannelConfig::Anonymous(0), out_fAngles, fHeight);
  // The defaults are in degrees and the stored angles in radians, so the conversion has to come
  // before the overlay below. With a single stored angle of 30 degrees the ring gets 30, 90 and
  // 135 degrees.
  ConvertSpeakerAnglesToRad(out_fAngles, 3, out_fAngles);
  for (ZuUInt32 i = 0; i < m_uNumAngles && i < 3; ++i) out_fAngles[i] = m_pfSpeakerAngles[i];
}

// ---------------------------------------------------------------------------------------------------
// Speaker info

CZuSpeakerPan::SpeakerInfo::SpeakerInfo()
    : m_ePanningRule(ZuPanningRule_Speakers),
      m_fOneOverMinAngleBetweenSpeakers(0.f),
      m_pfSpeakerAngles(nullptr),
      m_fHeightAngle(0.f),
      m_uNumAngles(0) {
  // Relaxed order is enough, as no other thread can know the object during construction.
  for (std::atomic<void*>& p : m_planarPanCaches) p.store(nullptr, std::memory_order_relaxed);
}

// The release store makes the arc values written before it visible to a thread that loads the
// pointer with acquire order. Passing null withdraws the pointer. Layouts outside the planar set
// have no slot and are ignored.
void CZuSpeakerPan::SpeakerInfo::PublishPlanarPanCache(ZuChannelConfig in_config, void* in_pCache) {
  if (in_config.eConfigType == ZU_ChannelConfigType_Standard && !(in_config.uChannelMask & ~kPlanarSpeakers))
    m_planarPanCaches[PlanarIndex(in_config.uChannelMask)].store(in_pCache, std::memory_order_release);
}

// Neither this nor DestroyPanCaches takes a lock, so no other thread may still be using the
// speaker info.
void CZuSpeakerPan::SpeakerInfo::Term() {
  if (m_pfSpeakerAngles) {
    ZU::MemoryMgr::Free(ZuMemID_Object, m_pfSpeakerAngles);
    m_pfSpeakerAngles = nullptr;
  }
  m_uNumAngles = 0;
  DestroyPanCaches();
}

void CZuSpeakerPan::SpeakerInfo::DestroyPanCaches() {
  // The published pointers are cleared first, so that no later load returns a block freed by the
  // loops below.
  for (std::atomic<void*>& p : m_planarPanCaches) p.store(nullptr, std::memory_order_release);
  for (ZuUInt32 i = 0; i < m_mapConfig2PanCache.Length(); ++i)
    CZuSpeakerPan::DestroyPanCache(m_mapConfig2PanCache[i].key, m_mapConfig2PanCache[i].pCache);
  m_mapConfig2PanCache.Term();
  for (ZuUInt32 i = 0; i < m_mapConfig2DecodeMx.Length(); ++i)
    ZU::MemoryMgr::Free(ZuMemID_Object, m_mapConfig2DecodeMx[i].pMx);
  m_mapConfig2DecodeMx.Term();
  for (ZuUInt32 i = 0; i < m_spreadCache.Length(); ++i) ZU::MemoryMgr::Free(ZuMemID_Object, m_spreadCache[i].points.pData);
  m_spreadCache.Term();
}

// Builds the cache of one layout, or refills it if the layout already has an entry. It returns
// null until SetSpeakerAngles has succeeded once, because there are no angles to build from.
// GetPanCache and EnsurePanCacheExists call it with m_lockPanCache held, so that lock must allow
// nesting.
void* CZuSpeakerPan::SpeakerInfo::CreatePanCache(ZuChannelConfig in_config) {
  if (!m_pfSpeakerAngles) return nullptr;
  ZuAutoLock<CZuLock> lock(m_lockPanCache);
  ZuUInt32 idx = 0;
  for (; idx < m_mapConfig2PanCache.Length(); ++idx)
    if (ZU::ChannelConfig::IsEqual(m_mapConfig2PanCache[idx].key, in_config)) break;
  if (idx == m_mapConfig2PanCache.Length()) {
    PanCacheEntry* pEntry = m_mapConfig2PanCache.AddLast();
    if (!pEntry) return nullptr;
    pEntry->key = in_config;
    pEntry->pCache = nullptr;
  }
  void*& slot = m_mapConfig2PanCache[idx].pCache;
  ZuReal32 angles[3];
  RingAngles(angles);
  if (CZuSpeakerPan::CreatePanCache(in_config, angles, m_fHeightAngle, slot) != ZU_Success || !slot) {
    // The pointer is withdrawn before its block is freed, and the entry is then dropped so that
    // the map keeps none without a cache.
    PublishPlanarPanCache(in_config, nullptr);
    CZuSpeakerPan::DestroyPanCache(in_config, slot);
    m_mapConfig2PanCache.Erase(idx);
    return nullptr;
  }
  PublishPlanarPanCache(in_config, slot);
  return slot;
}

// Takes no lock itself: the caller holds m_lockPanCache during the call and while it reads the
// result, since new angles refill the blocks.
void* CZuSpeakerPan::SpeakerInfo::FindPanCache(ZuChannelConfig in_config) const {
  const ZuUInt32 uKey = ZU::ChannelConfig::Serialize(in_config);
  for (ZuUInt32 i = 0; i < m_mapConfig2PanCache.Length(); ++i)
    if (ZU::ChannelConfig::Serialize(m_mapConfig2PanCache[i].key) == uKey) return m_mapConfig2PanCache[i].pCache;
  return nullptr;
}

void* CZuSpeakerPan::SpeakerInfo::GetPanCache(ZuChannelConfig in_config) {
  ZuAutoLock<CZuLock> lock(m_lockPanCache);
  void* pCache = FindPanCache(in_config);
  return pCache ? pCache : CreatePanCache(in_config);
}

// Prepares the cache of the layout without its LFE and, if there is a centre, a second one without
// the centre as well. Left, right, centre and two surrounds thus get a five-point and a four-point
// ring. Non-standard layouts and those with fewer than two speakers left succeed with nothing
// built.
ZURESULT CZuSpeakerPan::SpeakerInfo::EnsurePanCacheExists(ZuChannelConfig in_config) {
  if (in_config.eConfigType != ZU_ChannelConfigType_Standard) return ZU_Success;
  ZuChannelConfig noLfe = ZU::ChannelConfig::RemoveLFE(in_config);
  if (noLfe.uNumChannels < 2) return ZU_Success;
  // The lookup appends to the shared key array: serialise it with every other lookup.
  ZuAutoLock<CZuLock> lock(m_lockPanCache);
  if (!FindPanCache(noLfe) && !CreatePanCache(noLfe)) return ZU_Fail;
  if (ZU::ChannelConfig::HasCenter(noLfe)) {
    const ZuChannelConfig noCentre = ZU::ChannelConfig::RemoveCenter(noLfe);
    if (!FindPanCache(noCentre) && !CreatePanCache(noCentre)) return ZU_Fail;
  }
  return ZU_Success;
}

// The result points into m_spreadCache and is built on first use. It must not be kept across a
// change of speaker angles, which frees the points and empties the array.
CZuSpeakerPan::ArraySimdVector* CZuSpeakerPan::SpeakerInfo::GetSpreadCache(ZuUInt32 in_uNumChansIn, bool in_b3D) {
  ZuAutoLock<CZuLock> lock(m_lockSpreadCache);
  ConfigIn2d3d key;
  key.uNumChansIn = in_uNumChansIn & 0x7FFFFFFF;
  key.b3D = in_b3D ? 1 : 0;
  for (ZuUInt32 i = 0; i < m_spreadCache.Length(); ++i)
    if (m_spreadCache[i].key.uNumChansIn == key.uNumChansIn && m_spreadCache[i].key.b3D == key.b3D)
      return &m_spreadCache[i].points;
  return CreateSpreadCache(key);
}

CZuSpeakerPan::ArraySimdVector* CZuSpeakerPan::SpeakerInfo::CreateSpreadCache(ConfigIn2d3d in_key) {
  ZuAutoLock<CZuLock> lock(m_lockSpreadCache);
  SpreadCacheEntry* pEntry = m_spreadCache.AddLast();
  if (!pEntry) return nullptr;
  pEntry->key = in_key;
  pEntry->points.pData = nullptr;
  pEntry->points.uNumVectors = 0;
  // The points depend on the smallest gap between speakers, so entries built for earlier angles
  // are stale once the angles change.
  if (!CZuSpeakerPan::BuildSpreadPoints(pEntry->points, in_key, m_fOneOverMinAngleBetweenSpeakers)) {
    ZU::MemoryMgr::Free(ZuMemID_Object, pEntry->points.pData);
    // The lock has been held since AddLast, so the last entry is still the one added above.
    m_spreadCache.Erase(m_spreadCache.Length() - 1);
    return nullptr;
  }
  return &pEntry->points;
}

// Pan caches are recomputed for the layouts already known, while decode matrices and spread points
// are dropped. The inner scope releases the pan lock before the spread lock is taken, so this
// function does not hold both at once.
void CZuSpeakerPan::SpeakerInfo::RebuildCachesAfterAngles() {
  {
    ZuAutoLock<CZuLock> lock(m_lockPanCache);
    ZuReal32 angles[3];
    RingAngles(angles);
    for (ZuUInt32 i = 0; i < m_mapConfig2PanCache.Length(); ++i) {
      PanCacheEntry& e = m_mapConfig2PanCache[i];
      // A planar layout's block is refilled in place, so the pointer published for it stays right
      // without a new store.
      if (m_pfSpeakerAngles) CZuSpeakerPan::CreatePanCache(e.key, angles, m_fHeightAngle, e.pCache);
    }
  }
  for (ZuUInt32 i = 0; i < m_mapConfig2DecodeMx.Length(); ++i)
    ZU::MemoryMgr::Free(ZuMemID_Object, m_mapConfig2DecodeMx[i].pMx);
  m_mapConfig2DecodeMx.RemoveAll();
  ZuAutoLock<CZuLock> lock(m_lockSpreadCache);
  for (ZuUInt32 i = 0; i < m_spreadCache.Length(); ++i) ZU::MemoryMgr::Free(ZuMemID_Object, m_spreadCache[i].points.pData);
  m_spreadCache.RemoveAll();
}

ZURESULT CZuSpeakerPan::SpeakerInfo::SetSpeakerAngles(const ZuReal32* in_pfSpeakerAngles, ZuUInt32 in_uNumAngles,
                                                      ZuReal32 in_fHeightAngle) {
  // Written as a negated range test so that NaN, which fails both comparisons, is refused too.
  if (!(in_fHeightAngle >= -90.f && in_fHeightAngle <= 90.f)) return ZU_InvalidParameter;
  if (!in_pfSpeakerAngles && in_uNumAngles != 0) return ZU_InvalidParameter;
  // A shorter list replaces only the start of the stored one: with 45, 90 and 135 stored, passing
  // just 30 gives 30, 90 and 135. A null list with a count of 0 keeps the stored angles and
  // changes only the height, and is refused when none are stored.
  const ZuUInt32 uNum = in_uNumAngles > m_uNumAngles ? in_uNumAngles : m_uNumAngles;
  if (uNum == 0) return ZU_InvalidParameter;
  ZuReal32* pNew = static_cast<ZuReal32*>(ZU::MemoryMgr::Malloc(ZuMemID_Object, uNum * sizeof(ZuReal32)));
  if (!pNew) return ZU_InsufficientMemory;
  for (ZuUInt32 i = 0; i < in_uNumAngles; ++i) pNew[i] = in_pfSpeakerAngles[i];
  // Stored angles are in radians but validation works in degrees, so the kept tail is converted
  // back first.
  if (uNum > in_uNumAngles) ConvertSpeakerAngles(m_pfSpeakerAngles + in_uNumAngles, uNum - in_uNumAngles, pNew + in_uNumAngles);
  ZuReal32 fMinAngle = 0.f;
  // The check runs on the new block, so on failure the stored angles and height remain as they
  // were.
  const ZURESULT res = ValidateSpeakerAngles(pNew, uNum, &fMinAngle);
  if (res != ZU_Success) {
    ZU::MemoryMgr::Free(ZuMemID_Object, pNew);
    RebuildCachesAfterAngles();
    return res;
  }
  ConvertSpeakerAnglesToRad(pNew, uNum, pNew);
  {
    // CreatePanCache and RebuildCachesAfterAngles run RingAngles under this lock, so the old block
    // cannot be freed while they read it.
    ZuAutoLock<CZuLock> lock(m_lockPanCache);
    if (m_pfSpeakerAngles) ZU::MemoryMgr::Free(ZuMemID_Object, m_pfSpeakerAngles);
    m_pfSpeakerAngles = pNew;
    m_uNumAngles = uNum;
    // Degrees per radian over a gap in degrees is the reciprocal of the gap in radians: 45 degrees
    // gives about 1.273, which is 1 / 0.785.
    m_fOneOverMinAngleBetweenSpeakers = 57.295773f / fMinAngle;
    m_fHeightAngle = in_fHeightAngle * kDegToRad;
  }
  RebuildCachesAfterAngles();
  return ZU_Success;
}

void CZuSpeakerPan::SpeakerInfo::GetSpeakerAngles(ZuReal32* io_pfSpeakerAngles, ZuUInt32& io_uNumAngles,
                                                  ZuReal32& out_fHeightAngle) const {
  // The count goes in as the room in the array and comes out as the number written, at most 3 and
  // at most what is stored. A null array only asks for the count to provide, 3.
  if (io_pfSpeakerAngles) {
    if (io_uNumAngles > 3) io_uNumAngles = 3;
    if (io_uNumAngles > m_uNumAngles) io_uNumAngles = m_uNumAngles;
    ConvertSpeakerAngles(m_pfSpeakerAngles, io_uNumAngles, io_pfSpeakerAngles);
  } else {
    io_uNumAngles = 3;
  }
  out_fHeightAngle = m_fHeightAngle * kRadToDeg;
}

// ---------------------------------------------------------------------------------------------------
// Speaker angles

void CZuSpeakerPan::GetDefaultSpeakerAngles(ZuChannelConfig, ZuReal32 out_fAngles[3], ZuReal32& out_fHeightAngle) {
  out_fAngles[0] = 45.f;
  out_fAngles[1] = 90.f;
  out_fAngles[2] = 135.f;
  out_fHeightAngle = 54.7f;
}

ZURESULT CZuSpeakerPan::ValidateSpeakerAngles(const ZuReal32* in_pfSpeakerAngles, ZuUInt32 in_uNumAngles,
                                              ZuReal32* out_minAngle) {
  if (in_uNumAngles == 0 || !in_pfSpeakerAngles) return ZU_InvalidParameter;
  const ZuReal32* a = in_pfSpeakerAngles;
  // The front pair stands at plus and minus this angle, so 90 or more would open the arc between
  // them to 180 degrees or beyond, which two speakers cannot cover with positive gains.
  if (!Below(a[0], 90.f)) return ZU_Fail;
  // The first gap is measured from the front centre to the front speaker, not between the two
  // front speakers.
  ZuReal32 fMin = a[0];
  for (ZuUInt32 i = 0; i < in_uNumAngles; ++i) {
    if (!Below(a[i], 180.f)) return ZU_Fail;
    if (i > 0) {
      const ZuReal32 step = a[i] - a[i - 1];
      if (!(step > 0.f) || !Below(step, 180.f)) return ZU_Fail;
      if (step < fMin) fMin = step;
    }
  }
  if (in_uNumAngles >= 2) {
    // The last pair is mirrored too, which leaves this gap behind the listener: 90 degrees for a
    // last angle of 135, but only 4 for 178, which the limit below refuses although 178 passes the
    // range test.
    const ZuReal32 back = 360.f - 2.f * a[in_uNumAngles - 1];
    if (back < fMin) fMin = back;
  }
  // For 45, 90 and 135 the smallest gap is 45. A gap that is too narrow gives ZU_InvalidParameter,
  // while a wrong range or order gives ZU_Fail.
  if (!(fMin >= 5.f)) return ZU_InvalidParameter;
  if (out_minAngle) *out_minAngle = fMin;
  return ZU_Success;
}

// Both outputs are in radians, unlike the degrees that ValidateSpeakerAngles reports, and neither
// is written when validation fails.
ZURESULT CZuSpeakerPan::SetSpeakerAngles(const ZuReal32* in_pfSpeakerAngles, ZuUInt32 in_uNumAngles,
                                         ZuReal32* out_fSpeakerAngles, ZuReal32& out_fMinAngleBetweenSpeakers) {
  ZuReal32 fMin = 0.f;
  const ZURESULT res = ValidateSpeakerAngles(in_pfSpeakerAngles, in_uNumAngles, &fMin);
  if (res != ZU_Success) return res;
  ConvertSpeakerAnglesToRad(in_pfSpeakerAngles, in_uNumAngles, out_fSpeakerAngles);
  out_fMinAngleBetweenSpeakers = fMin * kDegToRad;
  return ZU_Success;
}

// Works element by element, so input and output may be the same array, as in RingAngles.
void CZuSpeakerPan::ConvertSpeakerAnglesToRad(const ZuReal32* in_pfAngles, ZuUInt32 in_uNum, ZuReal32* out_pfAngles) {
  for (ZuUInt32 i = 0; i < in_uNum; ++i) out_pfAngles[i] = in_pfAngles[i] * kDegToRad;
}

void CZuSpeakerPan::ConvertSpeakerAngles(const ZuReal32* in_pfAngles, ZuUInt32 in_uNum, ZuReal32* out_pfAngles) {
  for (ZuUInt32 i = 0; i < in_uNum; ++i) out_pfAngles[i] = in_pfAngles[i] * kRadToDeg;
}

// ---------------------------------------------------------------------------------------------------
// Pan caches

const ZuUInt8* CZuSpeakerPan::Vbap2dIndexMap(ZuUInt32 n) { return (n >= 1 && n <= 7) ? kVbap2dIndices[n - 1] : nullptr; }
const ZuUInt8* CZuSpeakerPan::Vbap2dIndexMapNoCenter(ZuUInt32 n) {
  return (n >= 1 && n <= 7) ? kVbap2dIndicesNoCenter[n - 1] : nullptr;
}

bool CZuSpeakerPan::IsPlanarConfig(ZuChannelConfig in_config) {
  return in_config.eConfigType == ZU_ChannelConfigType_Standard && (in_config.uChannelMask & k3DMask) == 0;
}

ZURESULT CZuSpeakerPan::CreatePanCache(ZuChannelConfig in_config, const ZuReal32* in_fSpeakerAngles,
                                       ZuReal32 in_fHeightAngle, void*& io_pPanCache) {
  // DestroyPanCache repeats this test to pick the matching release, so a cache must be destroyed
  // with the layout it was created for.
  if (in_config.uChannelMask & k3DMask) return CreatePanCache3D(in_config, in_fSpeakerAngles, in_fHeightAngle, io_pPanCache);
  return CreatePanCache2D(in_config, in_fSpeakerAngles, io_pPanCache);
}

// Lays the speakers out clockwise as a closed ring and stores one inverted 2x2 matrix for each arc
// between neighbours. The speaker count alone picks the ring, so 4 means a front pair and one
// surround pair. A block passed in is overwritten without a size check and must have been made for
// the same count.
ZURESULT CZuSpeakerPan::CreatePanCache2D(ZuChannelConfig in_config, const ZuReal32* in_fSpeakerAngles, void*& io_pPanCache) {
  const ZuUInt32 n = ZU::ChannelConfig::CountSpeakers(in_config.uChannelMask & kPlanarMask);
  if (n < 2 || n > 7 || !in_fSpeakerAngles) return ZU_Fail;
  const ZuReal32 F = in_fSpeakerAngles[0], S = in_fSpeakerAngles[1], B = in_fSpeakerAngles[2];
  // Layouts with a single surround pair place it halfway between side and back: 90 and 135 degrees
  // give 112.5.
  const ZuReal32 M = S + (B - S) / 2.f;
  RingPoint ring[9];
  const RingPoint centre{0.f, 1.f};
  switch (n) {
    // Two speakers at 45 degrees would leave an arc of 270 degrees behind them. Extra points at
    // the back angle split it, and row {0, 1, 1, 0, 0} of kVbap2dIndices sends each of them to the
    // front channel of its own side.
    case 2: ring[0] = Right(F); ring[1] = Right(B); ring[2] = Left(B); ring[3] = Left(F); break;
    case 3: ring[0] = centre; ring[1] = Right(F); ring[2] = Right(B); ring[3] = Left(B); ring[4] = Left(F); break;
    case 4: ring[0] = Left(F); ring[1] = Right(F); ring[2] = Right(M); ring[3] = Left(M); break;
    case 5: ring[0] = Left(F); ring[1] = centre; ring[2] = Right(F); ring[3] = Right(M); ring[4] = Left(M); break;
    case 6:
      ring[0] = Left(S); ring[1] = Left(F); ring[2] = Right(F); ring[3] = Right(S); ring[4] = Right(B); ring[5] = Left(B);
      break;
    default:
      ring[0] = Left(S); ring[1] = Left(F); ring[2] = centre; ring[3] = Right(F); ring[4] = Right(S); ring[5] = Right(B);
      ring[6] = Left(B);
      break;
  }
  // This has to equal the number of points filled above: 4 for two speakers, 5 for three, and n
  // from four upwards. The point order has to match kVbap2dIndices as well.
  const ZuUInt32 uArcs = GetNum2dArcs(n);
  ZuReal32* pArcs = static_cast<ZuReal32*>(io_pPanCache);
  if (!pArcs) {
    pArcs = static_cast<ZuReal32*>(ZU::MemoryMgr::Malign(ZuMemID_Object, uArcs * 16, 16));
    if (!pArcs) return ZU_Fail;
  }
  for (ZuUInt32 k = 0; k < uArcs; ++k) {
    // Arc 0 closes the ring by starting at the last point.
    const RingPoint A = ring[k == 0 ? uArcs - 1 : k - 1];
    const RingPoint Bp = ring[k];
    // For unit vectors this is minus the sine of the arc's width, so -1 for a front arc from -45
    // to 45 degrees. It shrinks towards 0 as two speakers meet, and the coefficients grow with it.
    const ZuReal32 det = A.x * Bp.z - Bp.x * A.z;
    // The first two values, multiplied by a direction's x and z and summed, give the gain of the
    // previous speaker, and the last two that of the current one. For the front arc from -45 to 45
    // degrees they are -0.707, 0.707, 0.707 and 0.707, so straight ahead (0, 1) yields 0.707 for
    // both. A negative gain means the direction lies outside the arc.
    pArcs[4 * k + 0] = Bp.z / det;
    pArcs[4 * k + 1] = -Bp.x / det;
    pArcs[4 * k + 2] = -A.z / det;
    pArcs[4 * k + 3] = A.x / det;
  }
  io_pPanCache = pArcs;
  return ZU_Success;
}

void CZuSpeakerPan::DestroyPanCache(ZuChannelConfig in_config, void*& io_pPanCache) {
  if (!io_pPanCache) return;
  if (in_config.uChannelMask & k3DMask) {
    DestroyPanCache3D(io_pPanCache);
  } else {
    ZU::MemoryMgr::Free(ZuMemID_Object, io_pPanCache);
  }
  io_pPanCache = nullptr;
}

// Splits one unit of power between left and right by a curve through three points: in_fX of -1
// gives the right channel 0, 0 gives it 0.5 and 1 gives it 1. It adds to pChanIn, so the caller
// clears the array first.
void CZuSpeakerPan::AddHeadphonePower(ZuReal32 in_fX, ZuReal32* pChanIn) {
  const ZuReal32 u = (in_fX * (-0.20710677f) + 0.5f) * in_fX + 0.70710677f;
  const ZuReal32 p = u * u;
  // Rounding can lift p slightly above 1, and a negative left power would turn into NaN in the
  // caller's square root.
  pChanIn[0] += p > 1.f ? 0.f : 1.f - p;
  pChanIn[1] += p;
}

// Turns an angle in radians, 0 being the front and positive values the right, into one gain per
// output channel. Powers are summed first and become gains in the final loop. An LFE channel stays
// at 0, since only the layout without it is panned. For the layouts accepted here it fails until
// speaker angles have been set.
ZURESULT CZuSpeakerPan::ComputePlanarVBAPGains(SpeakerInfo* in_pSpeakerInfo, ZuReal32 in_fAngle,
                                               ZuChannelConfig in_outputConfig, ZuReal32, ZuReal32* out_vVolumes) {
  if (!in_pSpeakerInfo || in_outputConfig.eConfigType != ZU_ChannelConfigType_Standard || !IsConsistent(in_outputConfig))
    return ZU_Fail;
  const ZuChannelConfig noLfe = ZU::ChannelConfig::RemoveLFE(in_outputConfig);
  if (noLfe.uNumChannels < 2 || noLfe.uNumChannels > 7 || (noLfe.uChannelMask & ~kPlanarMask) != 0) return ZU_Fail;
  // One hold of the lock for the check and the look-up (the lock is recursive).
  ZuAutoLock<CZuLock> lock(in_pSpeakerInfo->m_lockPanCache);
  ZURESULT res = in_pSpeakerInfo->EnsurePanCacheExists(in_outputConfig);
  if (res != ZU_Success) return res;
  for (ZuUInt32 i = 0; i < in_outputConfig.uNumChannels; ++i) out_vVolumes[i] = 0.f;
  // NaN is the one value unequal to itself; such an angle is treated as straight ahead.
  if (!(in_fAngle == in_fAngle)) in_fAngle = 0.f;
  // Headphone panning applies only if exactly the stereo pair is left after dropping the LFE.
  // Other layouts use the ring even under the headphone rule.
  if (in_pSpeakerInfo->m_ePanningRule == ZuPanningRule_Headphones && noLfe.uChannelMask == ZU_SPEAKER_SETUP_STEREO) {
    AddHeadphonePower(sinf(in_fAngle), out_vVolumes);
  } else {
    const ZuReal32* pCache = static_cast<const ZuReal32*>(in_pSpeakerInfo->FindPanCache(noLfe));
    if (!pCache) pCache = static_cast<const ZuReal32*>(in_pSpeakerInfo->CreatePanCache(noLfe));
    if (!pCache) return ZU_Fail;
    const ZuVector dir{sinf(in_fAngle), 0.f, cosf(in_fAngle)};
    AddPowerVbap2d(pCache, GetNum2dArcs(noLfe.uNumChannels), dir, 1.f, Vbap2dIndexMap(noLfe.uNumChannels), out_vVolumes);
  }
  for (ZuUInt32 i = 0; i < in_outputConfig.uNumChannels; ++i) out_vVolumes[i] = sqrtf(out_vVolumes[i]);
  return ZU_Success;
}

// ---------------------------------------------------------------------------------------------------
// Entry

ZURESULT CZuSpeakerPan::ComputePositioning(const ZuPositioningData& in_posData, ZuChannelConfig in_inputConfig,
                                           ZuChannelConfig in_outputConfig, SpeakerInfo* in_pSpeakerInfo,
                                           ZuReal32* out_mxVolumes) {
  if (in_outputConfig.eConfigType == ZU_ChannelConfigType_Objects) return ZU_InvalidParameter;
  const ZuBehavioralPositioningData& b = in_posData.behavioral;
  if (b.spatMode == ZU_SpatializationMode_None) {
    GetSpeakerVolumes2DPan(b.panLR, b.panBF, b.panDU, b.center, b.panType, in_inputConfig, in_outputConfig, out_mxVolumes,
                           in_pSpeakerInfo);
    return ZU_Success;
  }
  if (!in_pSpeakerInfo) return ZU_Fail;
  // Only planar speakers of a standard input are spatialized. Height channels and the LFE are
  // masked out here, and the LFE is handled separately at the end.
  ZuChannelConfig supported = in_inputConfig;
  if (in_inputConfig.eConfigType == ZU_ChannelConfigType_Standard)
    supported = ZU::ChannelConfig::Standard(in_inputConfig.uChannelMask & kPlanarMask);
  const ZuUInt32 uRow = RowSize(in_outputConfig);
  // The matrix holds one row of uRow values per input channel. Clearing it before the consistency
  // check means that an inconsistent layout returns ZU_Success with a silent matrix rather than
  // leftover values.
  if (in_inputConfig.uNumChannels) memset(out_mxVolumes, 0, sizeof(ZuReal32) * in_inputConfig.uNumChannels * uRow);
  if (!IsConsistent(in_inputConfig) || !IsConsistent(in_outputConfig)) return ZU_Success;
  if (supported.uNumChannels >= 1) {
    ZuPositioningData data = in_posData;
    if (b.spatMode == ZU_SpatializationMode_PositionOnly) {
      // Position-only mode ignores the emitter's rotation, so a fixed orientation facing +z with
      // +y up replaces it in the local copy.
      data.threeD.xform.orientationFront = ZuVector{0.f, 0.f, 1.f};
      data.threeD.xform.orientationTop = ZuVector{0.f, 1.f, 0.f};
    }
    ComputeSpeakerMatrices_3DSpat(data, in_inputConfig, supported, in_outputConfig, uRow, in_pSpeakerInfo, out_mxVolumes);
  }
  // The LFE is the last channel of a layout and passes straight through at unity, whatever the
  // position. With six channels on both sides the element is 5 * uRow + 5. This runs even when no
  // planar input speaker was left to spatialize.
  if (ZU::ChannelConfig::HasLFE(in_inputConfig) && ZU::ChannelConfig::HasLFE(in_outputConfig))
    out_mxVolumes[(in_inputConfig.uNumChannels - 1) * uRow + in_outputConfig.uNumChannels - 1] = 1.f;
  return ZU_Success;
}
