#pragma once

// The contract between the desktop program and the client library `App`.
//
// `App` is the shared library libApp.so in the bundle's Frameworks/ folder. It
// links the CMake target platform_embedding, the shared library
// libplatform_embedding.so that the build also puts in Frameworks/, so that
// the program and `App` share one copy of the channel classes (the program has
// loaded it already when it opens libApp.so; a run path of $ORIGIN on
// libApp.so finds it too). It exports, with C linkage and default visibility:
//
//   int BraskAppMain(embedding::BinaryMessenger* messenger, QWidget* container,
//                    int argc, char** argv);
//
// The view (embedding::ViewController) loads the library by its path and calls
// the entry once, on the UI thread, from the Qt event loop after the main
// window has installed the view and registered its plug-ins, so every channel
// that `App` calls already has its handler when the call is delivered.
//
// - `messenger`: `App`'s end of the link to the program. `App` opens
//   embedding::MethodChannel objects on it by channel name (for example
//   "com.kivrun.app/vpn"). It stays valid for the life of the view, which is
//   the life of the program.
// - `container`: the root widget `App` fills (it has no layout yet; `App` sets
//   one). Its window() is the program's main window; `App` may size, title,
//   show and hide that window.
// - `argc`, `argv`: the program's own arguments, argv[0] being the program
//   path; they stay valid for the life of the view.
// - Returns 0 on success; any other value is logged by the program as a failed
//   start of `App` (the window stays up, empty).
//
// `App` returns from the entry promptly: its own start-up continues on the
// event loop (replies to its channel calls arrive there too).
//
// Channels: embedding::MethodChannel(*messenger, name). A call's arguments and
// answers are nlohmann::ordered_json values; an answer is a success value, an
// error triple (code, message, details) or the not-implemented marker, which
// is also the answer on a channel that nothing serves. The program serves
// "com.kivrun.app/vpn" and "com.kivrun.app/inAppUpdate" and the published
// plug-ins listed in desktop/brask/published_plugins.h.

#include "embedding/binary_messenger.h"

class QWidget;

#define BRASK_APP_ENTRY_SYMBOL "BraskAppMain"

// The background-fetch entry, for a run of the program without any window
// ("brask --background-fetch"):
//
//   int BraskAppBackgroundFetch(embedding::BinaryMessenger* messenger,
//                               const char* taskId, int argc, char** argv,
//                               BraskAppFetchFinished finished);
//
// The program calls it once, on the main thread, with a Qt application but
// no widget, the published plug-ins registered on the messenger. `App` runs
// its headless start on the event loop and calls `finished` with the task id
// there once the task has ended; the program ends then. Returns 0 when the
// task started; any other value means `finished` is never called.
#define BRASK_APP_BACKGROUND_FETCH_SYMBOL "BraskAppBackgroundFetch"

extern "C" {
using BraskAppMainFunction = int (*)(embedding::BinaryMessenger* messenger, QWidget* container, int argc, char** argv);
using BraskAppFetchFinished = void (*)(const char* taskId);
using BraskAppBackgroundFetchFunction = int (*)(embedding::BinaryMessenger* messenger, const char* taskId, int argc,
                                                char** argv, BraskAppFetchFinished finished);
}
