#pragma once

// The channels of the published plug-ins that the main window registers for
// `App`, beyond the program's own "com.kivrun.app/vpn" and
// "com.kivrun.app/inAppUpdate". `App` opens each by the name below on the
// messenger its entry was given.
//
// "brask.plugins/deep_links", links that open the program:
//   "getInitialLink"  no arguments; answers the link the program was started
//                     with (text), or null.
//   "listen"          no arguments; answers null. From then on each link
//                     handed to the running program (a later launch with a
//                     link) is sent to `App`; links that came before are sent
//                     right after the answer, in order.
//   to `App`: "handleLink" with the link (text); `App` answers null.
//
// "brask.plugins/package_info", the program's package information:
//   "getAll"          no arguments; answers {"appName", "packageName",
//                     "version", "buildNumber"} from the bundle's Info.json
//                     (CFBundleName, CFBundleIdentifier,
//                     CFBundleShortVersionString, CFBundleVersion; the empty
//                     text for a missing key).

namespace brask {

inline constexpr char kDeepLinksChannel[] = "brask.plugins/deep_links";
inline constexpr char kPackageInfoChannel[] = "brask.plugins/package_info";

}  // namespace brask
