/*
 * Offers a button that checks local ports and shows the result as a text report in a dialog. A
 * click starts a coroutine that waits for the report, then looks up the app root and opens the
 * dialog there. Both the page and the root can disappear during that wait, so they are tested
 * after it.
 */
#include "connection/widgets/port_check_button.h"

#include "connection/port_check.h"
#include "foundation/page_guard.h"
#include "foundation/startup.h"
#include "foundation/theme.h"
#include "foundation/widgets/app_dialog.h"
#include "foundation/widgets/app_root.h"
#include "foundation/widgets/icon_glyph.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace app {

namespace {

constexpr int portCheckGlyph = 0xE57F;

AppDialog* portCheckDialog(const QString& report)
{
    // The theme is read once so that the text colour and the background below always match: black
    // on light grey, or white on near black.
    const bool brask = currentTheme().isBrask();
    AppDialogOptions options;
    options.title = QStringLiteral("Port check (127.0.0.1)");
    options.alignment = std::nullopt;
    options.dismissLabel = QStringLiteral("Close");
    // The factory holds its own copies of the report and the theme flag, so it does not depend on
    // this function's locals.
    options.content = QList<ViewFactory>{[report, brask] {
        auto* text = new QLabel(report);
        text->setObjectName(QStringLiteral("port_check_report"));
        // Plain text keeps the report from being read as markup and preserves its line breaks.
        text->setTextFormat(Qt::PlainText);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        text->setStyleSheet(QStringLiteral("font-family: monospace; font-size: 13pt; color: %1;")
                                .arg(brask ? QStringLiteral("black") : QStringLiteral("white")));
        return text;
    }};
    AppDialog* dialog = AppDialog::create(std::move(options));
    dialog->setProperty("portCheck", true);
    dialog->setStyleSheet(QStringLiteral("QFrame[dialog=\"true\"] { background: %1; }")
                              .arg(brask ? QStringLiteral("#EEEEEE") : QStringLiteral("#1C1C1E")));
    return dialog;
}

}  // namespace

QCoro::Task<> checkLocalProxyPorts(QWidget* context, QList<quint16> ports)
{
    // The guard must be taken before the wait, since the context pointer alone cannot tell
    // afterwards whether the widget was destroyed.
    const auto page = guardPage(context);
    const QString report = co_await localPortReport(std::move(ports));
    AppRoot* root = AppRoot::current();
    if (!page || !root)
        co_return;
    co_await showDialog(root, portCheckDialog(report));
}

PortCheckButton::PortCheckButton(QList<quint16> ports, QWidget* parent) : QWidget(parent), ports_(std::move(ports))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 12, 0, 0);
    layout->addStretch();
    layout->addWidget(iconGlyph(portCheckGlyph, 18, currentTheme().colours().text, QStringLiteral("port_check_icon")));
    auto* button = new QPushButton(QStringLiteral("Check Ports"));
    button->setObjectName(QStringLiteral("port_check_button"));
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    layout->addWidget(button);
    layout->addStretch();
    // The button passes itself as the context, so a report that arrives after its page has closed
    // opens no dialog.
    connect(button, &QPushButton::clicked, this, [this] { runGuarded(checkLocalProxyPorts(this, ports_)); });
}

}  // namespace app
