/*
 * Turns plain test structs into the binary bodies of hierarchy items, then wraps those bodies into
 * chunks, seed files or loaded objects. Body writers fill a local ByteWriter and return its bytes,
 * while shared pieces such as the node block and the curve list append to the caller's writer, so
 * call order is the byte layout. Counts normally come from the vectors; a non-negative override
 * field replaces the written number and leaves the data after it unchanged. The seed builders
 * combine these writers into sample chunks, and LoadHircItem passes a single body to the library's
 * registered reader.
 */
#include "ZuTestHircWriter.h"

#include <stdio.h>
#include <sys/stat.h>

#include "ZU/SoundEngine/Common/ZuAction.h"
#include "ZU/SoundEngine/Common/ZuHircItemTypes.h"
#include "ZU/SoundEngine/Common/ZuModulatorTypes.h"

namespace ZuTest {

// Properties and ranges are stored as parallel arrays: the count, then the IDs, then the values in
// the same order. Two properties therefore give 2, id, id, value, value, and interleaving them
// would shift what follows. Both counts are one byte wide, so a bundle can describe at most 255
// entries. The params go last with no length of their own, so they must already match the layout
// for the action's type.
std::vector<uint8_t> WriteActionBody(const HircAction& in_a) {
  ByteWriter w;
  w.U32(in_a.id).U16(in_a.type).U32(in_a.target).U8(in_a.bTargetIsBus ? 1 : 0);
  w.U8((uint32_t)in_a.props.size());
  for (const HircProp& p : in_a.props) w.U8(p.id);
  for (const HircProp& p : in_a.props) w.U32(p.bits);
  w.U8((uint32_t)in_a.ranges.size());
  for (const HircRange& r : in_a.ranges) w.U8(r.id);
  for (const HircRange& r : in_a.ranges) w.U32(r.minBits).U32(r.maxBits);
  w.Bytes(in_a.params);
  return w.Data();
}

// Each entry takes five bytes, the ID and a bus flag. An empty list still writes its zero count,
// which is how the parameter writers below end when there are no exceptions.
std::vector<uint8_t> WriteExceptions(const std::vector<HircExcept>& in_list) {
  ByteWriter w;
  w.VarU32((uint32_t)in_list.size());
  for (const HircExcept& e : in_list) w.U32(e.id).U8(e.bIsBus ? 1 : 0);
  return w.Data();
}

// in_pRawCount replaces the count with arbitrary bytes, so a test can spell the var-int itself or
// state a number that differs from the IDs that follow. Null selects the real count.
std::vector<uint8_t> WriteEventBody(uint32_t in_id, const std::vector<uint32_t>& in_actions,
                                    const std::vector<uint8_t>* in_pRawCount) {
  ByteWriter w;
  w.U32(in_id);
  if (in_pRawCount)
    w.Bytes(*in_pRawCount);
  else
    w.VarU32((uint32_t)in_actions.size());
  for (uint32_t id : in_actions) w.U32(id);
  return w.Data();
}

// Appends to the caller's writer because the list sits inside larger bodies. An empty list is just
// a zero 16-bit count. The paramID is a var-int, so a curve's header has no fixed size and later
// curves can be found only by reading the earlier ones in order.
void WriteRtpcCurveList(ByteWriter& io_w, const std::vector<HircRtpcCurve>& in_curves) {
  io_w.U16((uint32_t)in_curves.size());
  for (const HircRtpcCurve& c : in_curves) {
    io_w.U32(c.rtpcID).U8(c.rtpcType).U8(c.rtpcAccum).VarU32(c.paramID).U32(c.curveID).U8(c.scaling);
    io_w.U16((uint32_t)c.points.size());
    for (const ZuRTPCGraphPoint& p : c.points) io_w.Point(p);
  }
}

// The cone's five floats are present only when the cone byte is 1, whereas the 19 curveToUse bytes
// are written in both cases. Those bytes default to 255.
std::vector<uint8_t> WriteAttenuationBody(const HircAttenuation& in_a) {
  ByteWriter w;
  w.U32(in_a.id).U8(in_a.bHeightSpread ? 1 : 0).U8(in_a.bCone ? 1 : 0);
  if (in_a.bCone)
    for (float f : in_a.cone) w.F32(f);
  for (uint8_t u : in_a.curveToUse) w.U8(u);
  // An override of 5 with one curve present writes 5 and then the data of one curve, so the count
  // claims more than follows. At -1 the real size is used, in one byte.
  w.U8(in_a.curveCountOverride >= 0 ? (uint32_t)in_a.curveCountOverride : (uint32_t)in_a.curves.size());
  for (const HircCurve& c : in_a.curves) {
    w.U8(c.scaling).U16((uint32_t)c.points.size());
    for (const ZuRTPCGraphPoint& p : c.points) w.Point(p);
  }
  WriteRtpcCurveList(w, in_a.rtpcCurves);
  return w.Data();
}

namespace {

// The same ID-then-value bundle as in WriteActionBody, without ranges. The node block adds its
// ranges after it, and a bus has none.
void WriteProps(ByteWriter& io_w, const std::vector<HircProp>& in_props) {
  io_w.U8((uint32_t)in_props.size());
  for (const HircProp& p : in_props) io_w.U8(p.id);
  for (const HircProp& p : in_props) io_w.U32(p.bits);
}

// The block's length depends on posBits. 0x00 writes one byte, and 0x03 adds the 3D byte. 0x23 has
// path type (0x23 >> 5) & 3 = 1, so the path follows as well. 0x63 gives type 3 and stops after
// the 3D byte.
void WritePositioning(ByteWriter& io_w, const HircNodeBase& in_n) {
  io_w.U8(in_n.posBits);
  // Both low bits must be set. With 0x21 the path type is 1, but bit 1 is clear, so neither the 3D
  // byte nor the path is written.
  if ((in_n.posBits & 0x03) == 0x03) {
    io_w.U8(in_n.pos3DBits);
    const uint32_t posType = (in_n.posBits >> 5) & 3;
    if (posType == 1 || posType == 2) {
      io_w.U8(in_n.pathMode).I32(in_n.pathTransitionMs).U32((uint32_t)in_n.vertices.size());
      for (const HircPathVertex& v : in_n.vertices) io_w.F32(v.x).F32(v.y).F32(v.z).I32(v.durationMs);
      io_w.U32((uint32_t)in_n.pathItems.size());
      // Path items are written in two passes, first the offsets and vertex counts, then the
      // ranges. Offsets and counts are not compared with the vertices vector, so the caller must
      // keep them consistent.
      for (const HircPathItem& it : in_n.pathItems) io_w.U32(it.verticesOffset).I32(it.numVertices);
      for (const HircPathItem& it : in_n.pathItems) io_w.F32(it.range[0]).F32(it.range[1]).F32(it.range[2]);
    }
  }
}

// The reflections bus is written whether or not bit 3 is set. The block is thus 5 bytes without
// the send buses and 21 with them.
void WriteAux(ByteWriter& io_w, const HircNodeBase& in_n) {
  io_w.U8(in_n.auxBits);
  if (in_n.auxBits & 0x08)
    for (uint32_t id : in_n.auxBus) io_w.U32(id);
  io_w.U32(in_n.reflectionsBus);
}

// The bypass-all byte exists only when there is at least one effect. An empty list is a single
// zero byte, and bBypassAll is then not written at all.
void WriteEffectEntries(ByteWriter& io_w, const HircNodeBase& in_n) {
  io_w.U8((uint32_t)in_n.effects.size());
  if (in_n.effects.empty()) return;
  io_w.U8(in_n.bBypassAll ? 1 : 0);
  for (const HircFxEntry& e : in_n.effects) io_w.U8(e.slot).U32(e.id).U8(e.flags);
}

// Unlike the effect block, this one has no byte between the count and the entries, so an empty
// list needs no early return.
void WriteMetadataEntries(ByteWriter& io_w, const HircNodeBase& in_n) {
  io_w.U8((uint32_t)in_n.metadata.size());
  for (const HircMetadataEntry& m : in_n.metadata) io_w.U8(m.index).U32(m.id).U8(m.bShareSet ? 1 : 0);
}

}  // namespace

// The field order is fixed, and the container writers below place this block straight after the
// item ID. A default HircNodeBase comes to 31 bytes, made of zero counts, zero fields and the
// two-byte state chunk. The block carries no length, so a change in its size moves the fields that
// follow it in those items.
void WriteNodeBase(ByteWriter& io_w, const HircNodeBase& in_n) {
  io_w.U8(in_n.bOverrideFx ? 1 : 0);
  WriteEffectEntries(io_w, in_n);
  io_w.U8(in_n.bOverrideMetadata ? 1 : 0);
  WriteMetadataEntries(io_w, in_n);
  io_w.U32(in_n.overrideBus).U32(in_n.parent).U8(in_n.flags);
  WriteProps(io_w, in_n.props);
  io_w.U8((uint32_t)in_n.ranges.size());
  for (const HircRange& r : in_n.ranges) io_w.U8(r.id);
  for (const HircRange& r : in_n.ranges) io_w.U32(r.minBits).U32(r.maxBits);
  WritePositioning(io_w, in_n);
  WriteAux(io_w, in_n);
  io_w.U8(in_n.advBits).U8(in_n.virtualQueue).U16(in_n.maxInstances).U8(in_n.belowThreshold).U8(in_n.hdrBits);
  // Copied as it stands, with no size in front. A caller that replaces the default must supply a
  // complete state block, or the curve list after it will be read from the wrong place.
  io_w.Bytes(in_n.stateChunk);
  WriteRtpcCurveList(io_w, in_n.curves);
}

// Takes from the node the properties, positioning, aux, effects, metadata, curves and state chunk.
// Setting node.parent, node.maxInstances or node.ranges has no effect here; the parent and the
// instance limit come from HircBus itself.
std::vector<uint8_t> WriteBusBody(const HircBus& in_bus) {
  const HircNodeBase& n = in_bus.node;
  ByteWriter w;
  w.U32(in_bus.id).U32(in_bus.parent);
  // The device share set field exists only for a bus without a parent, so giving the bus a parent
  // makes the body four bytes shorter.
  if (in_bus.parent == 0) w.U32(in_bus.deviceShareset);
  WriteProps(w, n.props);
  WritePositioning(w, n);
  WriteAux(w, n);
  w.U8(in_bus.flags).U16(in_bus.maxInstances).U32(in_bus.channelConfig).U8(in_bus.hdrFlags);
  w.U32(in_bus.recoveryMs).F32(in_bus.maxDuckVolume);
  w.U32(in_bus.duckCountOverride >= 0 ? (uint32_t)in_bus.duckCountOverride : (uint32_t)in_bus.ducks.size());
  for (const HircDuck& d : in_bus.ducks)
    w.U32(d.busID).F32(d.volume).I32(d.fadeOutMs).I32(d.fadeInMs).U8(d.curve).U8(d.targetProp);
  WriteEffectEntries(w, n);
  WriteMetadataEntries(w, n);
  // Here the curves come before the state chunk, the reverse of WriteNodeBase. This is why the two
  // writers cannot share their tail.
  WriteRtpcCurveList(w, n.curves);
  w.Bytes(n.stateChunk);
  return w.Data();
}

namespace {
// Common part of effect and audio-device bodies; HircAudioDevice derives from HircFx, so both can
// be passed. The parameter block has a 32-bit byte size in front, while the state chunk has none.
void WriteFxSettings(ByteWriter& w, const HircFx& in_d) {
  w.U32(in_d.id).U32(in_d.pluginID).U32((uint32_t)in_d.params.size()).Bytes(in_d.params);
  w.U8((uint32_t)in_d.media.size());
  // The index byte is the position in the vector: media {81, 82} becomes 0, 81, 1, 82.
  for (size_t i = 0; i < in_d.media.size(); ++i) w.U8((uint32_t)i).U32(in_d.media[i]);
  WriteRtpcCurveList(w, in_d.curves);
  w.Bytes(in_d.stateChunk);
  w.U16((uint32_t)in_d.properties.size());
  // The property ID is a var-int, so the entry length varies. The seeds use 3 and 300, and 300
  // does not fit in one byte.
  for (const HircPropertyValue& p : in_d.properties) w.VarU32(p.propertyId).U8(p.rtpcAccum).F32(p.value);
}
}  // namespace

std::vector<uint8_t> WriteFxBody(const HircFx& in_fx) {
  ByteWriter w;
  WriteFxSettings(w, in_fx);
  return w.Data();
}

std::vector<uint8_t> WriteAudioDeviceBody(const HircAudioDevice& in_d) {
  ByteWriter w;
  WriteFxSettings(w, in_d);
  // This node is only a carrier for the two fields that WriteEffectEntries reads. Its other fields
  // are not written.
  HircNodeBase slots;
  slots.bBypassAll = in_d.bBypassAll;
  slots.effects = in_d.effects;
  WriteEffectEntries(w, slots);
  return w.Data();
}

// The node block has variable length, so the child count can be located only after reading the
// whole block.
std::vector<uint8_t> WriteActorMixerBody(uint32_t in_id, const HircNodeBase& in_node,
                                         const std::vector<uint32_t>& in_children) {
  ByteWriter w;
  w.U32(in_id);
  WriteNodeBase(w, in_node);
  w.U32((uint32_t)in_children.size());
  for (uint32_t id : in_children) w.U32(id);
  return w.Data();
}

std::vector<uint8_t> WriteRanSeqCntrBody(const HircRanSeqCntr& in_cntr) {
  ByteWriter w;
  w.U32(in_cntr.id);
  WriteNodeBase(w, in_cntr.node);
  // The loop fields are signed 16-bit values, and the casts keep their bit pattern: -1 is written
  // as 0xFFFF.
  w.U16((uint16_t)in_cntr.loopCount).U16((uint16_t)in_cntr.loopMin).U16((uint16_t)in_cntr.loopMax);
  w.F32(in_cntr.transitionTime).F32(in_cntr.transitionMin).F32(in_cntr.transitionMax);
  w.U16(in_cntr.avoidRepeatCount).U8(in_cntr.transitionMode).U8(in_cntr.randomMode).U8(in_cntr.mode);
  w.U8(in_cntr.flags);
  // childCountOverride is 64-bit, so it can hold the full range of the 32-bit count, up to
  // 0xFFFFFFFF, and still use -1 for no override.
  w.U32(in_cntr.childCountOverride >= 0 ? (uint32_t)in_cntr.childCountOverride : (uint32_t)in_cntr.children.size());
  for (uint32_t id : in_cntr.children) w.U32(id);
  // The playlist count is 16 bits wide, unlike the 32-bit child count just above. The two lists
  // are written independently, so a playlist may name IDs that are not among the children.
  w.U16(in_cntr.playlistCountOverride >= 0 ? (uint32_t)in_cntr.playlistCountOverride
                                           : (uint32_t)in_cntr.playlist.size());
  for (const HircPlaylistItem& item : in_cntr.playlist) w.U32(item.id).U32(item.weight);
  return w.Data();
}

std::vector<uint8_t> WriteMuteParams(uint8_t in_fadeCurve, const std::vector<HircExcept>& in_except) {
  ByteWriter w;
  w.U8(in_fadeCurve).Bytes(WriteExceptions(in_except));
  return w.Data();
}

// WritePropParams(4, 2, -3, -1, 1) gives the same bytes that HircSeedChunks assembles by hand for
// its volume action.
std::vector<uint8_t> WritePropParams(uint8_t in_fadeCurve, uint8_t in_meaning, float in_base, float in_min, float in_max,
                                     const std::vector<HircExcept>& in_except) {
  ByteWriter w;
  w.U8(in_fadeCurve).U8(in_meaning).F32(in_base).F32(in_min).F32(in_max).Bytes(WriteExceptions(in_except));
  return w.Data();
}

// Takes no exceptions but still writes an empty list, because the layout ends with one. The bypass
// byte sits between the fade curve and the meaning, which sets this layout apart from
// WritePropParams.
std::vector<uint8_t> WriteGameParameterParams(uint8_t in_fadeCurve, bool in_bBypassTransition, uint8_t in_meaning,
                                              float in_base, float in_min, float in_max) {
  ByteWriter w;
  w.U8(in_fadeCurve).U8(in_bBypassTransition ? 1 : 0).U8(in_meaning).F32(in_base).F32(in_min).F32(in_max);
  w.Bytes(WriteExceptions({}));
  return w.Data();
}

std::vector<uint8_t> WriteSetFXParams(bool in_bDevice, uint8_t in_slot, uint32_t in_fxID, bool in_bShared,
                                      const std::vector<HircExcept>& in_except) {
  ByteWriter w;
  w.U8(in_bDevice ? 1 : 0).U8(in_slot).U32(in_fxID).U8(in_bShared ? 1 : 0).Bytes(WriteExceptions(in_except));
  return w.Data();
}

std::vector<uint8_t> WriteBypassFXParams(bool in_bBypass, uint8_t in_slot, const std::vector<HircExcept>& in_except) {
  ByteWriter w;
  w.U8(in_bBypass ? 1 : 0).U8(in_slot).Bytes(WriteExceptions(in_except));
  return w.Data();
}

// These parameters have a fixed size of eight bytes and no exception list at the end.
std::vector<uint8_t> WriteGroupStateParams(uint32_t in_group, uint32_t in_state) {
  ByteWriter w;
  w.U32(in_group).U32(in_state);
  return w.Data();
}

// Packages are nested lists, each with its own count and its own override. The seed's packages
// {71, {5}} and {72, {5, 6}} come out as 2, 71, 1, 5, 72, 2, 5, 6.
std::vector<uint8_t> WriteSwitchCntrBody(const HircSwitchCntr& in_cntr) {
  ByteWriter w;
  w.U32(in_cntr.id);
  WriteNodeBase(w, in_cntr.node);
  w.U8(in_cntr.groupType).U32(in_cntr.group).U32(in_cntr.defaultValue).U8(in_cntr.continuous);
  w.U32((uint32_t)in_cntr.children.size());
  for (uint32_t id : in_cntr.children) w.U32(id);
  w.U32((uint32_t)in_cntr.packages.size());
  for (const HircSwitchPackage& p : in_cntr.packages) {
    w.U32(p.value).U32(p.countOverride >= 0 ? (uint32_t)p.countOverride : (uint32_t)p.ids.size());
    for (uint32_t id : p.ids) w.U32(id);
  }
  w.U32(in_cntr.settingsCountOverride >= 0 ? (uint32_t)in_cntr.settingsCountOverride
                                           : (uint32_t)in_cntr.settings.size());
  for (const HircSwitchSettings& s : in_cntr.settings)
    w.U32(s.id).U8(s.flags).U8(s.onSwitchMode).U32((uint32_t)s.fadeOutMs).U32((uint32_t)s.fadeInMs);
  return w.Data();
}

// The size before each body is its real length, and only the item count can be overridden. An
// event with three actions has a 17-byte body (ID, one count byte, three IDs) and so takes 22
// bytes here with its type and size.
std::vector<uint8_t> WriteHircChunkBody(const std::vector<HircItemBody>& in_items, int in_countOverride) {
  ByteWriter w;
  w.U32(in_countOverride >= 0 ? (uint32_t)in_countOverride : (uint32_t)in_items.size());
  for (const HircItemBody& it : in_items) w.U8(it.type).U32((uint32_t)it.body.size()).Bytes(it.body);
  return w.Data();
}

// Each element is a separate chunk, so IDs may recur between them, as 80 does. WriteHircFuzzSeeds
// names files by position, so inserting a chunk in the middle renumbers the later files.
std::vector<std::vector<uint8_t>> HircSeedChunks() {
  HircAction play;
  play.id = 11;
  play.type = ZuActionType_Play;
  play.target = 5;
  play.props = {{ZuPropID_DelayTime, 100}};
  // Range bounds are raw 32-bit values, so the cast stores -10 as 0xFFFFFFF6.
  play.ranges = {{ZuPropID_DelayTime, (uint32_t)-10, 10}};
  // Equal to PlayActionParams(1): the curve byte, bank ID 1 with its low byte first, then bank
  // type 0.
  play.params = {4, 1, 0, 0, 0, 0, 0, 0, 0};
  HircAction stop;
  stop.id = 12;
  stop.type = ZuActionType_Stop_ALL;
  stop.params = {4, 6};
  const std::vector<uint8_t> list = WriteExceptions({{5, false}, {6, true}});
  // The exception list has to end the parameters, so it is appended after the two leading bytes.
  stop.params.insert(stop.params.end(), list.begin(), list.end());
  HircAction setVol;
  setVol.id = 13;
  setVol.type = ZuActionType_SetVolume_M;
  ByteWriter sv;
  sv.U8(4).U8(2).F32(-3.f).F32(-1.f).F32(1.f).VarU32(0);
  setVol.params = sv.Data();
  HircAttenuation att;
  att.id = 20;
  att.curveToUse[0] = 0;
  att.curves.push_back({2, {{0.f, 0.f, 4}, {100.f, -1.f, 4}}});
  att.rtpcCurves.push_back({7, 0, 0, 3, 8, 0, {{0.f, 1.f, 4}, {1.f, 0.f, 4}}});
  ByteWriter source;
  source.U32(9).U32(0x00040001).U8(0).U32(77).U32(0).U8(0);
  HircBus bus;
  bus.id = 30;
  ByteWriter unknown;
  unknown.U32(40).U32(0xDEADBEEF);

  const HircItemBody actions[] = {{ZuBank::HIRCType_Action, WriteActionBody(play)},
                                  {ZuBank::HIRCType_Action, WriteActionBody(stop)},
                                  {ZuBank::HIRCType_Action, WriteActionBody(setVol)}};
  std::vector<std::vector<uint8_t>> seeds;
  // The actions come before the event that lists their IDs 11, 12 and 13.
  seeds.push_back(WriteHircChunkBody({actions[0], actions[1], actions[2],
                                      {ZuBank::HIRCType_Event, WriteEventBody(14, {11, 12, 13})}}));
  seeds.push_back(WriteHircChunkBody({{ZuBank::HIRCType_Attenuation, WriteAttenuationBody(att)}}));
  // Event 15 appears twice, which puts a duplicate ID in one chunk. The bus has parent 0, so its
  // body includes the device share set field.
  seeds.push_back(WriteHircChunkBody({{2, source.Data()}, {ZuBank::HIRCType_Bus, WriteBusBody(bus)}, {200, unknown.Data()}, actions[0],
                                      {ZuBank::HIRCType_Event, WriteEventBody(15, {11})},
                                      {ZuBank::HIRCType_Event, WriteEventBody(15, {11})}}));
  // A chunk with no items is just a zero count.
  seeds.push_back(WriteHircChunkBody({}));
  // Actor-mixers: the parent names a child that loads after it and attaches itself.
  HircNodeBase child;
  child.parent = 60;
  // HircProp holds raw bits, so a float value must go through FloatBits: -3 becomes 0xC0400000. A
  // plain conversion to an integer would store a different value.
  child.props = {{ZuPropID_Volume, FloatBits(-3.f)}};
  seeds.push_back(WriteHircChunkBody({{ZuBank::HIRCType_ActorMixer, WriteActorMixerBody(60, HircNodeBase(), {61})},
                                      {ZuBank::HIRCType_ActorMixer, WriteActorMixerBody(61, child, {})}}));
  // An audio-device share set on the dummy sink, with one device effect bypassed.
  HircAudioDevice device;
  device.id = 70;
  device.pluginID = 0xB50007;
  device.media = {71};
  device.properties = {{3, 1, 0.5f}};
  // Flags 3 sets the bypass and share-set bits of this one slot. The bypass-all byte is still
  // written, as 0.
  device.effects = {{0, 72, 3}};
  seeds.push_back(WriteHircChunkBody({{ZuBank::HIRCType_AudioDevice, WriteAudioDeviceBody(device)}}));
  // A weighted random container of two children, continuous with a loop range.
  HircRanSeqCntr cntr;
  cntr.id = 80;
  cntr.mode = 0;
  cntr.loopCount = 2;
  cntr.loopMax = 3;
  // Replaces the default flags: continuous is added, global stays, and the reset-playlist bit is
  // dropped.
  cntr.flags = 0x08 | 0x10;
  cntr.children = {81, 82};
  // The weights stand in the ratio one to three.
  cntr.playlist = {{81, 50000}, {82, 150000}};
  seeds.push_back(WriteHircChunkBody({{ZuBank::HIRCType_RanSeqCntr, WriteRanSeqCntrBody(cntr)}}));
  // A share set and a custom effect of a plug-in not registered, with media, a curve and values.
  HircFx fx;
  fx.id = 80;
  fx.pluginID = 0x00990002;
  fx.params = {1, 2};
  fx.media = {81, 82};
  fx.curves.push_back({7, 0, 2, 3, 8, 0, {{0.f, 1.f, 4}, {1.f, 0.f, 4}}});
  fx.properties = {{3, 2, 0.25f}, {300, 3, 1.f}};
  seeds.push_back(WriteHircChunkBody({{ZuBank::HIRCType_FxShareSet, WriteFxBody(fx)}}));
  // Only the ID changes, so this body differs from the share set's in its first four bytes alone,
  // and the item type tells the two apart.
  fx.id = 83;
  seeds.push_back(WriteHircChunkBody({{ZuBank::HIRCType_FxCustom, WriteFxBody(fx)}}));
  HircSwitchCntr sw;
  sw.id = 31;
  sw.group = 70;
  sw.defaultValue = 72;
  sw.continuous = 1;
  sw.packages = {{71, {5}}, {72, {5, 6}}};
  sw.settings = {{5, 0x03, 1, 100, 50}};
  seeds.push_back(WriteHircChunkBody({{ZuBank::HIRCType_SwitchCntr, WriteSwitchCntrBody(sw)}}));
  seeds.push_back(WriteHircChunkBody({{ZuBank::HIRCType_LayerCntr, WriteLayerCntrBody(SeedLayerCntr())}}));
  seeds.push_back(WriteHircChunkBody(SeedModulatorItems()));
  return seeds;
}

std::vector<HircItemBody> SeedModulatorItems() {
  // Float properties go through this helper, while integer ones such as scope, waveform and loops
  // are given plainly. Mixing them up changes the value: a plain 1 read as a float is a tiny
  // denormal number, not 1.0.
  auto f = [](float in_f) { return FloatBits(in_f); };
  // An LFO whose depth follows a game parameter, an envelope whose sustain follows the LFO, and a
  // time modulator whose rate follows another game parameter; each with a drawn range.
  HircModulator lfo;
  lfo.id = 40;
  lfo.props = {{ZuModulatorPropID_Scope, 1}, {ZuModulatorPropID_Lfo_Depth, f(80.f)},
               {ZuModulatorPropID_Lfo_Frequency, f(2.f)}, {ZuModulatorPropID_Lfo_Waveform, 1},
               {ZuModulatorPropID_Lfo_PWM, f(0.3f)}};
  lfo.ranges = {{ZuModulatorPropID_Lfo_Frequency, f(1.f), f(4.f)}};
  lfo.curves = {{80, 0, 0, ZuModulatorPropID_Lfo_Depth, 41, 0, {{0.f, 0.f, 4}, {100.f, 100.f, 4}}}};
  HircModulator env;
  env.id = 42;
  env.props = {{ZuModulatorPropID_Scope, 0},
               {ZuModulatorPropID_Envelope_AttackTime, f(0.1f)},
               {ZuModulatorPropID_Envelope_DecayTime, f(0.2f)},
               {ZuModulatorPropID_Envelope_SustainLevel, f(0.5f)},
               {ZuModulatorPropID_Envelope_ReleaseTime, f(0.3f)},
               {ZuModulatorPropID_Envelope_TriggerOn, 1}};
  env.ranges = {{ZuModulatorPropID_Envelope_AttackTime, f(0.f), f(0.05f)}};
  // The first field, 40, is the LFO's ID, and type 4 marks the source as a modulator where the
  // other two curves use 0. If lfo.id changes, this must change with it.
  env.curves = {{40, 4, 0, ZuModulatorPropID_Envelope_SustainLevel, 43, 0, {{0.f, 0.f, 4}, {1.f, 1.f, 4}}}};
  HircModulator time;
  time.id = 44;
  time.props = {{ZuModulatorPropID_Scope, 2}, {ZuModulatorPropID_Time_Duration, f(2.f)},
                {ZuModulatorPropID_Time_Loops, 3}, {ZuModulatorPropID_Time_PlaybackRate, f(1.5f)},
                {ZuModulatorPropID_Time_InitialDelay, f(0.1f)}};
  // Loops is an integer property, so its bounds are plain 1 and 4, unlike the float ranges above.
  time.ranges = {{ZuModulatorPropID_Time_Loops, 1, 4}};
  time.curves = {{81, 0, 0, ZuModulatorPropID_Time_PlaybackRate, 45, 0, {{0.f, 0.5f, 4}, {100.f, 2.f, 4}}}};
  // The LFO comes before the envelope whose curve refers to it.
  return {{ZuBank::HIRCType_Lfo, WriteModulatorBody(lfo)},
          {ZuBank::HIRCType_Envelope, WriteModulatorBody(env)},
          {ZuBank::HIRCType_TimeMod, WriteModulatorBody(time)}};
}

HircLayerCntr SeedLayerCntr() {
  HircLayerCntr c;
  c.id = 32;
  c.children = {5, 6};
  HircLayer l;
  l.id = 33;
  l.crossfadeID = 80;
  l.curves.push_back({80, 0, 2, 0, 34, 0, {{0.f, 0.f, 4}, {100.f, -6.f, 4}}});
  // The two children trade places along the crossfade: child 5 is at 1 for 0 and 50 and falls to 0
  // at 100, while child 6 is at 0 until 50 and rises to 1 at 100.
  l.assocs = {{5, {{0, 1, 4}, {50, 1, 4}, {100, 0, 4}}}, {6, {{0, 0, 9}, {50, 0, 4}, {100, 1, 4}}}};
  c.layers = {l};
  c.continuous = 1;
  return c;
}

bool WriteHircFuzzSeeds(const std::string& in_dir) {
  // The result is not checked because the directory may already exist. mkdir creates just the last
  // path component, so a missing parent shows up as a failed fopen and a false return.
  mkdir(in_dir.c_str(), 0755);
  const std::vector<std::vector<uint8_t>> seeds = HircSeedChunks();
  for (size_t i = 0; i < seeds.size(); ++i) {
    const std::string path = in_dir + "/seed_" + std::to_string(i) + ".hirc";
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = fwrite(seeds[i].data(), 1, seeds[i].size(), f) == seeds[i].size();
    // fclose runs first in the condition, so the file is closed even after a short write, and an
    // error while flushing buffered data also counts as failure. Files written before the failure
    // stay on disk.
    if (fclose(f) != 0 || !ok) return false;
  }
  return true;
}

ZURESULT LoadHircItem(CZuAudioLibIndex& io_index, uint8_t in_uType, const std::vector<uint8_t>& in_body,
                      CZuIndexable** out_ppObj) {
  // Cleared up front so that the caller sees null on each failing path; the object is stored only
  // after a successful load.
  if (out_ppObj) *out_ppObj = nullptr;
  const ZuHircItemType* pType = g_hircItemReaders.Find(in_uType);
  // A type with no entry, or an entry without a create function, is reported as not implemented
  // before the body is looked at.
  if (!pType || !pType->pfnCreate) return ZU_NotImplemented;
  const ZuReadCursor body(in_body.data(), (ZuUInt32)in_body.size());
  CZuIndexable* pObj = nullptr;
  const ZURESULT res = ZuHircLoadItem(*pType, body, io_index, pObj);
  if (res != ZU_Success) return res;
  if (out_ppObj) *out_ppObj = pObj;
  return ZU_Success;
}

// An action that fails to load is skipped, so the result can be shorter than in_uCount. Compare
// the sizes before assuming that element i has ID i + 1.
std::vector<CZuIndexable*> IndexPlayActions(CZuAudioLibIndex& io_index, uint32_t in_uCount) {
  std::vector<CZuIndexable*> actions;
  for (uint32_t id = 1; id <= in_uCount; ++id) {
    HircAction a;
    a.id = id;
    a.type = ZuActionType_Play;
    a.params = {4, 0, 0, 0, 0, 0, 0, 0, 0};
    CZuIndexable* p = nullptr;
    if (LoadHircItem(io_index, ZuBank::HIRCType_Action, WriteActionBody(a), &p) == ZU_Success) actions.push_back(p);
  }
  return actions;
}

// Twelve bytes per node and no count, since the dialogue event states the tree's size in bytes.
std::vector<uint8_t> WriteTreeNodes(const std::vector<HircTreeNode>& in_nodes) {
  ByteWriter w;
  for (const HircTreeNode& n : in_nodes) w.U32(n.key).U32(n.children).U16(n.weight).U16(n.probability);
  return w.Data();
}

std::vector<uint8_t> WriteDialogueEventBody(const HircDialogueEvent& in_event) {
  ByteWriter w;
  w.U32(in_event.id).U8(in_event.probability);
  w.U32(in_event.argumentCountOverride >= 0 ? (uint32_t)in_event.argumentCountOverride
                                            : (uint32_t)in_event.arguments.size());
  for (uint32_t a : in_event.arguments) w.U32(a).U8(0);
  // The tree is built in its own buffer because its byte size is written ahead of it. The size
  // covers the nodes but not the mode byte in between: three nodes give 36.
  const std::vector<uint8_t> tree = WriteTreeNodes(in_event.nodes);
  w.U32(in_event.treeSizeOverride >= 0 ? (uint32_t)in_event.treeSizeOverride : (uint32_t)tree.size());
  w.U8(in_event.mode).Bytes(tree);
  w.U8(in_event.propCountOverride >= 0 ? (uint32_t)in_event.propCountOverride : (uint32_t)in_event.props.size());
  for (const HircProp& p : in_event.props) w.U8(p.id);
  for (const HircProp& p : in_event.props) w.U32(p.bits);
  w.U8(in_event.rangeCountOverride >= 0 ? (uint32_t)in_event.rangeCountOverride : (uint32_t)in_event.ranges.size());
  for (const HircRange& r : in_event.ranges) w.U8(r.id);
  for (const HircRange& r : in_event.ranges) w.U32(r.minBits).U32(r.maxBits);
  return w.Data();
}

void WriteLayer(ByteWriter& io_w, const HircLayer& in_layer) {
  io_w.U32(in_layer.id);
  // The curve list goes to a separate buffer so that its count can be patched without a second
  // version of WriteRtpcCurveList.
  ByteWriter curves;
  WriteRtpcCurveList(curves, in_layer.curves);
  std::vector<uint8_t> c = curves.Data();
  if (in_layer.curveCountOverride >= 0) {
    // The list starts with its 16-bit count, low byte first, so these two bytes exist even when
    // there are no curves. An override of 300 (0x012C) stores 0x2C, then 0x01.
    c[0] = (uint8_t)in_layer.curveCountOverride;
    c[1] = (uint8_t)(in_layer.curveCountOverride >> 8);
  }
  io_w.Bytes(c);
  io_w.U32(in_layer.crossfadeID).U8(in_layer.crossfadeType);
  io_w.U32(in_layer.assocCountOverride >= 0 ? (uint32_t)in_layer.assocCountOverride
                                            : (uint32_t)in_layer.assocs.size());
  for (const HircLayerAssoc& a : in_layer.assocs) {
    io_w.U32(a.childID).U32(a.pointCountOverride >= 0 ? (uint32_t)a.pointCountOverride : (uint32_t)a.points.size());
    for (const ZuRTPCGraphPoint& p : a.points) io_w.Point(p);
  }
}

std::vector<uint8_t> WriteLayerCntrBody(const HircLayerCntr& in_cntr) {
  ByteWriter w;
  w.U32(in_cntr.id);
  WriteNodeBase(w, in_cntr.node);
  w.U32(in_cntr.childCountOverride >= 0 ? (uint32_t)in_cntr.childCountOverride : (uint32_t)in_cntr.children.size());
  for (uint32_t id : in_cntr.children) w.U32(id);
  w.U32(in_cntr.layerCountOverride >= 0 ? (uint32_t)in_cntr.layerCountOverride : (uint32_t)in_cntr.layers.size());
  for (const HircLayer& l : in_cntr.layers) WriteLayer(w, l);
  // This byte comes after the variable-length layers, so a wrong count in one of them also shifts
  // where it is read.
  w.U8(in_cntr.continuous);
  return w.Data();
}

}  // namespace ZuTest

namespace ZuTest {

// Modulators carry no node block: the bundles follow the ID directly, and the curve list closes
// the body.
std::vector<uint8_t> WriteModulatorBody(const HircModulator& in_m) {
  ByteWriter w;
  w.U32(in_m.id).U8((uint32_t)in_m.props.size());
  for (const HircProp& p : in_m.props) w.U8(p.id);
  for (const HircProp& p : in_m.props) w.U32(p.bits);
  w.U8((uint32_t)in_m.ranges.size());
  for (const HircRange& r : in_m.ranges) w.U8(r.id);
  for (const HircRange& r : in_m.ranges) w.U32(r.minBits).U32(r.maxBits);
  WriteRtpcCurveList(w, in_m.curves);
  return w.Data();
}

// The shifts put the low byte first whatever the host's byte order: 0x12345678 becomes 78 56 34
// 12. The result is nine bytes long.
std::vector<uint8_t> PlayActionParams(uint32_t in_bankID, uint32_t in_bankType) {
  std::vector<uint8_t> p = {4};
  for (int b = 0; b < 4; ++b) p.push_back((uint8_t)(in_bankID >> (8 * b)));
  for (int b = 0; b < 4; ++b) p.push_back((uint8_t)(in_bankType >> (8 * b)));
  return p;
}

}  // namespace ZuTest
