// The build's step that writes the bundle's signed manifest:
//
//   bundle-manifest BUNDLE VERSION PRIVATE-KEY-FILE FILE...
//
// FILE names are relative to BUNDLE.
#include "installer/bundle_manifest.h"

#include <cstdio>
#include <fstream>
#include <sstream>

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: bundle-manifest BUNDLE VERSION PRIVATE-KEY-FILE FILE...\n");
    return 2;
  }
  std::ifstream keyFile(argv[3]);
  std::stringstream key;
  key << keyFile.rdbuf();
  if (auto failure = installer::writeBundleManifest(argv[1], argv[2], {argv + 4, argv + argc}, key.str())) {
    std::fprintf(stderr, "%s\n", failure->c_str());
    return 1;
  }
  return 0;
}
