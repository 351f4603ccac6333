#pragma once

#include "backend/device_registration.h"
#include "foundation/startup_page_services.h"

#include <functional>
#include <memory>

namespace app {

class ApiClient;
class ConfigService;
class LocaleModel;
class LocaleTranslations;

// The remote data of the start-up page over the backend client: the
// configuration, the translations, the device registration, the launch
// advertisement (through the web contents) and the accesses
// through the account subsystem's loader, and the node list through the
// connection subsystem's. A load without its loader resolves at once and
// says so in the app log. UI thread only.
class BackendStartupData final : public StartupRemoteData {
public:
    // What the start-up reaches besides the client, the configuration and
    // the translations.
    struct Services {
        // The settings and analytics of the device registration.
        DeviceRegistrationServices registration;
        // Prepares the launch advertisement of a placement through the web
        // contents once they are ready; skipped when left empty.
        std::function<QCoro::Task<>(QString placement)> prepareContentItem;
    };

    BackendStartupData(std::shared_ptr<ApiClient> client, std::shared_ptr<ConfigService> config,
                       std::shared_ptr<LocaleTranslations> translations, const LocaleModel& locale, Services services);

    void applyConfig(const Json& config) override;
    // Throws when the fetch timed out; any other failure has been handled
    // by the configuration service (the saved copy, or the previous state).
    QCoro::Task<> refreshConfig(std::chrono::milliseconds limit) override;
    QCoro::Task<> loadTranslations(const QString& language, std::chrono::milliseconds limit) override;
    QCoro::Task<> registerDevice() override;
    QCoro::Task<> prepareContentItem(const QString& placement) override;
    QCoro::Task<> loadNodeList(std::chrono::milliseconds limit, bool withPlanTime) override;
    QCoro::Task<> refreshAccesses(const QString& token, std::chrono::milliseconds limit) override;

    using AccessLoader = std::function<QCoro::Task<>(QString token, std::chrono::milliseconds limit)>;
    void setAccessLoader(AccessLoader loader) { accessLoader_ = std::move(loader); }
    using NodeListLoader = std::function<QCoro::Task<>(std::chrono::milliseconds limit, bool withPlanTime)>;
    void setNodeListLoader(NodeListLoader loader) { nodeListLoader_ = std::move(loader); }

private:
    AccessLoader accessLoader_;
    NodeListLoader nodeListLoader_;
    std::shared_ptr<ApiClient> client_;
    std::shared_ptr<ConfigService> config_;
    std::shared_ptr<LocaleTranslations> translations_;
    const LocaleModel& locale_;
    Services services_;
};

// Whether `error` is a request that ran out of time (over HTTPS or the
// message transport).
bool isTimeout(const std::exception_ptr& error);

}  // namespace app
