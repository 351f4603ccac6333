#pragma once

// What the account pages and widgets, and the rewards pages, cards and
// poster panels, reach of the app's services. Each is asked where it is used, so one that is not ready when a page is
// built is still found later; one left empty, or not ready, skips its step. The registration (appAccountPageServices)
// fills them over the service locator, a test with its own objects.

#include "foundation/config_values.h"

#include <functional>
#include <memory>

namespace app {

class AnalyticsService;
class AppContext;
class ApiClient;
class ConfigService;
class SecureSettings;
class SettingsStore;
class UserModel;
class VpnController;
class WebContents;

struct AccountPageServices {
    // The account model the pages sign in, read and change, whose points,
    // coupons and agent status the rewards show.
    std::function<std::shared_ptr<UserModel>()> user;
    // Where the sign-up, sign-in, deletion and check-in events are logged.
    std::function<std::shared_ptr<AnalyticsService>()> analytics;
    // The content items prepared after a sign-up, a sign-in, a check-in or
    // in the referral centre.
    std::function<std::shared_ptr<WebContents>()> contents;
    // The configuration the sign-in page and the check-in refresh.
    std::function<std::shared_ptr<ConfigService>()> config;
    // Where a sign-in by another account resets the home notice count and
    // the poster pages keep the signature and message.
    std::function<std::shared_ptr<SettingsStore>()> settings;
    // The connection a sign-up detects the country over and the
    // remaining-time chip turns off.
    std::function<std::shared_ptr<VpnController>()> vpn;
    // The client whose host state the remaining-time chip asks and the
    // rewards requests go through.
    std::function<std::shared_ptr<ApiClient>()> client;
    // Where the sign-in name and password the pages take and the last
    // expired order the remaining-time chip told are kept.
    std::function<std::shared_ptr<SecureSettings>()> secure;
    // The configuration values the forms check their input by, the pages
    // and dialogs read their switches and texts from, and the rewards pages,
    // cards and posters read their links, switches, poster styles and HTML
    // test from; empty, every key is absent.
    ConfigValueSource configValue;
    // The installation whose device the devices page marks as this one and
    // whose language the rewards' amounts are formatted in.
    std::function<std::shared_ptr<AppContext>()> context;
};

}  // namespace app
