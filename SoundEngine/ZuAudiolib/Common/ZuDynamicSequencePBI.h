// The voice of one dynamic-sequence item: it asks its sequence for the next item and plays it, as
// soon as it starts in a sample-accurate sequence and when it ends in a normal one, and reports its
// own item as ended when it goes.
//
// Continuous playback instances (chained container items inside an item) build on the plain
// instance here; the two hooks below are where the voice learns that it started and that it ends.
#pragma once

#include "SoundEngine/ZuAudiolib/Common/ZuPBI.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineDynamicSequence.h"

class CZuDynamicSequence;

class CZuDynamicSequencePBI : public CZuPBI {
 public:
  // The sequence (the request's instigator) names the item being started. Null when out of memory.
  static CZuPBI* Create(ZuPBIParams& in_params, CZuSoundBase* in_pSound, CZuSource* in_pSource,
                        const PriorityInfoCurrent& in_priority,
                        ZU::SoundEngine::DynamicSequence::DynamicSequenceType in_eType);

  CZuDynamicSequencePBI(ZuPBIParams& in_params, CZuSoundBase* in_pSound, CZuSource* in_pSource,
                        const PriorityInfoCurrent& in_priority,
                        ZU::SoundEngine::DynamicSequence::DynamicSequenceType in_eType);
  ~CZuDynamicSequencePBI() override;

  // Reports the item as ended (unless the voice never started), then lets the sequence go on.
  void Term(bool in_bFailedToInit) override;
  // The voice started playing: a sample-accurate sequence starts its next item now.
  void PrepareSampleAccurateTransition() override;

  // Takes items from the sequence until one plays or none is left; each that fails is reported.
  virtual void PrepareNextToPlay(bool in_bIsPreliminary);

  ZuUniqueID StartingNode() const { return m_startingNode; }
  void* CustomInfo() const { return m_pDynSecCustomInfo; }

 private:
  CZuDynamicSequence* Sequence() const;
  ZURESULT PlayNextElement(ZuUniqueID in_nodeID, ZuTimeMs in_delay);

  bool m_bRequestNextFromDynSeq;
  ZU::SoundEngine::DynamicSequence::DynamicSequenceType m_eDynamicSequenceType;
  ZuUniqueID m_startingNode;
  void* m_pDynSecCustomInfo;
};
