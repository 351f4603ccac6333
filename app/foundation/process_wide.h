#pragma once

#include <memory>

namespace app {

// One process-wide implementation of `Interface`: `Default` until a caller
// (a test, or the entry with the platform's part) installs another; an empty
// installation brings the default back on the next use. UI thread only.
template <typename Interface, typename Default>
class ProcessWide {
public:
    static Interface& get()
    {
        if (!slot())
            slot() = std::make_shared<Default>();
        return *slot();
    }
    static void set(std::shared_ptr<Interface> installed) { slot() = std::move(installed); }

private:
    static std::shared_ptr<Interface>& slot()
    {
        static std::shared_ptr<Interface> installed;
        return installed;
    }
};

}  // namespace app
