/*
 * Builds the administrator widgets on demand from what the constructor was given. Each call makes
 * a new widget without a parent, so the caller has to take ownership. The makers do not depend on
 * one another and can be called in any order.
 */
#include "connection/widgets/admin_panels.h"

#include "connection/widgets/dns_test_page.h"
#include "connection/widgets/port_check_button.h"

#include <QLabel>

namespace app {

AdminPanels::AdminPanels(std::function<DiagnosticsServices()> diagnostics, DnsTestEndpoint endpoint,
                         std::shared_ptr<DelayTimer> timer, QList<quint16> ports,
                         std::shared_ptr<const AppContext> appContext)
    : diagnostics_(std::move(diagnostics)), endpoint_(std::move(endpoint)), timer_(std::move(timer)),
      ports_(std::move(ports)), appContext_(std::move(appContext))
{}

QWidget* AdminPanels::makeDiagnosticsPanel()
{
    // Asked for on each call, so a later panel sees the services as they are then.
    DiagnosticsServices services = diagnostics_();
    if (!services.discovery) {
        // Host discovery is part of every running app; only a test without it gets here.
        auto* missing = new QLabel(QStringLiteral("N/A"));
        missing->setObjectName(QStringLiteral("diagnostics_page"));
        return missing;
    }
    return new DiagnosticsPage(std::move(services));
}

QWidget* AdminPanels::makeDnsTestPanel()
{
    // `appContext_` is dereferenced unchecked and must not be null.
    return new DnsTestPage(endpoint_, timer_, appContext_->isLargeScreen());
}

QWidget* AdminPanels::makePortCheckButton()
{
    return new PortCheckButton(ports_);
}

}  // namespace app
