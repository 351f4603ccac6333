/*
 * Reads both helper version texts once, at construction, and keeps them as plain copies.
 */
#include "kiv_xpc.h"

namespace brask {

KIVXPC::KIVXPC(const bundle::Bundle& bundle)
    : ver(bundle.infoString("HelperCFBundleShortVersionString").value_or("")),
      bld(bundle.infoString("HelperCFBundleVersion").value_or("")) {}

KIVXPC::KIVXPC() : KIVXPC(bundle::Bundle::ofExecutable()) {}

}  // namespace brask
