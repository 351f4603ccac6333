#pragma once

#include "embedding/binary_messenger.h"

#include <memory>
#include <string>
#include <vector>

namespace embedding {

// The base of every native plug-in; the registrar keeps registered plug-ins
// alive for the life of the view, so the window that registers them needs no
// reference of its own.
class Plugin {
 public:
  virtual ~Plugin() = default;
};

// What a plug-in gets when it is registered: the key it was registered under
// and the messenger on which it opens its channels.
class PluginRegistrar {
 public:
  PluginRegistrar(std::string key, BinaryMessenger& messenger);

  const std::string& key() const { return key_; }
  BinaryMessenger& messenger() { return *messenger_; }

  void addPlugin(std::shared_ptr<Plugin> plugin);

 private:
  std::string key_;
  BinaryMessenger* messenger_;
  std::vector<std::shared_ptr<Plugin>> plugins_;
};

// Hands out one registrar per key.
class PluginRegistry {
 public:
  virtual ~PluginRegistry() = default;
  virtual PluginRegistrar& registrarForPlugin(const std::string& key) = 0;
};

}  // namespace embedding
