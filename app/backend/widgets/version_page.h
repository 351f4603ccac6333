#pragma once

#include <QWidget>

#include <memory>

namespace app {

// The developer items of the version page, which the administrator tools
// bring: the diagnostics panel (users with the role "admin"), and the DNS
// fast-test panel, a further developer panel and the local port check
// (users with the role "admin" or "tester"), in that order. Each makes a
// new view for the page; none is shown until the tools install theirs.
class VersionPagePanels {
public:
    virtual ~VersionPagePanels() = default;
    virtual QWidget* makeDiagnosticsPanel() = 0;
    virtual QWidget* makeDnsTestPanel() = 0;
    virtual QWidget* makeDeveloperPanel() = 0;
    virtual QWidget* makePortCheckButton() = 0;
};

// The process-wide panels; null until the administrator tools install theirs.
std::shared_ptr<VersionPagePanels> versionPagePanels();
void setVersionPagePanels(std::shared_ptr<VersionPagePanels> panels);

// The version page (route "about"), top to bottom: the logo of the source
// ("assets/images/alias/{{source}}/logo{{lang}}.png", 150 wide once
// resolved), "version_current" with the app's version, "app_intent", the
// "update_check" button unless the store-review switch is on (a manual
// check with the mode always "force", logged as "check_update"), then the
// developer items for the user's roles. Objects: "version_logo",
// "version_current", "app_intent", "update_check_button",
// "version_developer_items".
QWidget* makeVersionPage();

}  // namespace app
