// What a plug-in learns of the platform it runs on. On Android the context carries nothing yet:
// plug-ins that need the Java side reach it through the engine's Android system.
#pragma once

class IZuPlatformContext {
 public:
  virtual ~IZuPlatformContext() {}
};

class IZuAndroidContext : public IZuPlatformContext {};
