/*
 * Builds test banks by appending tagged chunks to one output buffer, in the order the calls are
 * made. Most builders fill a local ByteWriter and pass its bytes to Chunk, which puts tag and size
 * in front once the body is complete. A misstated size or count changes the number written and
 * leaves the bytes as they are. The static body functions return a body without that framing, and
 * the file functions write finished bytes to disk.
 */
#include "support/ZuTestBankWriter.h"

#include "support/ZuTestHircWriter.h"

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

namespace ZuTest {

BankWriter& BankWriter::Chunk(ZuUInt32 in_tag, const std::vector<ZuUInt8>& in_body, Misstate in_size) {
  // The size covers the body alone, so a 40-byte body takes 48 bytes in the bank.
  m_out.U32(in_tag).U32(in_size.Or(in_body.size())).Raw(in_body);
  return *this;
}

BankWriter& BankWriter::Header(const BankHeaderSpec& in_spec) {
  ByteWriter b;
  b.U32(in_spec.uVersion).U32(in_spec.uBankID).U32(in_spec.uLanguageID);
  b.U16(in_spec.uAlignment).U16(in_spec.uDeviceAllocated).U32(in_spec.uProjectID);
  // Without extra bytes the body is 20 bytes before this version and 40 from it on, when the type
  // and 16 filler bytes are added.
  if (in_spec.uVersion >= ZuBank::kFirstVersionWithBankType) {
    b.U32(in_spec.uBankType);
    for (int i = 0; i < 16; ++i) b.U8(0xA0 + i);
  }
  b.Zeros(in_spec.uExtraBytes);
  return Chunk(ZuBank::BankHeaderChunkID, b.Bytes(), in_spec.size);
}

BankWriter& BankWriter::MediaIndex(const std::vector<ZuBank::MediaHeader>& in_entries, Misstate in_size) {
  ByteWriter b;
  for (const ZuBank::MediaHeader& e : in_entries) b.U32(e.id).U32(e.uOffset).U32(e.uSize);
  return Chunk(ZuBank::BankDataIndexChunkID, b.Bytes(), in_size);
}

BankWriter& BankWriter::Data(const std::vector<ZuUInt8>& in_bytes, Misstate in_size) {
  return Chunk(ZuBank::BankDataChunkID, in_bytes, in_size);
}

BankWriter& BankWriter::Media(const std::vector<MediaSpec>& in_media) {
  std::vector<ZuBank::MediaHeader> index;
  ByteWriter data;
  for (const MediaSpec& m : in_media) {
    data.Zeros(m.uGapBefore);
    // The offset is taken after the gap and before the medium's bytes, so it counts from the start
    // of the data body. Sizes 40, 0 and 40 with gaps 0, 0 and 16 give offsets 0, 40 and 56.
    index.push_back(ZuBank::MediaHeader{m.id, (ZuUInt32)data.Size(), (ZuUInt32)m.bytes.size()});
    data.Raw(m.bytes);
  }
  MediaIndex(index);
  return Data(data.Bytes());
}

BankWriter& BankWriter::Hierarchy(const std::vector<HircItemSpec>& in_items, Misstate in_count, Misstate in_size,
                                  size_t in_uTrailingBytes) {
  ByteWriter b;
  b.U32(in_count.Or(in_items.size()));
  for (const HircItemSpec& item : in_items) {
    // The section size includes the 4-byte ID but not the type or the size field: a 3-byte body
    // gives 7.
    b.U8(item.uType).U32(item.sectionSize.Or(item.body.size() + 4)).U32(item.id).Raw(item.body);
  }
  b.Zeros(in_uTrailingBytes);
  return Chunk(ZuBank::BankHierarchyChunkID, b.Bytes(), in_size);
}

BankWriter& BankWriter::BankNames(const std::vector<BankNameSpec>& in_names, Misstate in_count) {
  ByteWriter b;
  b.U32(1).U32(in_count.Or(in_names.size()));
  // The length takes one byte and the name has no terminator, so a name must stay within 255
  // characters.
  for (const BankNameSpec& n : in_names) b.U32(n.bankID).U8((ZuUInt32)n.name.size()).CStr(n.name, false);
  return Chunk(ZuBank::BankStrMapChunkID, b.Bytes());
}

std::vector<ZuUInt8> BankWriter::GlobalSettingsBody(const GlobalSettingsSpec& s) {
  ByteWriter b;
  b.U16(s.uFilterBehavior).F32(s.fVolumeThresholdDB).U16(s.uMaxVoices).U16(s.uMaxDangerousVirtVoices);
  // Only the four outer counts can be misstated; those of transitions and points inside a group
  // are true.
  b.U32(s.stateGroupCount.Or(s.stateGroups.size()));
  for (const StateGroupSpec& g : s.stateGroups) {
    b.U32(g.id).U32(g.uDefaultTime).U32((ZuUInt32)g.transitions.size());
    for (const StateGroupSpec::Transition& t : g.transitions) b.U32(t.from).U32(t.to).U32(t.time);
  }
  b.U32(s.switchGroupCount.Or(s.switchGroups.size()));
  for (const SwitchGroupSpec& g : s.switchGroups) {
    b.U32(g.id).U32(g.paramID).U8(g.uParamType).U32((ZuUInt32)g.points.size());
    for (const SwitchGroupSpec::Point& p : g.points) b.F32(p.from).U32(p.to).U32(p.interp);
  }
  b.U32(s.gameParamCount.Or(s.gameParams.size()));
  for (const GameParamSpec& p : s.gameParams) b.U32(p.id).F32(p.fDefault).U32(p.uRamping).F32(p.fUp).F32(p.fDown).U8(p.uBuiltIn);
  b.U32(s.textureCount.Or(s.textures.size()));
  for (const TextureSpec& t : s.textures) {
    b.U32(t.id);
    for (int i = 0; i < 6; ++i) b.F32(t.f[i]);
  }
  return b.Bytes();
}

BankWriter& BankWriter::GlobalSettings(const GlobalSettingsSpec& in_spec) {
  return Chunk(ZuBank::BankStateMgrChunkID, GlobalSettingsBody(in_spec));
}

std::vector<ZuUInt8> BankWriter::EnvSettingsBody(const std::vector<EnvCurveSpec>& in_curves) {
  ByteWriter b;
  // No curve count is written, so a reader must know how many to expect. Two points in the first
  // of six curves and none in the others make 28 + 5 x 4 = 48 bytes.
  for (const EnvCurveSpec& c : in_curves) {
    b.U8(c.uEnabled).U8(c.uScaling).U16(c.pointCount.Or(c.points.size()));
    for (const EnvCurveSpec::Point& p : c.points) b.F32(p.from).F32(p.to).U32(p.interp);
  }
  return b.Bytes();
}

BankWriter& BankWriter::EnvSettings(const std::vector<EnvCurveSpec>& in_curves) {
  return Chunk(ZuBank::BankEnvSettingChunkID, EnvSettingsBody(in_curves));
}

BankWriter& BankWriter::CustomPlatform(const std::string& in_name, bool in_bTerminate) {
  ByteWriter b;
  b.CStr(in_name, in_bTerminate);
  return Chunk(ZuBank::BankCustomPlatformName, b.Bytes());
}

BankWriter& BankWriter::Plugins(const std::vector<PluginSpec>& in_plugins, Misstate in_count) {
  ByteWriter b;
  b.U32(in_count.Or(in_plugins.size()));
  for (const PluginSpec& p : in_plugins) b.U32(p.pluginID).CStr(p.library);
  return Chunk(ZuBank::BankInitChunkID, b.Bytes());
}

BankWriter& BankWriter::Raw(const std::vector<ZuUInt8>& in_bytes) {
  m_out.Raw(in_bytes);
  return *this;
}

std::vector<ZuUInt8> BankWriter::SourceRecord(ZuUInt32 in_pluginID, ZuUInt8 in_uStreamType, ZuUInt32 in_sourceID,
                                              ZuUInt32 in_uInMemorySize, ZuUInt8 in_uFlags,
                                              const std::vector<ZuUInt8>& in_params) {
  ByteWriter b;
  b.U32(in_pluginID).U8(in_uStreamType).U32(in_sourceID).U32(in_uInMemorySize).U8(in_uFlags);
  // Only IDs whose low four bits are 2 carry a parameter block, and they have its size even when
  // it is empty. 0x00040001 gives a 14-byte record and drops in_params; 0x00650002 without
  // parameters gives 18.
  if ((in_pluginID & 0xF) == 2) b.U32((ZuUInt32)in_params.size()).Raw(in_params);
  return b.Bytes();
}

bool BankWriter::WriteFile(const std::string& in_path, const std::vector<ZuUInt8>& in_bytes) {
  FILE* f = fopen(in_path.c_str(), "wb");
  if (!f) return false;
  // An empty vector may have a null data pointer, so fwrite is skipped and the file is left empty.
  const bool ok = in_bytes.empty() || fwrite(in_bytes.data(), 1, in_bytes.size(), f) == in_bytes.size();
  // Closing comes first so that the file is closed after a failed write too, and an error while
  // flushing counts as failure.
  return fclose(f) == 0 && ok;
}

bool BankWriter::WriteNamed(const std::string& in_dir, const std::string& in_name) const {
  return WriteFile(in_dir + "/" + in_name + ".bnk", Bytes());
}

bool BankWriter::WriteByID(const std::string& in_dir, ZuUInt32 in_bankID) const {
  return WriteFile(in_dir + "/" + std::to_string(in_bankID) + ".bnk", Bytes());
}

bool BankWriter::WriteMediaFile(const std::string& in_dir, ZuUInt32 in_mediaID, const std::vector<ZuUInt8>& in_bytes) {
  const std::string dir = in_dir + "/Media";
  // The result is ignored because the directory may exist already; if it cannot be made, opening
  // the file fails. in_dir itself must exist.
  mkdir(dir.c_str(), 0755);
  return WriteFile(dir + "/" + std::to_string(in_mediaID) + ".fem", in_bytes);
}

std::vector<std::vector<ZuUInt8>> BankWriter::SeedBanks() {
  std::vector<std::vector<ZuUInt8>> seeds;
  const std::vector<ZuUInt8> medium(40, 0x5A);

  GlobalSettingsSpec settings;
  settings.stateGroups.push_back(StateGroupSpec{100, 250, {{1, 2, 300}}});
  settings.switchGroups.push_back(SwitchGroupSpec{200, 300, 0, {{0.0f, 7, 4}, {50.0f, 8, 4}}});
  settings.gameParams.push_back(GameParamSpec{300, 0.5f, 1, 10.0f, 20.0f, 3});
  settings.textures.push_back(TextureSpec{400, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f}});
  std::vector<EnvCurveSpec> curves(6);
  curves[0].points = {{0.0f, 0.0f, 4}, {100.0f, -96.0f, 4}};

  BankWriter all;
  all.Header()
      .Plugins({{0x00650002, "libfx"}})
      .GlobalSettings(settings)
      .EnvSettings(curves)
      .CustomPlatform("Android")
      .Media({{11, medium, 0}, {0, {}, 0}, {12, medium, 16}})
      .Hierarchy({{2, 1001, SourceRecord(0x00040001, 0, 11, 40, 0)}, {4, 1002, {0, 0, 0, 0}}, {99, 1003, {1, 2, 3}}})
      .BankNames({{5, "Other"}, {6, "Third"}});
  seeds.push_back(all.Bytes());

  BankWriter old;
  BankHeaderSpec h148;
  h148.uVersion = 148;
  old.Header(h148).Media({{21, medium, 0}});
  seeds.push_back(old.Bytes());

  BankWriter v134;
  BankHeaderSpec h134;
  h134.uVersion = 134;
  v134.Header(h134).Media({{31, medium, 4}});
  seeds.push_back(v134.Bytes());

  BankWriter headerOnly;
  headerOnly.Header();
  seeds.push_back(headerOnly.Bytes());

  BankWriter unknown;
  // The hierarchy body is just a zero count, and a reader gets to it only by stepping over the
  // 4-byte chunk body before it.
  unknown.Header().Chunk(ZuBank::MakeTag('X', 'Y', 'Z', 'W'), {1, 2, 3, 4}).Hierarchy({});
  seeds.push_back(unknown.Bytes());
  return seeds;
}

bool BankWriter::WriteFuzzSeeds(const std::string& in_dir) {
  mkdir(in_dir.c_str(), 0755);
  const std::vector<std::vector<ZuUInt8>> seeds = SeedBanks();
  // Files are numbered by position in SeedBanks, so a seed inserted there renames those after it.
  // The first failure stops the loop and leaves earlier files in place.
  for (size_t i = 0; i < seeds.size(); ++i)
    if (!WriteFile(in_dir + "/seed_" + std::to_string(i) + ".bnk", seeds[i])) return false;
  return true;
}

HircItemSpec BankWriter::ObjectBus(ZuUInt32 in_busID, ZuUInt32 in_deviceShareSet) {
  HircBus bus;
  bus.id = in_busID;
  bus.deviceShareset = in_deviceShareSet;
  bus.channelConfig = 0x300;  // objects, no channels
  const std::vector<ZuUInt8> body = WriteBusBody(bus);
  // The first four bytes are the ID, which Hierarchy writes itself; kept here, it would appear
  // twice and shift the fields after it.
  return HircItemSpec(ZuBank::HIRCType_Bus, in_busID, std::vector<ZuUInt8>(body.begin() + 4, body.end()));
}

}  // namespace ZuTest
