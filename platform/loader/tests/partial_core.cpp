// Two functions of the engine's C interface and nothing else.
#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT const char* TunnelVersion() { return "10.0.14"; }
EXPORT int TunnelInit(const char*, const char*, const char*, const char*, const char*) { return 0; }
