/*
 * Puts SoundTouch and Rubber Band behind one class, so that either can be fed the same blocks of
 * planar float audio. The constructor fixes the library, format, stretch and pitch. Each Process
 * call then pushes in one block, drains what output is ready and returns its frame count, while
 * the audio itself is overwritten. The libraries keep their stream state between calls.
 */
#include "bench/ZuBenchStretchPeers.h"

#include <math.h>
#include <rubberband/RubberBandStretcher.h>
#include <soundtouch/SoundTouch.h>

#include <memory>
#include <vector>

struct ZuBenchStretchPeer::Impl {
  Kind kind;
  int channels;
  size_t block;
  soundtouch::SoundTouch st;
  std::unique_ptr<RubberBand::RubberBandStretcher> rb;
  std::vector<float> inter, out;
  std::vector<std::vector<float>> planes;
};

ZuBenchStretchPeer::ZuBenchStretchPeer(Kind in_eKind, int in_iChannels, int in_iRate, double in_fRatio,
                                       double in_fCents, size_t in_uBlock)
    : m_pImpl(new Impl) {
  Impl& p = *m_pImpl;
  p.kind = in_eKind;
  p.channels = in_iChannels;
  p.block = in_uBlock;
  p.inter.resize(in_uBlock * in_iChannels);
  p.out.resize(8 * in_uBlock * in_iChannels);
  if (in_eKind == SoundTouch) {
    p.st.setSampleRate(in_iRate);
    p.st.setChannels(in_iChannels);
    // Tempo is the inverse of the length ratio: a ratio of 2 gives 0.5.
    p.st.setTempo(1.0 / in_fRatio);
    p.st.setPitchSemiTones(in_fCents / 100.0);
  } else {
    // Rubber Band takes pitch as a frequency factor, so 1200 cents become 2.0.
    p.rb.reset(new RubberBand::RubberBandStretcher(in_iRate, in_iChannels,
                                                   RubberBand::RubberBandStretcher::OptionProcessRealTime, in_fRatio,
                                                   pow(2.0, in_fCents / 1200.0)));
    p.rb->setMaxProcessSize(in_uBlock);
    p.planes.assign(in_iChannels, std::vector<float>(8 * in_uBlock));
  }
}

ZuBenchStretchPeer::~ZuBenchStretchPeer() { delete m_pImpl; }

size_t ZuBenchStretchPeer::Process(const float* const* in_ppPlanes) {
  Impl& p = *m_pImpl;
  size_t produced = 0;
  if (p.kind == SoundTouch) {
    for (size_t k = 0; k < p.block; ++k)
      for (int c = 0; c < p.channels; ++c) p.inter[k * p.channels + c] = in_ppPlanes[c][k];
    p.st.putSamples(p.inter.data(), (unsigned)p.block);
    for (unsigned n; (n = p.st.receiveSamples(p.out.data(), (unsigned)(8 * p.block))) > 0;) produced += n;
  } else {
    p.rb->process(in_ppPlanes, p.block, false);
    std::vector<float*> out(p.channels);
    for (int c = 0; c < p.channels; ++c) out[c] = p.planes[c].data();
    // Each pass takes at most the 8 blocks a plane holds: with blocks of 512, 5000 available
    // frames come out as 4096, then 904.
    for (int avail; (avail = p.rb->available()) > 0;)
      produced += p.rb->retrieve(out.data(), (size_t)avail < 8 * p.block ? (size_t)avail : 8 * p.block);
  }
  return produced;
}
