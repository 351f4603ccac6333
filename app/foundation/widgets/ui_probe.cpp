#include "foundation/widgets/ui_probe.h"

#include "foundation/app_lifecycle.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

#include <cstdio>

namespace app {

namespace {

constexpr int pollIntervalMs = 100;

// The text a person reads on the widget: the "text" property of labels,
// buttons and fields, the plain text of text views, a window's title.
QString readableText(const QWidget& widget)
{
    if (const auto* field = qobject_cast<const QLineEdit*>(&widget))
        return field->echoMode() == QLineEdit::Normal ? field->text() : QString();
    if (const auto* view = qobject_cast<const QPlainTextEdit*>(&widget))
        return view->toPlainText();
    if (const auto* view = qobject_cast<const QTextEdit*>(&widget))
        return view->toPlainText();
    const QVariant text = widget.property("text");
    if (text.canConvert<QString>())
        return text.toString();
    return widget.isWindow() ? widget.windowTitle() : QString();
}

// Qt's own helper widgets (scroll-bar containers, viewports) carry names
// beginning "qt_"; they are nothing a test looks for.
bool isToolkitInternal(const QWidget& widget)
{
    return widget.objectName().startsWith(QLatin1String("qt_"));
}

void collect(const QWidget& widget, Json& entries)
{
    if (!widget.isVisible())
        return;
    if (!isToolkitInternal(widget)) {
        Json entry = UiProbe::entryOf(widget);
        if (!entry.is_null())
            entries.push_back(std::move(entry));
    }
    for (const QObject* child : widget.children())
        if (const auto* childWidget = qobject_cast<const QWidget*>(child); childWidget && !childWidget->isWindow())
            collect(*childWidget, entries);
}

}  // namespace

UiProbe::UiProbe(QString file, std::shared_ptr<const AppLifecycle> lifecycle, QObject* parent)
    : QObject(parent), file_(std::move(file)), lifecycle_(std::move(lifecycle))
{
    timer_.setInterval(pollIntervalMs);
    connect(&timer_, &QTimer::timeout, this, &UiProbe::writeWhenChanged);
    timer_.start();
}

Json UiProbe::entryOf(const QWidget& widget)
{
    const QString name = widget.objectName();
    const QString text = readableText(widget);
    if (name.isEmpty() && text.isEmpty())
        return nullptr;
    const QPoint corner = widget.mapToGlobal(QPoint(0, 0));
    Json entry = {
        {"name", name.toStdString()},
        {"class", widget.metaObject()->className()},
        {"text", text.toStdString()},
        {"x", corner.x()},
        {"y", corner.y()},
        {"width", widget.width()},
        {"height", widget.height()},
        {"enabled", widget.isEnabled()},
    };
    if (const auto* button = qobject_cast<const QAbstractButton*>(&widget); button && button->isCheckable())
        entry["checked"] = button->isChecked();
    if (widget.hasFocus())
        entry["focus"] = true;
    return entry;
}

Json UiProbe::visibleWidgets()
{
    // A widget shown or hidden since the last turn of the loop has only
    // asked its layout to run: until it does, the widgets around it keep
    // their old places. They are settled first, so that no rectangle of the
    // document is one a widget has already left. A layout that runs can ask
    // its parent's to run in turn, hence a few passes.
    for (int pass = 0; pass < 4; ++pass)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    Json entries = Json::array();
    for (const QWidget* window : QApplication::topLevelWidgets())
        collect(*window, entries);
    return entries;
}

void UiProbe::writeWhenChanged()
{
    Json seen = {{"state", lifecycle_->state().toStdString()}, {"widgets", visibleWidgets()}};
    if (sequence_ > 0 && seen == last_)
        return;
    last_ = std::move(seen);
    const Json document = {
        {"sequence", ++sequence_}, {"applicationState", last_["state"]}, {"widgets", last_["widgets"]}};
    const QString partial = file_ + QStringLiteral(".partial");
    QFile out(partial);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    out.write(QByteArray::fromStdString(document.dump()));
    out.close();
    // rename(2) replaces the old document in one step; QFile::rename would not.
    std::rename(QFile::encodeName(partial).constData(), QFile::encodeName(file_).constData());
}

void startUiProbeFromEnvironment(std::shared_ptr<const AppLifecycle> lifecycle)
{
    const QString file = qEnvironmentVariable("BRASK_UI_PROBE");
    QCoreApplication* application = QCoreApplication::instance();
    if (file.isEmpty() || !application || application->findChild<UiProbe*>(QString(), Qt::FindDirectChildrenOnly))
        return;
    new UiProbe(file, std::move(lifecycle), application);
}

}  // namespace app
