/*
 * Keeps added plug-ins alive through shared ownership, but only points to the messenger, which
 * must outlive its use here.
 */
#include "embedding/plugin_registrar.h"

#include <utility>

namespace embedding {

PluginRegistrar::PluginRegistrar(std::string key, BinaryMessenger& messenger)
    : key_(std::move(key)), messenger_(&messenger) {}

void PluginRegistrar::addPlugin(std::shared_ptr<Plugin> plugin) { plugins_.push_back(std::move(plugin)); }

}  // namespace embedding
