#pragma once

#include <QList>
#include <QWidget>
#include <qcoro/qcorotask.h>

namespace app {

// The check of the engine's local proxy ports for administrators and
// testers: "Check Ports" runs `checkLocalProxyPorts`, whose report opens in
// a dialog unless the page closed meanwhile. Objects: "port_check_button";
// the dialog "port_check_dialog" with "port_check_report" and "port_check_close".
class PortCheckButton final : public QWidget {
    Q_OBJECT

public:
    explicit PortCheckButton(QList<quint16> ports = {1234, 9876}, QWidget* parent = nullptr);

private:
    QList<quint16> ports_;
};

// Checks the ports of `context` and shows the report while `context` is
// still shown; resolves when the dialog has closed.
QCoro::Task<> checkLocalProxyPorts(QWidget* context, QList<quint16> ports);

}  // namespace app
