/*
 * Turns the reverb's parameter values, sent as a packed block or one at a time by ID, into the
 * form kept for the effect, with decibel levels already converted to linear gains. Both routes
 * share the small conversion functions at the top, so a limit changed there holds for both.
 * SetParamsBlock fills a copy and publishes it in one assignment, while SetParam writes straight
 * into the live structure. Change flags tell the moving groups apart: SetParam raises the flag of
 * the one group it touched, and defaults, a new block and a copied object raise both.
 */
#include "SoundEngine/Plugins/Effects/ZuRiriDeve/ZuRiriDeveFXParams.h"

#include "SoundEngine/Plugins/Common/ZuPluginBlockReader.h"
#include "SoundEngine/Plugins/Common/ZuPluginFactory.h"
#include "SoundEngine/Plugins/Common/ZuPluginParamValue.h"

namespace {

// The largest finite float, so an infinite tuning is brought down to a finite one.
const ZuReal32 kFloatMax = 3.4028235e38f;

// The stored level is a linear gain: -20 dB becomes 0.1, and anything above 0 dB becomes 1.
ZuReal32 Level(ZuReal32 in_fDb) { return ZU::ZuPluginDbToLin(ZU::ZuPluginClamp(in_fDb, -96.3f, 0.0f)); }
// The late reverb sits a further 3 dB down.
ZuReal32 ReverbLevel(ZuReal32 in_fDb) { return exp2f(ZU::ZuPluginClamp(in_fDb, -96.3f, 0.0f) * 0.1660964f - 0.49828923f); }
// Input weights are not limited, but a NaN would reach the mixdown's power.
ZuReal32 InputLevel(ZuReal32 in_fDb) { return in_fDb == in_fDb ? ZU::ZuPluginDbToLin(in_fDb) : 1.0f; }
// Milliseconds, held to the range the header gives for delay times.
ZuReal32 Time(ZuReal32 in_fMs) { return ZU::ZuPluginClamp(in_fMs, 0.0f, ZU_RIRIDEVE_MAX_DELAY_MS); }
ZuReal32 Percent(ZuReal32 in_f) { return ZU::ZuPluginClamp(in_f, 0.0f, 100.0f); }
ZuReal32 Tuning(ZuReal32 in_f) { return ZU::ZuPluginClamp(in_f, 0.0f, kFloatMax); }
// Zero or negative decay times make the decay filters NaN or gain above 1.
ZuReal32 DecayTime(ZuReal32 in_f) { return ZU::ZuPluginClamp(in_f, 0.001f, 100.0f); }
// NaN is the one value that differs from itself; it is caught before the clamp and becomes 1.
ZuReal32 HFRatio(ZuReal32 in_f) { return in_f == in_f ? ZU::ZuPluginClamp(in_f, 0.01f, 100.0f) : 1.0f; }
ZuReal32 FilterGain(ZuReal32 in_f) { return ZU::ZuPluginClamp(in_f, -32.0f, 32.0f); }
// Values a bank or a float may carry beyond the table, saturated into it.
ZuUInt32 Saturate(ZuUInt32 in_u, ZuUInt32 in_uTop) { return in_u > in_uTop ? in_uTop : in_u; }
// Saturating before the cast keeps the enum on a declared value: 7 becomes 3, early reflections
// and reverb.
FilterInsertType Pos(ZuUInt32 in_u) { return (FilterInsertType)Saturate(in_u, FILTERINSERTTYPE_ERANDREVERB); }
FilterCurveType Curve(ZuUInt32 in_u) { return (FilterCurveType)Saturate(in_u, FILTERCURVETYPE_HIGHSHELF); }

// The levels are stored through the same conversions as incoming ones, so -20 dB gives 0.1 for the
// early reflections but about 0.071 for the late reverb with its extra 3 dB cut.
void SetDefaults(ZuRiriDeveFXParams& out_p) {
  RTPCParams& r = out_p.sRTPCParams;
  r.fDecayTime = 1.2f;
  r.fHFDamping = 2.25f;
  r.fDiffusion = 100.0f;
  r.fStereoWidth = 180.0f;
  r.fFilter1Gain = 0.0f;
  r.fFilter1Freq = 100.0f;
  r.fFilter1Q = 1.0f;
  r.fFilter2Gain = 0.0f;
  r.fFilter2Freq = 1000.0f;
  r.fFilter2Q = 1.0f;
  r.fFilter3Gain = 0.0f;
  r.fFilter3Freq = 10000.0f;
  r.fFilter3Q = 1.0f;
  r.fFrontLevel = r.fRearLevel = r.fCenterLevel = r.fDryLevel = 1.0f;
  r.fLFELevel = Level(-96.0f);
  r.fERLevel = Level(-20.0f);
  r.fReverbLevel = ReverbLevel(-20.0f);
  InvariantParams& v = out_p.sInvariantParams;
  v.uERPattern = 23;
  v.fReverbDelay = 25.0f;
  v.fRoomSize = 0.0f;
  v.fERFrontBackDelay = 40.0f;
  v.fDensity = 80.0f;
  v.fRoomShape = 100.0f;
  v.uNumReverbUnits = 8;
  v.fInputCenterLevel = 1.0f;
  v.fInputLFELevel = Level(-96.0f);
  v.eFilter1Pos = v.eFilter2Pos = v.eFilter3Pos = FILTERINSERTTYPE_ERANDREVERB;
  v.eFilter1Curve = FILTERCURVETYPE_LOWSHELF;
  v.eFilter2Curve = FILTERCURVETYPE_PEAKING;
  v.eFilter3Curve = FILTERCURVETYPE_HIGHSHELF;
  v.bEnableToneControls = false;
  v.bEnableEarlyReflections = true;
  AlgorithmTunings& t = out_p.sAlgoTunings;
  t.fDensityDelayMin = 8.0f;
  t.fDensityDelayMax = 50.0f;
  t.fDensityDelayRdmPerc = 2.0f;
  t.fRoomShapeMin = 0.1f;
  t.fRoomShapeMax = 0.8f;
  t.fDiffusionDelayScalePerc = 66.0f;
  t.fDiffusionDelayMax = 15.0f;
  t.fDiffusionDelayRdmPerc = 5.0f;
  t.fDCFilterCutFreq = 40.0f;
  t.fReverbUnitInputDelay = 0.5f;
  t.fReverbUnitInputDelayRmdPerc = 50.0f;
  // Defaults count as a change to both groups. The tunings have no flag of their own.
  out_p.sRTPCParams.bDirty = true;
  out_p.sInvariantParams.bDirty = true;
}

// The RTPC group's float fields in block and ID order (filters as gain, frequency, Q).
ZuReal32* FilterField(RTPCParams& io_r, int in_iFilter, int in_iField) {
  // Rows are filters and columns are gain, frequency and Q. SetParam's index arithmetic relies on
  // this column order.
  ZuReal32* const fields[3][3] = {{&io_r.fFilter1Gain, &io_r.fFilter1Freq, &io_r.fFilter1Q},
                                  {&io_r.fFilter2Gain, &io_r.fFilter2Freq, &io_r.fFilter2Q},
                                  {&io_r.fFilter3Gain, &io_r.fFilter3Freq, &io_r.fFilter3Q}};
  return fields[in_iFilter][in_iField];
}

// Steps through the tunings as an array, so the structure must stay eleven consecutive floats in
// ID order and the index within 0 to 10. Index 3, for instance, is fRoomShapeMin, ID 103.
ZuReal32* TuningField(AlgorithmTunings& io_t, int in_i) { return &io_t.fDensityDelayMin + in_i; }

// The value is unsigned and saturated by Pos or Curve, so both routes can pass what they read
// unchecked. The filter index must be 0 to 2.
void SetFilterEnum(InvariantParams& io_v, int in_iFilter, bool in_bCurve, ZuUInt32 in_u) {
  FilterInsertType* const pos[3] = {&io_v.eFilter1Pos, &io_v.eFilter2Pos, &io_v.eFilter3Pos};
  FilterCurveType* const curve[3] = {&io_v.eFilter1Curve, &io_v.eFilter2Curve, &io_v.eFilter3Curve};
  if (in_bCurve)
    *curve[in_iFilter] = Curve(in_u);
  else
    *pos[in_iFilter] = Pos(in_u);
}

}  // namespace

CZuRiriDeveFXParams::CZuRiriDeveFXParams() : IZuPluginParam(), ZuRiriDeveFXParams() { SetDefaults(*this); }

CZuRiriDeveFXParams::CZuRiriDeveFXParams(const CZuRiriDeveFXParams& in_rCopy)
    : IZuPluginParam(), ZuRiriDeveFXParams(in_rCopy) {
  // The flags come over with the copied values and may be clear, so they are raised again to make
  // the copy count as wholly new.
  SetDirty(true);
}

// Goes through the copy constructor, so the clone starts with both flags raised whatever their
// state here.
IZuPluginParam* CZuRiriDeveFXParams::Clone(IZuPluginMemAlloc* in_pAllocator) {
  return ZU_PLUGIN_NEW(in_pAllocator, CZuRiriDeveFXParams, *this);
}

ZURESULT CZuRiriDeveFXParams::Init(IZuPluginMemAlloc*, const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) {
  // An empty block means defaults, and the block pointer is not looked at.
  if (in_uBlockSize == 0) {
    SetDefaults(*this);
    return ZU_Success;
  }
  return SetParamsBlock(in_pParamsBlock, in_uBlockSize);
}

ZURESULT CZuRiriDeveFXParams::Term(IZuPluginMemAlloc* in_pAllocator) {
  // The object deletes itself here, so no member may be touched afterwards.
  ZU::ZuPluginDelete(in_pAllocator, this);
  return ZU_Success;
}

// A short block changes nothing. Every value is brought within the range the effect can build
// from: the live limits, and the safe ranges of counts, times and sizes.
ZURESULT CZuRiriDeveFXParams::SetParamsBlock(const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) {
  ZU::ZuPluginBlockReader rd(in_pParamsBlock, in_uBlockSize);
  // One check covers all the reads below: 46 four-byte values and two one-byte bools make 186
  // bytes. Adding or removing a field means changing the block size constant too.
  if (!rd.Has(ZU_RIRIDEVE_PARAMS_BLOCK_SIZE)) return ZU_InvalidParameter;
  // Work goes on in a copy that starts from the current values, and this object changes only at
  // the assignment near the end.
  ZuRiriDeveFXParams p = *this;
  RTPCParams& r = p.sRTPCParams;
  InvariantParams& v = p.sInvariantParams;
  AlgorithmTunings& t = p.sAlgoTunings;
  ZuReal32 f = 0.0f;
  ZuUInt32 u = 0;
  // The comma makes the read finish before the conversion uses f. The order of the reads is the
  // block's layout and must not change.
  rd.ReadF32(f), r.fDecayTime = DecayTime(f);
  rd.ReadF32(f), r.fHFDamping = HFRatio(f);
  rd.ReadF32(f), r.fDiffusion = Percent(f);
  rd.ReadF32(f), r.fStereoWidth = ZU::ZuPluginClamp(f, 0.0f, 180.0f);
  for (int n = 0; n < 3; ++n) {
    rd.ReadF32(f), *FilterField(r, n, 0) = FilterGain(f);
    rd.ReadF32(*FilterField(r, n, 1));
    rd.ReadF32(*FilterField(r, n, 2));
  }
  // This is the block's order of levels. The late reverb follows separately because its conversion
  // differs.
  ZuReal32* const levels[6] = {&r.fFrontLevel, &r.fRearLevel, &r.fCenterLevel,
                               &r.fLFELevel,   &r.fDryLevel,  &r.fERLevel};
  for (ZuReal32* pLevel : levels) rd.ReadF32(f), *pLevel = Level(f);
  rd.ReadF32(f), r.fReverbLevel = ReverbLevel(f);
  rd.ReadBool(v.bEnableEarlyReflections);
  rd.ReadU32(u), v.uERPattern = Saturate(u, ZU_RIRIDEVE_LAST_PATTERN);
  rd.ReadF32(f), v.fReverbDelay = Time(f);
  rd.ReadF32(f), v.fRoomSize = ZU::ZuPluginClamp(f, -1000.0f, 1000.0f);
  rd.ReadF32(f), v.fERFrontBackDelay = Time(f);
  rd.ReadF32(f), v.fDensity = Percent(f);
  rd.ReadF32(f), v.fRoomShape = Percent(f);
  rd.ReadU32(u), v.uNumReverbUnits = Saturate(u, ZU_RIRIDEVE_MAX_UNITS);
  rd.ReadBool(v.bEnableToneControls);
  // Each filter's position comes before its curve, matching the order of their IDs.
  for (int n = 0; n < 3; ++n) {
    rd.ReadU32(u), SetFilterEnum(v, n, false, u);
    rd.ReadU32(u), SetFilterEnum(v, n, true, u);
  }
  rd.ReadF32(f), v.fInputCenterLevel = InputLevel(f);
  rd.ReadF32(f), v.fInputLFELevel = InputLevel(f);
  for (int n = 0; n < 11; ++n) rd.ReadF32(f), *TuningField(t, n) = Tuning(f);
  // Assigns only the plain parameter part of the object, then both flags are raised, since the
  // block may have changed either group.
  static_cast<ZuRiriDeveFXParams&>(*this) = p;
  SetDirty(true);
  return ZU_Success;
}

ZURESULT CZuRiriDeveFXParams::SetParam(ZuPluginParamID in_paramID, const void* in_pValue, ZuUInt32 in_uParamSize) {
  if (!in_pValue) return ZU_InvalidParameter;
  RTPCParams& r = sRTPCParams;
  InvariantParams& v = sInvariantParams;
  const int id = in_paramID;
  // Each filter takes five IDs from 21, of which the first two, position and curve, are integers.
  // ID 27 gives (27 - 21) % 5 = 1, a curve, while ID 28 gives 2, a gain and so a float.
  const bool bInteger = id == ZURIRIDEVEPARAMID_ERPATTERN || id == ZURIRIDEVEPARAMID_NUMREVERBUNITS ||
                        (id >= ZURIRIDEVEPARAMID_FILTER1POS && id <= ZURIRIDEVEPARAMID_FILTER3Q && (id - 21) % 5 < 2);
  const bool bByte = id == ZURIRIDEVEPARAMID_ENABLEEARLYREFLECTIONS || id == ZURIRIDEVEPARAMID_ENABLETONECONTROLS;
  const bool bKnown = (id >= 0 && id <= 4) || (id >= 10 && id <= 16) || (id >= 20 && id <= 35) || id == 40 ||
                      id == 41 || (id >= 50 && id <= 53) || (id >= 60 && id <= 62) || (id >= 100 && id <= 110);
  // An ID outside the known ranges is accepted and ignored, before its value or size is looked at.
  if (!bKnown) return ZU_Success;
  ZuReal32 f = 0.0f;
  ZuUInt32 u = 0;
  bool b = false;
  ZURESULT res;
  if (bInteger)
    res = ZU::ZuPluginParamValue::ReadU32(in_pValue, in_uParamSize, u);
  else if (bByte)
    res = ZU::ZuPluginParamValue::ReadBool(in_pValue, in_uParamSize, b);
  else
    res = ZU::ZuPluginParamValue::ReadFloat(in_pValue, in_uParamSize, f);
  // A value that cannot be read leaves the parameters and flags as they were.
  if (res != ZU_Success) return res;
  bool bInvariant = false;
  if (id >= 100) {
    // Read when the part that uses it is next built: no flag.
    *TuningField(sAlgoTunings, id - 100) = Tuning(f);
    return ZU_Success;
  }
  if (id >= 21 && id <= 35) {
    // ID 33 gives n = 12 / 5 = 2 and k = 12 % 5 = 2, the third filter's gain. Taking 2 from k then
    // gives the column in FilterField.
    const int n = (id - 21) / 5, k = (id - 21) % 5;
    if (k < 2) {
      SetFilterEnum(v, n, k == 1, u);
      bInvariant = true;
    } else {
      *FilterField(r, n, k - 2) = k == 2 ? FilterGain(f) : f;
    }
  } else {
    // Assumed for the cases listed first; the default branch takes it back before handling the
    // RTPC group.
    bInvariant = true;
    switch (id) {
      case ZURIRIDEVEPARAMID_ERPATTERN: v.uERPattern = Saturate(u, ZU_RIRIDEVE_LAST_PATTERN); break;
      case ZURIRIDEVEPARAMID_REVERBDELAY: v.fReverbDelay = Time(f); break;
      case ZURIRIDEVEPARAMID_ROOMSIZE: v.fRoomSize = ZU::ZuPluginClamp(f, -1000.0f, 1000.0f); break;
      case ZURIRIDEVEPARAMID_ERFRONTBACKDELAY: v.fERFrontBackDelay = Time(f); break;
      case ZURIRIDEVEPARAMID_ENABLEEARLYREFLECTIONS: v.bEnableEarlyReflections = b; break;
      case ZURIRIDEVEPARAMID_DENSITY: v.fDensity = Percent(f); break;
      case ZURIRIDEVEPARAMID_ROOMSHAPE: v.fRoomShape = Percent(f); break;
      case ZURIRIDEVEPARAMID_NUMREVERBUNITS: v.uNumReverbUnits = Saturate(u, ZU_RIRIDEVE_MAX_UNITS); break;
      case ZURIRIDEVEPARAMID_ENABLETONECONTROLS: v.bEnableToneControls = b; break;
      case ZURIRIDEVEPARAMID_INPUTCENTERLEVEL: v.fInputCenterLevel = InputLevel(f); break;
      case ZURIRIDEVEPARAMID_INPUTLFELEVEL: v.fInputLFELevel = InputLevel(f); break;
      default:
        bInvariant = false;
        switch (id) {
          case ZURIRIDEVEPARAMID_DECAYTIME: r.fDecayTime = DecayTime(f); break;
          case ZURIRIDEVEPARAMID_HFDAMPING: r.fHFDamping = HFRatio(f); break;
          case ZURIRIDEVEPARAMID_DIFFUSION: r.fDiffusion = Percent(f); break;
          case ZURIRIDEVEPARAMID_STEREOWIDTH: r.fStereoWidth = ZU::ZuPluginClamp(f, 0.0f, 180.0f); break;
          case ZURIRIDEVEPARAMID_FRONTLEVEL: r.fFrontLevel = Level(f); break;
          case ZURIRIDEVEPARAMID_REARLEVEL: r.fRearLevel = Level(f); break;
          case ZURIRIDEVEPARAMID_CENTERLEVEL: r.fCenterLevel = Level(f); break;
          case ZURIRIDEVEPARAMID_LFELEVEL: r.fLFELevel = Level(f); break;
          case ZURIRIDEVEPARAMID_DRYLEVEL: r.fDryLevel = Level(f); break;
          case ZURIRIDEVEPARAMID_ERLEVEL: r.fERLevel = Level(f); break;
          case ZURIRIDEVEPARAMID_REVERBLEVEL: r.fReverbLevel = ReverbLevel(f); break;
          default: return ZU_Success;
        }
    }
  }
  // Raises one flag only, so moving a level does not mark the invariant group as changed. The flag
  // goes up even when the new value equals the old.
  if (bInvariant)
    v.bDirty = true;
  else
    r.bDirty = true;
  return ZU_Success;
}
