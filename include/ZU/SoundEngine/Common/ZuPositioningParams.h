// What a node's effective positioning gives a voice and the game: pans and panner, the 3D settings
// with the blend and attenuation, and the static description returned to positioning queries.
#pragma once

#include "ZU/SoundEngine/Common/ZuTypes.h"

class CZuAttenuation;

// The identifiers of positioning changes told to voices; pans and cone keep their property IDs.
enum ZuPositioningPropID : ZuUInt32 {
  ZuPositioningPropID_PanningType = 64,
  ZuPositioningPropID_IsPositionDynamic = 65,
  ZuPositioningPropID_IsLooping = 66,
  ZuPositioningPropID_Transition = 67,
  ZuPositioningPropID_PathMode = 68,
  ZuPositioningPropID_ListenerRelativeRouting = 69,
  ZuPositioningPropID_Attenuation = 70,
};

enum Zu3DPositionType : ZuUInt8 {
  ZU_3DPositionType_Emitter = 0,
  ZU_3DPositionType_EmitterWithAutomation = 1,
  ZU_3DPositionType_ListenerWithAutomation = 2,
};

struct BaseGenParams {
  ZuReal32 m_fPAN_X_2D = 0.f;
  ZuReal32 m_fPAN_Y_2D = 0.f;
  ZuReal32 m_fPAN_Z_2D = 0.f;
  ZuReal32 m_fCenterPCT = 0.f;
  ZuUInt8 ePannerType : 3;
  bool bHasListenerRelativeRouting : 1;
  BaseGenParams() : ePannerType(0), bHasListenerRelativeRouting(false) {}
};

struct ZuPositioningInfo {
  ZuReal32 fCenterPct;
  ZuUInt32 pannerType;
  ZuUInt32 e3dPositioningType;
  bool bHoldEmitterPosAndOrient;
  ZuUInt32 e3DSpatializationMode;
  bool bEnableAttenuation;
  bool bUseConeAttenuation;
  ZuReal32 fInnerAngle;
  ZuReal32 fOuterAngle;
  ZuReal32 fConeMaxAttenuation;
  ZuReal32 LPFCone;
  ZuReal32 HPFCone;
  ZuReal32 fMaxDistance;
  ZuReal32 fVolDryAtMaxDist;
  ZuReal32 fVolAuxGameDefAtMaxDist;
  ZuReal32 fVolAuxUserDefAtMaxDist;
  ZuReal32 LPFValueAtMaxDist;
  ZuReal32 HPFValueAtMaxDist;
};
