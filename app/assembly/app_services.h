#pragma once

// The App's services as the library's entry assembles them: the backend's
// services with the connection's part in the configuration, the account
// models, the session end, the host re-check over the app root
// and the navigation services over them. Kept apart from the entry so that tests assemble the same services.

#include "backend/backend_services.h"
#include "backend/update_services.h"
#include "foundation/app_context.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace app {

class AssetResolver;
class ServiceLocator;
class ThemeChanges;
class VpnController;

// Registers the services above, `vpn` taking the configuration's routing
// modes, split switches and internet-test settings; `options` brings what
// the backend is made with (built-in hosts, trusted roots, the tray's
// rebuild). Self-update, the notification schedule and the in-app messages
// join them with `updates` (its dialogs over the app root unless given).
// A ping's country code goes to `applyDetectedCountry`; the region test
// refreshes the tray with `refreshTray` (none: no tray). The re-checks and
// the source switch that bring a new app id's theme tell `themeChanges`
// (none: nobody). The node store finds its flags with `assets` (none: the
// generic icon, no flag files). Runs at its place in the service
// registration.
void registerAppServices(ServiceLocator& locator, std::shared_ptr<VpnController> vpn, BackendServiceOptions options,
                         UpdateServiceOptions updates = {}, std::function<void()> refreshTray = {},
                         std::shared_ptr<ThemeChanges> themeChanges = nullptr,
                         std::shared_ptr<AssetResolver> assets = nullptr);

// The update pages' services in the running app: the registered ones, with
// the administrator tools' panels that `registerAppServices` registers.
UpdatePageServices appUpdatePageServices();

// The country a ping reported while the tunnel was down goes to the country
// selection (`CountrySelection::setCountry`): a new code becomes the
// detected country, the analytics default "country" and the placeholder
// value {{country}}; the code already kept and anything but two letters
// change nothing.
void applyDetectedCountry(const QString& code);
QString detectedCountry();

// What the app context is set up with: the controller's global mode, the
// detected country and whether the current API host is a hub host.
ConnectionFacts appConnectionFacts(VpnController& vpn);

// The tray's region text: the "region" of the selected node, by its
// translated name ([region, its region key] in the translation tables),
// else the code itself; empty without a region.
QString trayRegionName(const std::optional<Json>& selectedNode);

}  // namespace app
