// The voice of one dynamic-sequence item: it asks its sequence for the next item and plays it, as
// soon as it starts in a sample-accurate sequence and when it ends in a normal one, and reports its
// own item as ended when it goes.
// An item may itself be a continuous container: the continuous behaviour runs first, and the
// sequence is asked only when the container has no next element.
#pragma once

#include "SoundEngine/ZuAudiolib/Common/ZuContinuousPBI.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineDynamicSequence.h"

class CZuDynamicSequence;

class CZuDynamicSequencePBI : public CZuContinuousPBI {
 public:
  // The sequence (the request's instigator) names the item being started. Null when out of memory.
  static CZuPBI* Create(ZuPBIParams& in_params, CZuSoundBase* in_pSound, CZuSource* in_pSource,
                        const PriorityInfoCurrent& in_priority,
                        ZU::SoundEngine::DynamicSequence::DynamicSequenceType in_eType);

  CZuDynamicSequencePBI(ZuPBIParams& in_params, CZuSoundBase* in_pSound, CZuSource* in_pSource,
                        const PriorityInfoCurrent& in_priority,
                        ZU::SoundEngine::DynamicSequence::DynamicSequenceType in_eType);
  ~CZuDynamicSequencePBI() override;

  // Reports the item as ended (unless the voice never started), then ends as a continuous voice,
  // which lets the sequence go on.
  void Term(bool in_bFailedToInit) override;

  // Takes items from the sequence until one plays or none is left; each that fails is reported.
  // Preliminary (the voice started): only a sample-accurate sequence goes on at once.
  void PrepareNextToPlay(bool in_bIsPreliminary) override;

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
