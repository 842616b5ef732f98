#include "ZuTestHircWriter.h"

#include "ZU/SoundEngine/Common/ZuHircItemTypes.h"

namespace ZuTest {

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

std::vector<uint8_t> WriteExceptions(const std::vector<HircExcept>& in_list) {
  ByteWriter w;
  w.VarU32((uint32_t)in_list.size());
  for (const HircExcept& e : in_list) w.U32(e.id).U8(e.bIsBus ? 1 : 0);
  return w.Data();
}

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

void WriteRtpcCurveList(ByteWriter& io_w, const std::vector<HircRtpcCurve>& in_curves) {
  io_w.U16((uint32_t)in_curves.size());
  for (const HircRtpcCurve& c : in_curves) {
    io_w.U32(c.rtpcID).U8(c.rtpcType).U8(c.rtpcAccum).VarU32(c.paramID).U32(c.curveID).U8(c.scaling);
    io_w.U16((uint32_t)c.points.size());
    for (const ZuRTPCGraphPoint& p : c.points) io_w.Point(p);
  }
}

std::vector<uint8_t> WriteAttenuationBody(const HircAttenuation& in_a) {
  ByteWriter w;
  w.U32(in_a.id).U8(in_a.bHeightSpread ? 1 : 0).U8(in_a.bCone ? 1 : 0);
  if (in_a.bCone)
    for (float f : in_a.cone) w.F32(f);
  for (uint8_t u : in_a.curveToUse) w.U8(u);
  w.U8(in_a.curveCountOverride >= 0 ? (uint32_t)in_a.curveCountOverride : (uint32_t)in_a.curves.size());
  for (const HircCurve& c : in_a.curves) {
    w.U8(c.scaling).U16((uint32_t)c.points.size());
    for (const ZuRTPCGraphPoint& p : c.points) w.Point(p);
  }
  WriteRtpcCurveList(w, in_a.rtpcCurves);
  return w.Data();
}

void WriteNodeBase(ByteWriter& io_w, const HircNodeBase& in_n) {
  io_w.U8(in_n.bOverrideFx ? 1 : 0).U8((uint32_t)in_n.effects.size());
  if (!in_n.effects.empty()) {
    io_w.U8(in_n.bBypassAll ? 1 : 0);
    for (const HircFxEntry& e : in_n.effects) io_w.U8(e.slot).U32(e.id).U8(e.flags);
  }
  io_w.U8(in_n.bOverrideMetadata ? 1 : 0).U8((uint32_t)in_n.metadata.size());
  for (const HircMetadataEntry& m : in_n.metadata) io_w.U8(m.index).U32(m.id).U8(m.bShareSet ? 1 : 0);
  io_w.U32(in_n.overrideBus).U32(in_n.parent).U8(in_n.flags);
  io_w.U8((uint32_t)in_n.props.size());
  for (const HircProp& p : in_n.props) io_w.U8(p.id);
  for (const HircProp& p : in_n.props) io_w.U32(p.bits);
  io_w.U8((uint32_t)in_n.ranges.size());
  for (const HircRange& r : in_n.ranges) io_w.U8(r.id);
  for (const HircRange& r : in_n.ranges) io_w.U32(r.minBits).U32(r.maxBits);

  io_w.U8(in_n.posBits);
  if ((in_n.posBits & 0x03) == 0x03) {
    io_w.U8(in_n.pos3DBits);
    const uint32_t posType = (in_n.posBits >> 5) & 3;
    if (posType == 1 || posType == 2) {
      io_w.U8(in_n.pathMode).I32(in_n.pathTransitionMs).U32((uint32_t)in_n.vertices.size());
      for (const HircPathVertex& v : in_n.vertices) io_w.F32(v.x).F32(v.y).F32(v.z).I32(v.durationMs);
      io_w.U32((uint32_t)in_n.pathItems.size());
      for (const HircPathItem& it : in_n.pathItems) io_w.U32(it.verticesOffset).I32(it.numVertices);
      for (const HircPathItem& it : in_n.pathItems) io_w.F32(it.range[0]).F32(it.range[1]).F32(it.range[2]);
    }
  }

  io_w.U8(in_n.auxBits);
  if (in_n.auxBits & 0x08)
    for (uint32_t id : in_n.auxBus) io_w.U32(id);
  io_w.U32(in_n.reflectionsBus);
  io_w.U8(in_n.advBits).U8(in_n.virtualQueue).U16(in_n.maxInstances).U8(in_n.belowThreshold).U8(in_n.hdrBits);
  io_w.Bytes(in_n.stateChunk);
  WriteRtpcCurveList(io_w, in_n.curves);
}

std::vector<uint8_t> WriteActorMixerBody(uint32_t in_id, const HircNodeBase& in_node,
                                         const std::vector<uint32_t>& in_children) {
  ByteWriter w;
  w.U32(in_id);
  WriteNodeBase(w, in_node);
  w.U32((uint32_t)in_children.size());
  for (uint32_t id : in_children) w.U32(id);
  return w.Data();
}

ZURESULT LoadHircItem(CZuAudioLibIndex& io_index, uint8_t in_uType, const std::vector<uint8_t>& in_body,
                      CZuIndexable** out_ppObj) {
  if (out_ppObj) *out_ppObj = nullptr;
  const ZuHircItemType* pType = ZuFindHircItemType(in_uType);
  if (!pType) return ZU_NotImplemented;
  const ZuReadCursor body(in_body.data(), (ZuUInt32)in_body.size());
  CZuIndexable* pObj = nullptr;
  const ZURESULT res = ZuHircLoadItem(*pType, body, io_index, pObj);
  if (res != ZU_Success) return res;
  if (out_ppObj) *out_ppObj = pObj;
  return ZU_Success;
}

}  // namespace ZuTest
