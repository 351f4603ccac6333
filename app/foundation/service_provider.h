#pragma once

// A service a class asks for where it uses it, through the provider its
// services struct holds (see CONTRIBUTING.md).

#include <functional>
#include <memory>

namespace app {

// What `provider` answers; nothing without a provider.
template <typename T>
std::shared_ptr<T> provided(const std::function<std::shared_ptr<T>()>& provider)
{
    return provider ? provider() : nullptr;
}

}  // namespace app
