// Codec objects a registered codec creates: a file codec decodes whole media at bank load, a grain
// codec serves source plug-ins. Their decoding operations come with the media sources; the registry
// only creates and destroys them.
#pragma once

class IZuFileCodec {
 public:
  virtual ~IZuFileCodec() {}
};

class IZuGrainCodec {
 public:
  virtual ~IZuGrainCodec() {}
};
