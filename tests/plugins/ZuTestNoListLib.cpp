// A library that exports no plug-in list.
extern "C" __attribute__((visibility("default"))) int ZuTestNoListMarker() { return 1; }
