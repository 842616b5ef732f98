// Writes hierarchy item bodies (from the item's ID on) byte by byte from their documented layouts:
// actions, events and attenuations, with the game-parameter curve list they share. The bank writer
// wraps them in items; tests and fuzz seeds use the bodies directly.
#pragma once

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuConversionTable.h"
#include "support/ZuTestByteWriter.h"

namespace ZuTest {

struct HircProp {
  uint8_t id;
  uint32_t bits;  // int or float bits
};
struct HircRange {
  uint8_t id;
  uint32_t minBits;
  uint32_t maxBits;
};
struct HircExcept {
  uint32_t id;
  bool bIsBus;
};

struct HircAction {
  uint32_t id = 0;
  uint16_t type = 0;
  uint32_t target = 0;
  bool bTargetIsBus = false;
  std::vector<HircProp> props;
  std::vector<HircRange> ranges;
  // The kind's parameters as written after the ranged bundle.
  std::vector<uint8_t> params;
};
std::vector<uint8_t> WriteActionBody(const HircAction& in_action);
// A kind's parameters that end with an exception list.
std::vector<uint8_t> WriteExceptions(const std::vector<HircExcept>& in_list);
inline uint32_t FloatBits(float in_f) {
  uint32_t u;
  memcpy(&u, &in_f, 4);
  return u;
}

// ID, var-int count (or the given raw count bytes), the action IDs.
std::vector<uint8_t> WriteEventBody(uint32_t in_id, const std::vector<uint32_t>& in_actions,
                                    const std::vector<uint8_t>* in_pRawCount = nullptr);

struct HircCurve {
  uint8_t scaling = 0;
  std::vector<ZuRTPCGraphPoint> points;
};
struct HircRtpcCurve {
  uint32_t rtpcID = 0;
  uint8_t rtpcType = 0;
  uint8_t rtpcAccum = 0;
  uint32_t paramID = 0;
  uint32_t curveID = 0;
  uint8_t scaling = 0;
  std::vector<ZuRTPCGraphPoint> points;
};
void WriteRtpcCurveList(ByteWriter& io_w, const std::vector<HircRtpcCurve>& in_curves);

struct HircAttenuation {
  uint32_t id = 0;
  bool bHeightSpread = false;
  bool bCone = false;
  float cone[5] = {0, 0, 0, 0, 0};  // inside and outside degrees, outside dB, LPF, HPF
  uint8_t curveToUse[19];
  std::vector<HircCurve> curves;
  int curveCountOverride = -1;  // written instead of curves.size() when not -1
  std::vector<HircRtpcCurve> rtpcCurves;
  HircAttenuation() { memset(curveToUse, 255, sizeof(curveToUse)); }
};
std::vector<uint8_t> WriteAttenuationBody(const HircAttenuation& in_att);

// The node block that every non-bus node item carries, field by field; the defaults write the
// smallest block (no effects, metadata, bus, parent, properties, positioning, aux, limits, states
// or curves).
struct HircFxEntry {
  uint8_t slot = 0;
  uint32_t id = 0;
  uint8_t flags = 0;  // bit 0 bypass, bit 1 share set, bit 2 rendered
};
struct HircMetadataEntry {
  uint8_t index = 0;
  uint32_t id = 0;
  bool bShareSet = false;
};
struct HircPathVertex {
  float x = 0, y = 0, z = 0;
  int32_t durationMs = 0;
};
struct HircPathItem {
  uint32_t verticesOffset = 0;
  int32_t numVertices = 0;
  float range[3] = {0, 0, 0};
};
struct HircNodeBase {
  bool bOverrideFx = false;
  bool bBypassAll = false;
  std::vector<HircFxEntry> effects;
  bool bOverrideMetadata = false;
  std::vector<HircMetadataEntry> metadata;
  uint32_t overrideBus = 0;
  uint32_t parent = 0;
  uint8_t flags = 0;
  std::vector<HircProp> props;
  std::vector<HircRange> ranges;
  // Positioning: the 3D byte follows when bits 0 and 1 are set, the path when bits 5-6 give 1 or 2.
  uint8_t posBits = 0;
  uint8_t pos3DBits = 0;
  uint8_t pathMode = 0;
  int32_t pathTransitionMs = 0;
  std::vector<HircPathVertex> vertices;
  std::vector<HircPathItem> pathItems;
  // Aux: the four send buses follow when bit 3 is set.
  uint8_t auxBits = 0;
  uint32_t auxBus[4] = {0, 0, 0, 0};
  uint32_t reflectionsBus = 0;
  uint8_t advBits = 0;
  uint8_t virtualQueue = 0;
  uint16_t maxInstances = 0;
  uint8_t belowThreshold = 0;
  uint8_t hdrBits = 0;
  std::vector<uint8_t> stateChunk = {0, 0};  // no state properties, no groups
  std::vector<HircRtpcCurve> curves;
};
void WriteNodeBase(ByteWriter& io_w, const HircNodeBase& in_node);
// ID, node block, child count, child IDs.
std::vector<uint8_t> WriteActorMixerBody(uint32_t in_id, const HircNodeBase& in_node,
                                         const std::vector<uint32_t>& in_children);
// A random/sequence container item: ID, node block, then the container block field by field, the
// children and the playlist. The counts may be overridden to write malformed items.
struct HircPlaylistItem {
  uint32_t id = 0;
  uint32_t weight = 50000;
};
struct HircRanSeqCntr {
  uint32_t id = 0;
  HircNodeBase node;
  int16_t loopCount = 1;  // 0: infinite
  int16_t loopMin = 0;
  int16_t loopMax = 0;
  float transitionTime = 0;  // ms
  float transitionMin = 0;
  float transitionMax = 0;
  uint16_t avoidRepeatCount = 0;
  uint8_t transitionMode = 0;
  uint8_t randomMode = 0;
  uint8_t mode = 1;  // 0 random, 1 sequence
  // bit 1 reset playlist at each play, bit 2 restart backward, bit 3 continuous, bit 4 global
  uint8_t flags = 0x02 | 0x10;
  std::vector<uint32_t> children;
  std::vector<HircPlaylistItem> playlist;
  int64_t childCountOverride = -1;
  int playlistCountOverride = -1;
};
std::vector<uint8_t> WriteRanSeqCntrBody(const HircRanSeqCntr& in_cntr);
// A bus or aux-bus item: the bus fields, and from the node fields the properties, positioning,
// aux sends, effects, metadata (without override bytes), curves and state chunk.
struct HircDuck {
  uint32_t busID = 0;
  float volume = 0;
  int32_t fadeOutMs = 0;
  int32_t fadeInMs = 0;
  uint8_t curve = 4;
  uint8_t targetProp = 0;
};
struct HircBus {
  uint32_t id = 0;
  uint32_t parent = 0;
  uint32_t deviceShareset = 0xFFFFFFFF;  // written for a top bus only
  HircNodeBase node;
  uint8_t flags = 0;  // bit 3 background music
  uint16_t maxInstances = 0;
  uint32_t channelConfig = 0;
  uint8_t hdrFlags = 0;
  uint32_t recoveryMs = 0;
  float maxDuckVolume = -96.3f;
  std::vector<HircDuck> ducks;
  int duckCountOverride = -1;  // written instead of ducks.size() when not -1
};
std::vector<uint8_t> WriteBusBody(const HircBus& in_bus);
// An effect share set or custom effect item: sink or effect plug-in, parameter block, media, curves,
// state chunk, property values. An audio-device share set item follows them with the device
// effects' slot block.
struct HircPropertyValue {
  uint32_t propertyId = 0;  // written as a var-int
  uint8_t rtpcAccum = 0;
  float value = 0;
};
struct HircFx {
  uint32_t id = 0;
  uint32_t pluginID = 0xFFFFFFFF;
  std::vector<uint8_t> params;
  std::vector<uint32_t> media;
  std::vector<HircRtpcCurve> curves;
  std::vector<uint8_t> stateChunk = {0, 0};
  std::vector<HircPropertyValue> properties;
};
std::vector<uint8_t> WriteFxBody(const HircFx& in_fx);
struct HircAudioDevice : HircFx {
  bool bBypassAll = false;
  std::vector<HircFxEntry> effects;
};
std::vector<uint8_t> WriteAudioDeviceBody(const HircAudioDevice& in_device);
// Parameters of value and effect actions, as written after the ranged bundle (exceptions last).
std::vector<uint8_t> WriteMuteParams(uint8_t in_fadeCurve, const std::vector<HircExcept>& in_except = {});
std::vector<uint8_t> WritePropParams(uint8_t in_fadeCurve, uint8_t in_meaning, float in_base, float in_min, float in_max,
                                     const std::vector<HircExcept>& in_except = {});
std::vector<uint8_t> WriteGameParameterParams(uint8_t in_fadeCurve, bool in_bBypassTransition, uint8_t in_meaning,
                                              float in_base, float in_min, float in_max);
std::vector<uint8_t> WriteSetFXParams(bool in_bDevice, uint8_t in_slot, uint32_t in_fxID, bool in_bShared,
                                      const std::vector<HircExcept>& in_except = {});
std::vector<uint8_t> WriteBypassFXParams(bool in_bBypass, uint8_t in_slot, const std::vector<HircExcept>& in_except = {});
// Set state and set switch: the group, then the state.
std::vector<uint8_t> WriteGroupStateParams(uint32_t in_group, uint32_t in_state);

// A hierarchy chunk body: the item count, then per item its type, section size and body (from its
// ID). in_countOverride, when not -1, is written as the count.
struct HircItemBody {
  uint8_t type;
  std::vector<uint8_t> body;
};
std::vector<uint8_t> WriteHircChunkBody(const std::vector<HircItemBody>& in_items, int in_countOverride = -1);
// Chunk bodies of every item kind this library reads, plus items of type 2 (a source record after
// the ID), 8 (no more than the ID) and an unknown type 200: they load through the chunk loop.
std::vector<std::vector<uint8_t>> HircSeedChunks();
// Writes them as fuzz seeds into in_dir (created when missing).
bool WriteHircFuzzSeeds(const std::string& in_dir);

// What the bank loader does with one item of a type this library reads: create, set the ID, index,
// read; the object is released (leaving the index) when reading fails. The loaded object keeps its
// creation reference, which the caller releases. Returns the result and the object.
ZURESULT LoadHircItem(CZuAudioLibIndex& io_index, uint8_t in_uType, const std::vector<uint8_t>& in_body,
                      CZuIndexable** out_ppObj = nullptr);

// Play actions 1 to in_uCount (target 0), indexed without a bank, for items that name actions; the
// caller releases them.
std::vector<CZuIndexable*> IndexPlayActions(CZuAudioLibIndex& io_index, uint32_t in_uCount);

// A switch container item: the node fields, the group, the default value, the mode, the children,
// the packages and the child settings. Count overrides write a count that does not match.
struct HircSwitchPackage {
  uint32_t value = 0;
  std::vector<uint32_t> ids;
  int64_t countOverride = -1;
};
struct HircSwitchSettings {
  uint32_t id = 0;
  uint8_t flags = 0;  // bit 0 first only, bit 1 continue playback
  uint8_t onSwitchMode = 0;
  int32_t fadeOutMs = 0;
  int32_t fadeInMs = 0;
};
struct HircSwitchCntr {
  uint32_t id = 0;
  HircNodeBase node;
  uint8_t groupType = 0;  // 1: state group
  uint32_t group = 0;
  uint32_t defaultValue = 0;
  uint8_t continuous = 0;
  std::vector<uint32_t> children;
  std::vector<HircSwitchPackage> packages;
  std::vector<HircSwitchSettings> settings;
  int64_t settingsCountOverride = -1;
};
std::vector<uint8_t> WriteSwitchCntrBody(const HircSwitchCntr& in_cntr);

// A dialogue event item: the tree probability, the arguments (ID and one more byte each), the tree
// size, mode and nodes, then the property and ranged bundles. Overrides write counts that do not
// match what follows.
struct HircTreeNode {
  uint32_t key = 0;
  uint32_t children = 0;  // inner: first index | count << 16; leaf: the audio node
  uint16_t weight = 50;
  uint16_t probability = 100;
};
inline uint32_t TreeChildren(uint16_t in_uFirst, uint16_t in_uCount) { return in_uFirst | ((uint32_t)in_uCount << 16); }
struct HircDialogueEvent {
  uint32_t id = 0;
  uint8_t probability = 100;
  uint8_t mode = 0;  // 0 best match, 1 weighted
  std::vector<uint32_t> arguments;  // one per level of the tree
  std::vector<HircTreeNode> nodes;
  std::vector<HircProp> props;
  std::vector<HircRange> ranges;
  int64_t argumentCountOverride = -1;
  int64_t treeSizeOverride = -1;
  int propCountOverride = -1;
  int rangeCountOverride = -1;
};
std::vector<uint8_t> WriteTreeNodes(const std::vector<HircTreeNode>& in_nodes);
std::vector<uint8_t> WriteDialogueEventBody(const HircDialogueEvent& in_event);

// A layer container item: ID, node block, children, the layers (each with its curves and child
// associations) and the continuous-validation byte.
struct HircLayerAssoc {
  uint32_t childID = 0;
  std::vector<ZuRTPCGraphPoint> points;
  int64_t pointCountOverride = -1;
};
struct HircLayer {
  uint32_t id = 0;
  std::vector<HircRtpcCurve> curves;
  int curveCountOverride = -1;
  uint32_t crossfadeID = 0;
  uint8_t crossfadeType = 0;  // 0 game parameter
  std::vector<HircLayerAssoc> assocs;
  int64_t assocCountOverride = -1;
};
struct HircLayerCntr {
  uint32_t id = 0;
  HircNodeBase node;
  std::vector<uint32_t> children;
  int64_t childCountOverride = -1;
  std::vector<HircLayer> layers;
  int64_t layerCountOverride = -1;
  uint8_t continuous = 0;
};
void WriteLayer(ByteWriter& io_w, const HircLayer& in_layer);
std::vector<uint8_t> WriteLayerCntrBody(const HircLayerCntr& in_cntr);
// A continuous layer container over children 5 and 6 with one layer, for fuzz seeds.
HircLayerCntr SeedLayerCntr();

}  // namespace ZuTest

namespace ZuTest {

// An LFO (19), envelope (20) or time modulator (22): properties, ranges (min then max), curves.
struct HircModulator {
  uint32_t id = 0;
  std::vector<HircProp> props;
  std::vector<HircRange> ranges;
  std::vector<HircRtpcCurve> curves;
};
std::vector<uint8_t> WriteModulatorBody(const HircModulator& in_mod);
// An LFO, an envelope and a time modulator (types and bodies), for fuzz seeds.
std::vector<HircItemBody> SeedModulatorItems();

// A play action's parameters: the linear fade curve, then the bank that defines its target (which
// preparation loads) and that bank's type.
std::vector<uint8_t> PlayActionParams(uint32_t in_bankID, uint32_t in_bankType = 0);

}  // namespace ZuTest
