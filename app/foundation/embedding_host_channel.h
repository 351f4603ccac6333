#pragma once

#include "foundation/host_channel.h"

#include <memory>

class QWidget;

namespace embedding {
class BinaryMessenger;
}

namespace app {

// The host channel named `name` over the embedding layer's method channels;
// nothing when this build has no embedding layer.
std::shared_ptr<HostChannel> makeEmbeddingHostChannel(embedding::BinaryMessenger* messenger, const QString& name);

}  // namespace app
