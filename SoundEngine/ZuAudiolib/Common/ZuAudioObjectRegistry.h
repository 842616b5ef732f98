// The audio-object records of one output device (or one mixer plug-in), kept across frames so that
// each object's destination and volume ramp carry on: the triage that sends an object to a system
// object, the passthrough mix or the main mix, and the records' end of frame.
#pragma once

#include "SoundEngine/ZuAudiolib/Common/ZuSinkParams.h"
#include "ZU/SoundEngine/Common/IZuPluginContext.h"
#include "ZU/SoundEngine/Common/ZuArray.h"
#include "ZU/SoundEngine/Common/ZuAudioBuffer.h"
#include "ZU/SoundEngine/Common/ZuAudioObject.h"
#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

// One object's record: its metadata and buffer of this frame, its destination and its matrix.
struct ZuAudioObjectRecord {
  ZuAudioObjectRecord() : eDestination(eDefault), pMixVolumes(nullptr), uMixVolumeFloats(0) {}
  ~ZuAudioObjectRecord() { Term(); }
  // Frees the matrix, the metadata array and an owned name.
  void Term();
  void FreeMixVolumes();

  ZuAudioObject metadata;
  ZuAudioBuffer buffer;
  ZuAudioObjectDestination eDestination;
  ZuReal32* pMixVolumes;       // the previous frame's matrix, 16-byte aligned, or null
  ZuUInt32 uMixVolumeFloats;   // its size

 private:
  ZuAudioObjectRecord(const ZuAudioObjectRecord&) = delete;
  ZuAudioObjectRecord& operator=(const ZuAudioObjectRecord&) = delete;
};

// Records hold no pointer into themselves.
template <>
struct ZuIsTriviallyRelocatable<ZuAudioObjectRecord> : std::true_type {};

class ZuAudioObjectRegistry {
 public:
  typedef ZuAudioObjectRecord Record;

  struct TriageResult {
    Record* pObjectRecord;
    ZuAudioObjectDestination eDestination;
    bool bShouldBeSystem;
    bool bIsRejectedByObjectLimit;
  };

  typedef ZuArray<Record, const Record&, ZuArrayAllocatorNoAlign<ZuMemID_Object>> ArrayRecords;

  // The custom-metadata plug-in that carries a destination (metadata plug-in 900 of company 0).
  static constexpr ZuPluginID kSystemOutputMetaID = 0x3840009;

  ZuAudioObjectRegistry() : m_uNumSystemAudioObjects(0), m_uMaxSystemAudioObjects(0) {}
  ~ZuAudioObjectRegistry() { Term(); }

  // Room for in_uMaxSystemAudioObjects system-eligible records and 100 mixing ones (none when 0);
  // ZU_InsufficientMemory, and nothing kept, when that cannot be had.
  ZURESULT Init(ZuUInt32 in_uMaxSystemAudioObjects);
  // Frees both arrays and everything the records own.
  void Term();

  // In_buffer's channels with the LFE one left out.
  static ZuUInt32 NonLfeChannels(ZuChannelConfig in_cfg);
  static bool ShouldBeSystem(const ZuAudioBuffer& in_buffer, const ZuAudioObject& in_object);

  TriageResult Triage(const ZuAudioBuffer& in_buffer, const ZuAudioObject& in_object,
                      const Zu3DAudioSinkCapabilities& in_caps) const;
  // The record the object's frame went to (channel 0's for a split one); null when none could be
  // made, and then nothing of the object was kept.
  Record* CreateOrUpdateRecord(const TriageResult& in_result, const ZuAudioBuffer& in_buffer, ZuAudioObject& io_object,
                               const Zu3DAudioSinkCapabilities& in_caps);
  // Pointers to the buffer and metadata of every system object refreshed in this frame, in record
  // order; the count written (never above the number the registry was made for).
  ZuUInt32 WriteSystemAudioObjectPointers(ZuAudioObjects& io_objects);
  // End of frame: refreshed records are reset for the next one, the others removed.
  void CollectGarbage();

  Record* FindSystemEligible(ZuAudioObjectID in_key, ZuUInt32 in_uChannel) const;
  Record* FindMixing(ZuAudioObjectID in_key) const;
  Record* InsertSystemEligibleObject(ZuAudioObjectID in_key, ZuUInt32 in_uChannel,
                                     ZuAudioObjectDestination in_eDestination);
  Record* InsertMixing(ZuAudioObjectID in_key, ZuAudioObjectDestination in_eDestination);

  static ZuAudioObjectID ChannelKey(ZuAudioObjectID in_key, ZuUInt32 in_uChannel) {
    return in_key | ((ZuAudioObjectID)(in_uChannel & 0xFF) << 56);
  }

  ZuUInt32 NumSystemAudioObjects() const { return m_uNumSystemAudioObjects; }
  ZuUInt32 MaxSystemAudioObjects() const { return m_uMaxSystemAudioObjects; }
  const ArrayRecords& SystemEligibleRecords() const { return m_SystemEligibleRecords; }
  const ArrayRecords& MixingRecords() const { return m_MixingRecords; }
  ArrayRecords& SystemEligibleRecords() { return m_SystemEligibleRecords; }
  ArrayRecords& MixingRecords() { return m_MixingRecords; }

 private:
  Record* Insert(ArrayRecords& io_array, ZuAudioObjectID in_key, ZuAudioObjectDestination in_eDestination);
  static Record* Find(const ArrayRecords& in_array, ZuAudioObjectID in_key);
  // One mono system object per non-LFE channel; all or nothing.
  Record* Split(Record* in_pChannel0, const ZuAudioBuffer& in_buffer, ZuAudioObject& io_object);
  void CollectGarbage(ArrayRecords& io_array);

  ArrayRecords m_SystemEligibleRecords;
  ArrayRecords m_MixingRecords;
  ZuUInt32 m_uNumSystemAudioObjects;
  ZuUInt32 m_uMaxSystemAudioObjects;  // the room of the arrays the pointers are written into
};

