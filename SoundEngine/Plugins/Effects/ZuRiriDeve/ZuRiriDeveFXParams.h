// The RiriDeve reverb's parameters: values that move freely (RTPC), values whose change rebuilds part
// of the effect (invariant), and the algorithm's tuning constants; one change flag per moving group.
#pragma once

#include "ZU/SoundEngine/Common/IZuPlugin.h"

enum FilterInsertType : ZuUInt32 {
  FILTERINSERTTYPE_OFF = 0,
  FILTERINSERTTYPE_ERONLY = 1,
  FILTERINSERTTYPE_REVERBONLY = 2,
  FILTERINSERTTYPE_ERANDREVERB = 3,
};

enum FilterCurveType : ZuUInt32 {
  FILTERCURVETYPE_LOWSHELF = 0,
  FILTERCURVETYPE_PEAKING = 1,
  FILTERCURVETYPE_HIGHSHELF = 2,
};

struct RTPCParams {
  ZuReal32 fDecayTime;  // s
  ZuReal32 fHFDamping;
  ZuReal32 fDiffusion;     // 0 to 100
  ZuReal32 fStereoWidth;   // degrees, 0 to 180
  ZuReal32 fFilter1Gain;   // dB
  ZuReal32 fFilter1Freq;   // Hz
  ZuReal32 fFilter1Q;
  ZuReal32 fFilter2Gain;
  ZuReal32 fFilter2Freq;
  ZuReal32 fFilter2Q;
  ZuReal32 fFilter3Gain;
  ZuReal32 fFilter3Freq;
  ZuReal32 fFilter3Q;
  ZuReal32 fFrontLevel;  // linear gains from here on
  ZuReal32 fRearLevel;
  ZuReal32 fCenterLevel;
  ZuReal32 fLFELevel;
  ZuReal32 fDryLevel;
  ZuReal32 fERLevel;
  ZuReal32 fReverbLevel;
  bool bDirty;
};

struct InvariantParams {
  ZuUInt32 uERPattern;        // 0 to 30
  ZuReal32 fReverbDelay;      // ms
  ZuReal32 fRoomSize;         // pattern times x 2^(size / 100)
  ZuReal32 fERFrontBackDelay; // ms
  ZuReal32 fDensity;          // percent
  ZuReal32 fRoomShape;        // percent
  ZuUInt32 uNumReverbUnits;   // 0 to 16
  ZuReal32 fInputCenterLevel; // linear
  ZuReal32 fInputLFELevel;    // linear
  FilterInsertType eFilter1Pos;
  FilterCurveType eFilter1Curve;
  FilterInsertType eFilter2Pos;
  FilterCurveType eFilter2Curve;
  FilterInsertType eFilter3Pos;
  FilterCurveType eFilter3Curve;
  bool bEnableToneControls;
  bool bEnableEarlyReflections;
  bool bDirty;
};

struct AlgorithmTunings {
  ZuReal32 fDensityDelayMin;  // ms
  ZuReal32 fDensityDelayMax;  // ms
  ZuReal32 fDensityDelayRdmPerc;
  ZuReal32 fRoomShapeMin;
  ZuReal32 fRoomShapeMax;
  ZuReal32 fDiffusionDelayScalePerc;
  ZuReal32 fDiffusionDelayMax;  // ms
  ZuReal32 fDiffusionDelayRdmPerc;
  ZuReal32 fDCFilterCutFreq;       // Hz
  ZuReal32 fReverbUnitInputDelay;  // ms
  ZuReal32 fReverbUnitInputDelayRmdPerc;
};

struct ZuRiriDeveFXParams {
  RTPCParams sRTPCParams;
  InvariantParams sInvariantParams;
  AlgorithmTunings sAlgoTunings;
};

enum ZuRiriDeveParamID : ZuPluginParamID {
  ZURIRIDEVEPARAMID_ERPATTERN = 0,
  ZURIRIDEVEPARAMID_REVERBDELAY = 1,
  ZURIRIDEVEPARAMID_ROOMSIZE = 2,
  ZURIRIDEVEPARAMID_ERFRONTBACKDELAY = 3,
  ZURIRIDEVEPARAMID_ENABLEEARLYREFLECTIONS = 4,
  ZURIRIDEVEPARAMID_DECAYTIME = 10,
  ZURIRIDEVEPARAMID_HFDAMPING = 11,
  ZURIRIDEVEPARAMID_DENSITY = 12,
  ZURIRIDEVEPARAMID_ROOMSHAPE = 13,
  ZURIRIDEVEPARAMID_NUMREVERBUNITS = 14,
  ZURIRIDEVEPARAMID_DIFFUSION = 15,
  ZURIRIDEVEPARAMID_STEREOWIDTH = 16,
  ZURIRIDEVEPARAMID_ENABLETONECONTROLS = 20,
  ZURIRIDEVEPARAMID_FILTER1POS = 21,  // then curve, gain, frequency, Q; filter 2 from 26, filter 3 from 31
  ZURIRIDEVEPARAMID_FILTER3Q = 35,
  ZURIRIDEVEPARAMID_INPUTCENTERLEVEL = 40,
  ZURIRIDEVEPARAMID_INPUTLFELEVEL = 41,
  ZURIRIDEVEPARAMID_FRONTLEVEL = 50,
  ZURIRIDEVEPARAMID_REARLEVEL = 51,
  ZURIRIDEVEPARAMID_CENTERLEVEL = 52,
  ZURIRIDEVEPARAMID_LFELEVEL = 53,
  ZURIRIDEVEPARAMID_DRYLEVEL = 60,
  ZURIRIDEVEPARAMID_ERLEVEL = 61,
  ZURIRIDEVEPARAMID_REVERBLEVEL = 62,
  ZURIRIDEVEPARAMID_DENSITYDELAYMIN = 100,  // the tunings in order up to 110
  ZURIRIDEVEPARAMID_REVERBUNITINPUTDELAYRMDPERC = 110,
};

#define ZU_RIRIDEVE_PARAMS_BLOCK_SIZE 186u
#define ZU_RIRIDEVE_MAX_UNITS 16u
#define ZU_RIRIDEVE_LAST_PATTERN 30u
// Delay times are held within 0 to 60 s.
#define ZU_RIRIDEVE_MAX_DELAY_MS 60000.0f

class CZuRiriDeveFXParams : public IZuPluginParam, public ZuRiriDeveFXParams {
 public:
  CZuRiriDeveFXParams();
  CZuRiriDeveFXParams(const CZuRiriDeveFXParams& in_rCopy);

  IZuPluginParam* Clone(IZuPluginMemAlloc* in_pAllocator) override;
  ZURESULT Init(IZuPluginMemAlloc* in_pAllocator, const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) override;
  ZURESULT Term(IZuPluginMemAlloc* in_pAllocator) override;
  ZURESULT SetParamsBlock(const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) override;
  ZURESULT SetParam(ZuPluginParamID in_paramID, const void* in_pValue, ZuUInt32 in_uParamSize) override;

  void SetDirty(bool in_bDirty) {
    sRTPCParams.bDirty = in_bDirty;
    sInvariantParams.bDirty = in_bDirty;
  }
};
