#pragma once

#include "backend/widgets/version_page.h"
#include "connection/dns_speed_test.h"
#include "connection/widgets/diagnostics_page.h"
#include "foundation/app_context.h"

#include <functional>
#include <memory>

namespace app {

// The administrator tools of the version page: the diagnostics panel, the
// DNS speed test and the local port check. The diagnostics' services are
// asked for when a panel is made, once the app's services stand.
class AdminPanels final : public VersionPagePanels {
    Q_OBJECT

public:
    // The DNS test is laid out for the screen of `appContext`.
    AdminPanels(std::function<DiagnosticsServices()> diagnostics, DnsTestEndpoint endpoint,
                std::shared_ptr<DelayTimer> timer, QList<quint16> ports,
                std::shared_ptr<const AppContext> appContext = std::make_shared<AppContext>());

    QWidget* makeDiagnosticsPanel() override;
    QWidget* makeDnsTestPanel() override;
    QWidget* makePortCheckButton() override;

private:
    std::function<DiagnosticsServices()> diagnostics_;
    DnsTestEndpoint endpoint_;
    std::shared_ptr<DelayTimer> timer_;
    QList<quint16> ports_;
    std::shared_ptr<const AppContext> appContext_;
};

}  // namespace app
