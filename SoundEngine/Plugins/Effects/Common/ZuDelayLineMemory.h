// The memory of a set of delay lines that share one length and one position: one buffer per channel.
#pragma once

#include "ZU/SoundEngine/Common/ZuTypes.h"

template <typename T>
class CZuDelayLineMemory {
 public:
  CZuDelayLineMemory() : m_ppDelay(nullptr), m_uDelayLineLength(0), m_uOffset(0), m_uNumChannels(0) {}

  T** m_ppDelay;
  ZuUInt32 m_uDelayLineLength;
  ZuUInt32 m_uOffset;
  ZuUInt32 m_uNumChannels;
};

template <typename T>
class CZuDelayLineMemoryStream : public CZuDelayLineMemory<T> {};
