/* The C interface of the engine library `core`.
 *
 * Texts are NUL-terminated; texts returned by the library stay owned by it
 * and callers copy them. Call TunnelInit once before anything else; options
 * may be set before and after it, from any thread. */
#ifndef CORE_H
#define CORE_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define CORE_EXPORT __attribute__((visibility("default")))
#else
#define CORE_EXPORT
#endif

/* The engine version, "10.0.14". */
CORE_EXPORT const char* TunnelVersion(void);

/* Prepares the engine once per process. Returns 0 on the first call and 1 on
 * every later call, which changes nothing. `app` is not used. In a root
 * process the first call also undoes the host changes that an engine which
 * died with the tunnel on left behind: they are in the journal of the
 * engine's state folder (CORE_STATE_DIR in the environment, else
 * /var/lib/core). */
CORE_EXPORT int TunnelInit(const char* app, const char* device_name, const char* device_brand,
                           const char* device_model, const char* device_os_version);

/* Sets one engine option; an unknown key is ignored. */
CORE_EXPORT void TunnelOption(const char* key, const char* value);

/* The property of that key, or "". */
CORE_EXPORT const char* TunnelProperty(const char* key);

/* The engine status word; 0. */
CORE_EXPORT int GetSystemStatus(void);

/* Copies one IP packet (length > 0) onto the engine's input list without
 * waking the engine; TunnelInputAsyncComplete hands every packet input so
 * far to the engine in one batch. */
CORE_EXPORT void TunnelInputAsync(const void* packet, int length);
CORE_EXPORT void TunnelInputAsyncComplete(void);

/* Starts a detached thread that runs the proxy mode: the local SOCKS5 proxy
 * on 127.0.0.1 port 1234 and the HTTP proxy (with its PAC file at "/proxy")
 * on 127.0.0.1 port 9876. */
CORE_EXPORT void ProxyNewLoopWithoutStatus(void);

/* Direct mode: the engine's packets go to `output` (one IP packet per call,
 * valid only during the call); the host hands packets in with
 * TunnelInputAsync. Runs the engine loop on the calling thread until it
 * stops and returns the loop's result. */
CORE_EXPORT int TunnelDirectLoop(void (*output)(const void* packet, int length));

/* Device mode on a detached thread: the engine makes its tunnel device and
 * reads and writes its packets. A device that cannot be made ends the thread
 * silently. */
CORE_EXPORT void TunnelNewLoopWithoutStatus(void);

/* Device mode and the local proxies of ProxyNewLoopWithoutStatus together,
 * on a detached thread; without a device the proxies run alone. */
CORE_EXPORT void TunnelAndProxyNewLoopWithoutStatus(void);

/* Turns the tunnel on: starts the engine's side (DNS forwarding, or the
 * direct packet session in tunnel mode "direct_tls") on the engine loop and
 * points the host's routes and DNS servers into the tunnel on the calling
 * thread. Does nothing while the option "HiveIP" is empty. It may come
 * before the loop runs: the engine's side then starts with the loop. Each
 * host change is journaled before it is made; a host command that does not
 * end within 10 s is killed, and the changes made so far are undone. */
CORE_EXPORT void TunnelOn(void);

/* Turns the tunnel off: stops the engine's side and gives the host its
 * routes, DNS servers and IPv6 back. TunnelClose does the same. */
CORE_EXPORT void TunnelOff(void);
CORE_EXPORT void TunnelClose(void);

/* Points the system auto-proxy at the PAC file of the local HTTP proxy, and
 * turns it off again (ProxyOff also removes the host route to "HiveIP"). */
CORE_EXPORT void ProxyOn(void);
CORE_EXPORT void ProxyOff(void);

#ifdef __cplusplus
}
#endif

#endif
