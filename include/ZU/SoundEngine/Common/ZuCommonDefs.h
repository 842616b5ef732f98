// Value types that cross the sound-engine interface and travel in command-queue records.
#pragma once

#include "ZU/SoundEngine/Common/ZuTypes.h"
#include "ZU/SoundEngine/Common/ZuVector.h"

typedef ZuReal32 ZuRtpcValue;
typedef ZuUInt32 ZuChannelMask;
typedef ZuUInt8 ZuPropID;

// An orientation (front and top unit vectors) and a position in game units.
struct ZuWorldTransform {
  ZuVector orientationFront;
  ZuVector orientationTop;
  ZuVector64 position;
};
typedef ZuWorldTransform ZuSoundPosition;
typedef ZuWorldTransform ZuListenerPosition;

// One position of an emitter and the input channels of the sound that it emits.
struct ZuChannelEmitter {
  ZuWorldTransform position;
  ZuChannelMask uInputChannels;
};

enum ZuSetPositionFlags : ZuUInt8 {
  ZuSetPositionFlags_Emitter = 1,
  ZuSetPositionFlags_Listener = 2,
  ZuSetPositionFlags_Default = 3,
};

enum ZuListenerOp : ZuUInt32 {
  ZuListenerOp_Set = 0,
  ZuListenerOp_Add = 1,
  ZuListenerOp_Remove = 2,
};

enum ZuCurveInterpolation {
  ZuCurveInterpolation_Log3 = 0,
  ZuCurveInterpolation_Sine = 1,
  ZuCurveInterpolation_Log1 = 2,
  ZuCurveInterpolation_InvSCurve = 3,
  ZuCurveInterpolation_Linear = 4,
  ZuCurveInterpolation_SCurve = 5,
  ZuCurveInterpolation_Exp1 = 6,
  ZuCurveInterpolation_SineRecip = 7,
  ZuCurveInterpolation_Exp3 = 8,
  ZuCurveInterpolation_Constant = 9,
};

struct TransParamsBase {
  ZuTimeMs TransitionTime;
  ZuCurveInterpolation eFadeCurve;
};

// Channel count in bits 0-7, configuration type in bits 8-11, speaker mask in bits 12-31.
struct ZuChannelConfig {
  ZuUInt32 uNumChannels : 8;
  ZuUInt32 eConfigType : 4;
  ZuUInt32 uChannelMask : 20;
};

// Of a fixed type: a rule that comes as a number from a script can be checked without undefined behaviour.
enum ZuPanningRule : ZuUInt32 {
  ZuPanningRule_Speakers = 0,
  ZuPanningRule_Headphones = 1,
};

struct ZuOutputSettings {
  // Left as it is: {} gives all zeros, and records that carry settings stay plain bytes.
  ZuOutputSettings() = default;
  // The share set by name (its ID; a null name gives 0, none).
  ZuOutputSettings(const char* in_szDeviceShareSet, ZuUInt32 in_idDevice, ZuChannelConfig in_channelConfig,
                   ZuPanningRule in_ePanning);

  ZuUniqueID audioDeviceShareset;
  ZuUInt32 idDevice;
  ZuPanningRule ePanningRule;
  ZuChannelConfig channelConfig;
};

struct ZuAuxSendValue {
  ZuGameObjectID listenerID;
  ZuAuxBusID auxBusID;
  ZuReal32 fControlValue;
};

struct ZuObstructionOcclusionValues {
  ZuReal32 occlusion;
  ZuReal32 obstruction;
};

enum ZuNodeType {
  ZuNodeType_Default = 0,
  ZuNodeType_Bus = 1,
};

enum ZuPluginType {
  ZuPluginTypeNone = 0,
  ZuPluginTypeCodec = 1,
  ZuPluginTypeSource = 2,
  ZuPluginTypeEffect = 3,
  ZuPluginTypeMixer = 6,
  ZuPluginTypeSink = 7,
  ZuPluginTypeGlobalExtension = 8,
  ZuPluginTypeMetadata = 9,
  ZuPluginTypeMask = 15,
};

enum ZuSourcePluginActionType {
  ZuSourcePluginActionType_Play = 0,
  ZuSourcePluginActionType_Stop = 1,
};

// A MIDI message: status high nibble, channel (0xFF = any), then the payload of its kind.
struct ZuMIDIEvent {
  ZuUInt8 byType;
  ZuUInt8 byChan;
  union {
    struct {
      ZuUInt8 byNote;
      ZuUInt8 byVelocity;
    } NoteOnOff;
    struct {
      ZuUInt8 byCc;
      ZuUInt8 byValue;
    } Cc;
    struct {
      ZuUInt8 byValueLsb;
      ZuUInt8 byValueMsb;
    } PitchBend;
    struct {
      ZuUInt8 byNote;
      ZuUInt8 byValue;
    } NoteAftertouch;
    struct {
      ZuUInt8 byValue;
    } ChanAftertouch;
    struct {
      ZuUInt8 byProgramNum;
    } ProgramChange;
    struct {
      ZuUInt8 byParam1;
      ZuUInt8 byParam2;
    } Gen;
    struct {
      ZuUInt16 uCmd;
      ZuUInt32 uArg;
    } FenvoCmd;
  };
};

// The game's arrays of MIDI posts are packed: the offset follows the event with no gap, 20 bytes
// an entry on every build.
#pragma pack(push, 4)
struct ZuMIDIPost {
  ZuMIDIEvent midiEvent;
  ZuUInt64 uOffset;  // in samples
};
#pragma pack(pop)

namespace ZU {
namespace SoundEngine {

enum MultiPositionType : ZuUInt8 {
  MultiPositionType_SingleSource = 0,
  MultiPositionType_MultiSources = 1,
  MultiPositionType_MultiDirections = 2,
};

enum ZuActionOnEventType {
  ZuActionOnEventType_Stop = 0,
  ZuActionOnEventType_Pause = 1,
  ZuActionOnEventType_Resume = 2,
  ZuActionOnEventType_Break = 3,
  ZuActionOnEventType_ReleaseEnvelope = 4,
};

}  // namespace SoundEngine
}  // namespace ZU
