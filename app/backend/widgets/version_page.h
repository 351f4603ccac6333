#pragma once

#include <QList>
#include <QObject>
#include <QWidget>

#include <memory>

namespace app {

struct UpdatePageServices;
class UserAccount;

// The developer items of the version page, which the administrator tools
// bring: the diagnostics panel (users with the role "admin"), and the DNS
// fast-test panel and the local port check (users with the role "admin" or
// "tester"), in that order. Each makes a new view for the page; none is
// shown until the tools have registered theirs. `userChanged` tells open
// version pages to build their items again for the user now signed in.
class VersionPagePanels : public QObject {
    Q_OBJECT

public:
    virtual QWidget* makeDiagnosticsPanel() = 0;
    virtual QWidget* makeDnsTestPanel() = 0;
    virtual QWidget* makePortCheckButton() = 0;

Q_SIGNALS:
    void userChanged();
};

enum class DeveloperItem { diagnostics, dnsTest, portCheck };

// The developer items of `user`'s roles, in page order; none without a user.
QList<DeveloperItem> developerItemsFor(const UserAccount* user);

// The version page (route "about"), top to bottom: the logo of the source
// ("assets/images/alias/{{source}}/logo{{lang}}.png", 150 wide once
// resolved), "version_current" with the app's version, "app_intent", the
// "update_check" button unless the store-review switch is on (a manual
// check with the mode always "force", logged as "check_update"), then the
// developer items for the user's roles. Objects: "version_logo",
// "version_current", "app_intent", "update_check_button",
// "version_developer_items". The check, its event and the developer items'
// panels go through `services`.
QWidget* makeVersionPage(UpdatePageServices services);

}  // namespace app
