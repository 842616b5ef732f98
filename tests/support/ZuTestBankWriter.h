// Builds banks byte by byte from their documented layout: the header, the media index and data, the
// hierarchy framing, bank names, global and environment settings, the custom platform and the
// plug-in list. Every size and count can be misstated to make bad banks. Writes "Name.bnk",
// "<ID>.bnk", "Media/<ID>.fem" and fuzz seeds.
#pragma once

#include <string>
#include <vector>

#include "ZU/SoundEngine/Common/ZuBankFormat.h"
#include "support/ZuTestByteWriter.h"

namespace ZuTest {

// A size or count as written: the true one unless misstated.
struct Misstate {
  bool bSet = false;
  ZuUInt32 uValue = 0;
  static Misstate As(ZuUInt32 in_u) {
    Misstate m;
    m.bSet = true;
    m.uValue = in_u;
    return m;
  }
  ZuUInt32 Or(size_t in_uTrue) const { return bSet ? uValue : (ZuUInt32)in_uTrue; }
};

struct BankHeaderSpec {
  ZuUInt32 uVersion = ZuBank::kBankVersion;
  ZuUInt32 uBankID = 1;
  ZuUInt32 uLanguageID = 0;
  ZuUInt16 uAlignment = 16;
  ZuUInt16 uDeviceAllocated = 0;
  ZuUInt32 uProjectID = 0;
  ZuUInt32 uBankType = 0;        // written from version 143
  ZuUInt32 uExtraBytes = 0;      // after the fields
  Misstate size;                 // of the body
};

struct MediaSpec {
  ZuUInt32 id;
  std::vector<ZuUInt8> bytes;
  ZuUInt32 uGapBefore = 0;       // bytes of DATA before this medium
};

struct HircItemSpec {
  HircItemSpec(ZuUInt8 in_uType, ZuUInt32 in_id, std::vector<ZuUInt8> in_body = {}, Misstate in_size = Misstate())
      : uType(in_uType), id(in_id), body(in_body), sectionSize(in_size) {}
  ZuUInt8 uType;
  ZuUInt32 id;
  std::vector<ZuUInt8> body;     // after the ID
  Misstate sectionSize;
};

struct StateGroupSpec {
  ZuUInt32 id;
  ZuUInt32 uDefaultTime;
  struct Transition {
    ZuUInt32 from, to, time;
  };
  std::vector<Transition> transitions;
};
struct SwitchGroupSpec {
  ZuUInt32 id;
  ZuUInt32 paramID;
  ZuUInt8 uParamType;
  struct Point {
    ZuReal32 from;
    ZuUInt32 to;
    ZuUInt32 interp;
  };
  std::vector<Point> points;
};
struct GameParamSpec {
  ZuUInt32 id;
  ZuReal32 fDefault;
  ZuUInt32 uRamping;
  ZuReal32 fUp, fDown;
  ZuUInt8 uBuiltIn;
};
struct TextureSpec {
  ZuUInt32 id;
  ZuReal32 f[6];
};
struct GlobalSettingsSpec {
  ZuUInt16 uFilterBehavior = 0;
  ZuReal32 fVolumeThresholdDB = -80.0f;
  ZuUInt16 uMaxVoices = 64;
  ZuUInt16 uMaxDangerousVirtVoices = 128;
  std::vector<StateGroupSpec> stateGroups;
  std::vector<SwitchGroupSpec> switchGroups;
  std::vector<GameParamSpec> gameParams;
  std::vector<TextureSpec> textures;
  Misstate stateGroupCount, switchGroupCount, gameParamCount, textureCount;
};

struct EnvCurveSpec {
  ZuUInt8 uEnabled = 1;
  ZuUInt8 uScaling = 0;
  struct Point {
    ZuReal32 from, to;
    ZuUInt32 interp;
  };
  std::vector<Point> points;
  Misstate pointCount;
};

struct BankNameSpec {
  ZuUInt32 bankID;
  std::string name;
};

struct PluginSpec {
  ZuUInt32 pluginID;
  std::string library;
};

class BankWriter {
 public:
  BankWriter& Header(const BankHeaderSpec& in_spec = BankHeaderSpec());
  // A chunk of any tag, its size as given or misstated.
  BankWriter& Chunk(ZuUInt32 in_tag, const std::vector<ZuUInt8>& in_body, Misstate in_size = Misstate());
  // DIDX and DATA for the media, in order, each after its gap.
  BankWriter& Media(const std::vector<MediaSpec>& in_media);
  BankWriter& MediaIndex(const std::vector<ZuBank::MediaHeader>& in_entries, Misstate in_size = Misstate());
  BankWriter& Data(const std::vector<ZuUInt8>& in_bytes, Misstate in_size = Misstate());
  BankWriter& Hierarchy(const std::vector<HircItemSpec>& in_items, Misstate in_count = Misstate(),
                        Misstate in_size = Misstate(), size_t in_uTrailingBytes = 0);
  BankWriter& BankNames(const std::vector<BankNameSpec>& in_names, Misstate in_count = Misstate());
  BankWriter& GlobalSettings(const GlobalSettingsSpec& in_spec);
  // Six curves: obstruction volume, LPF, HPF, then occlusion volume, LPF, HPF.
  BankWriter& EnvSettings(const std::vector<EnvCurveSpec>& in_curves);
  BankWriter& CustomPlatform(const std::string& in_name, bool in_bTerminate = true);
  BankWriter& Plugins(const std::vector<PluginSpec>& in_plugins, Misstate in_count = Misstate());
  BankWriter& Raw(const std::vector<ZuUInt8>& in_bytes);

  const std::vector<ZuUInt8>& Bytes() const { return m_out.Bytes(); }
  std::vector<ZuUInt8>& Bytes() { return m_out.Bytes(); }

  static std::vector<ZuUInt8> GlobalSettingsBody(const GlobalSettingsSpec& in_spec);
  static std::vector<ZuUInt8> EnvSettingsBody(const std::vector<EnvCurveSpec>& in_curves);
  // A source record of a sound or music track.
  static std::vector<ZuUInt8> SourceRecord(ZuUInt32 in_pluginID, ZuUInt8 in_uStreamType, ZuUInt32 in_sourceID,
                                           ZuUInt32 in_uInMemorySize, ZuUInt8 in_uFlags,
                                           const std::vector<ZuUInt8>& in_params = std::vector<ZuUInt8>());

  // A top bus whose channel configuration is audio objects, on the device of in_deviceShareSet: its
  // voices reach the device as objects, each with its own buffer and positioning.
  static HircItemSpec ObjectBus(ZuUInt32 in_busID, ZuUInt32 in_deviceShareSet);

  // <dir>/<name>.bnk, <dir>/<ID>.bnk; false when the file cannot be written.
  bool WriteNamed(const std::string& in_dir, const std::string& in_name) const;
  bool WriteByID(const std::string& in_dir, ZuUInt32 in_bankID) const;
  static bool WriteMediaFile(const std::string& in_dir, ZuUInt32 in_mediaID, const std::vector<ZuUInt8>& in_bytes);
  static bool WriteFile(const std::string& in_path, const std::vector<ZuUInt8>& in_bytes);

  // One bank of every chunk kind, and variants, as fuzz seeds into in_dir (created when missing).
  static bool WriteFuzzSeeds(const std::string& in_dir);
  static std::vector<std::vector<ZuUInt8>> SeedBanks();

 private:
  ByteWriter m_out;
};

}  // namespace ZuTest
