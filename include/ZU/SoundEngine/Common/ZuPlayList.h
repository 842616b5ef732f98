// The playlist of a random or sequence container: node IDs in play order, with a weight each in a
// random playlist. The container refuses duplicates in random mode; the lists do not check.
#pragma once

#include "ZU/SoundEngine/Common/ZuArray.h"
#include "ZU/SoundEngine/Common/ZuContainerBaseInfo.h"
#include "ZU/SoundEngine/Common/ZuResult.h"

struct ZuPlaylistItem {
  ZuUniqueID ulID;
  ZuUInt32 weight;
};

class CZuPlayList {
 public:
  virtual ~CZuPlayList() {}
  virtual ZURESULT Init() { return ZU_Success; }
  // Frees the array, destructs and frees.
  virtual void Destroy() = 0;
  virtual ZuUInt32 Length() const = 0;
  // Position below Length().
  virtual ZuUniqueID ID(ZuUInt16 in_uPosition) const = 0;
  // ZU_Fail when the array cannot grow.
  virtual ZURESULT Add(ZuUniqueID in_id, ZuUInt32 in_uWeight) = 0;
  virtual void Remove(ZuUniqueID in_id) = 0;
  // Length 0, capacity kept.
  virtual void RemoveAll() = 0;
  virtual bool Exists(ZuUniqueID in_id) const = 0;
  // The first position with the ID.
  virtual bool GetPosition(ZuUniqueID in_id, ZuUInt16& out_uPosition) const = 0;
  virtual ZuUInt32 GetWeight(ZuUInt16 in_uPosition) const = 0;
  virtual void SetWeight(ZuUInt16 in_uPosition, ZuUInt32 in_uWeight) = 0;
  // Room for that many items.
  virtual ZURESULT Reserve(ZuUInt32 in_uCount) = 0;
};

class CZuPlayListRandom : public CZuPlayList {
 public:
  // Null when out of memory.
  static CZuPlayListRandom* Create();

  void Destroy() override;
  ZuUInt32 Length() const override { return m_PlayList.Length(); }
  ZuUniqueID ID(ZuUInt16 in_uPosition) const override { return m_PlayList[in_uPosition].ulID; }
  ZURESULT Add(ZuUniqueID in_id, ZuUInt32 in_uWeight) override;
  void Remove(ZuUniqueID in_id) override;
  void RemoveAll() override { m_PlayList.RemoveAll(); }
  bool Exists(ZuUniqueID in_id) const override;
  bool GetPosition(ZuUniqueID in_id, ZuUInt16& out_uPosition) const override;
  ZuUInt32 GetWeight(ZuUInt16 in_uPosition) const override { return m_PlayList[in_uPosition].weight; }
  void SetWeight(ZuUInt16 in_uPosition, ZuUInt32 in_uWeight) override { m_PlayList[in_uPosition].weight = in_uWeight; }
  ZURESULT Reserve(ZuUInt32 in_uCount) override { return m_PlayList.Reserve(in_uCount); }
  // The sum of the weights (0 when empty); the container keeps it at or below the signed range.
  ZuUInt32 CalculateTotalWeight() const;

  ZuArray<ZuPlaylistItem, const ZuPlaylistItem&, ZuArrayAllocatorNoAlign<ZuMemID_Object>> m_PlayList;

 private:
  CZuPlayListRandom() {}
};

class CZuPlayListSequence : public CZuPlayList {
 public:
  // Null when out of memory.
  static CZuPlayListSequence* Create();

  void Destroy() override;
  ZuUInt32 Length() const override { return m_PlayList.Length(); }
  ZuUniqueID ID(ZuUInt16 in_uPosition) const override { return m_PlayList[in_uPosition]; }
  ZURESULT Add(ZuUniqueID in_id, ZuUInt32 in_uWeight) override;
  void Remove(ZuUniqueID in_id) override;
  void RemoveAll() override { m_PlayList.RemoveAll(); }
  bool Exists(ZuUniqueID in_id) const override;
  bool GetPosition(ZuUniqueID in_id, ZuUInt16& out_uPosition) const override;
  ZuUInt32 GetWeight(ZuUInt16) const override { return kZuDefaultPlaylistWeight; }
  void SetWeight(ZuUInt16, ZuUInt32) override {}
  ZURESULT Reserve(ZuUInt32 in_uCount) override { return m_PlayList.Reserve(in_uCount); }

  ZuArray<ZuUniqueID, ZuUniqueID, ZuArrayAllocatorNoAlign<ZuMemID_Object>> m_PlayList;

 private:
  CZuPlayListSequence() {}
};
