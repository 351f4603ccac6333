// The backend's areas, one file each; every area registers its paths (the
// current form and, where one exists, the older form) with the router.
// Later areas (user, guest, nodes, store, rewards) add a file and a line here.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "../src/data_store.h"
#include "../src/device_signature.h"
#include "../src/ledger.h"
#include "../src/live_configuration.h"
#include "../src/router.h"

namespace backend {

// Ping and hub report: data file "hubs".
void addHubRoutes(Router& router, const DataStore& data);
// Device registration.
void addDeviceRoutes(Router& router, const DataStore& data);
// Remote configuration: data file "configuration" with the live patches
// laid over it.
void addConfigurationRoutes(Router& router, const DataStore& data, const LiveConfiguration& live);
// Translation tables: data files "translations/<language>".
void addTranslationRoutes(Router& router, const DataStore& data);
// Web contents, in-app messages and web logos: data files "web_contents",
// "in_app_messages", "web_logos".
void addContentRoutes(Router& router, const DataStore& data, const Ledger& ledger);
// The web-content proxy: unsigned GETs of "/proxy/web-content/<path>",
// answered with the files under `mediaDir`, and of "/media/<name>",
// answered with those of its "media" folder.
void addWebMediaRoutes(Router& router, const std::filesystem::path& mediaDir);
// Installer downloads: unsigned GETs of "/downloads/<name>", answered with
// the files under `downloadsDir` (overrides shape the body: chunked, gzip,
// cut short, a generated size).
void addDownloadRoutes(Router& router, const std::filesystem::path& downloadsDir);
// Fallback-document pages, by name, under "/needle/".
void addNeedleRoutes(Router& router, const std::map<std::string, std::string>& pages);

// The public IP services (unsigned): the caller's address at "/", the
// country of an address under "/v1/ip/country/", the address information at
// "/json"; data file "ip_services".
void addIpServiceRoutes(Router& router, const DataStore& data);
// The provider look-up of an address; data file "isp".
void addIspRoutes(Router& router, const DataStore& data);
// Node lists by user type and country, region names by language and the
// region extras; data files "nodes" and "regions".
void addNodeRoutes(Router& router, const DataStore& data);

// Accounts: status, device-limit check, sign-in, session delete, accesses
// and the recovery names, over the ledger.
void addAccountRoutes(Router& router, Ledger& ledger);
// Verification codes (into the ledger's outbox) and what they unlock:
// sign-up, password set and change, contact changes, user-name
// suggestions and account deletion.
void addVerificationRoutes(Router& router, Ledger& ledger);
// Guest sessions, checked against the engine's device signature.
void addGuestRoutes(Router& router, Ledger& ledger, const EngineKeys& keys);
// The store: plans (data file "plans"), pay requests, coupons, single
// orders, upgrades and the unsigned checkout pages of "/checkout/<oid>".
void addStoreRoutes(Router& router, Ledger& ledger, const DataStore& data);
// The rewards: agent records, store-credit cards and their redeem, the
// points history, points redeems, USDT withdrawals and the daily check-in
// (data file "rewards").
void addRewardsRoutes(Router& router, Ledger& ledger, const DataStore& data);
// The posters: a gift card's poster texts (its issuer only) and posters by
// e-mail into the outbox.
void addPosterRoutes(Router& router, Ledger& ledger);

}  // namespace backend
