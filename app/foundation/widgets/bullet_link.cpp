/*
 * Shows a link as bulleted label text that opens itself on a left click, and wraps a single widget
 * in an even margin.
 */
#include "foundation/widgets/bullet_link.h"

#include "foundation/route_names.h"
#include "foundation/widgets/icon_glyph.h"

#include <QMouseEvent>
#include <QVBoxLayout>

namespace app {

BulletLink::BulletLink(QString link, const QColor& colour, ContextPointer context, QWidget* parent)
    : QLabel(parent), link_(std::move(link)), context_(std::move(context))
{
    setObjectName(QStringLiteral("bullet_link"));
    // Plain text keeps Qt from reading markup, so a "<" or "&" in the link appears as typed.
    setTextFormat(Qt::PlainText);
    setText(QStringLiteral("• ") + link_);
    setWordWrap(true);
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(QStringLiteral("color: %1; text-decoration: underline;").arg(colourCss(colour)));
}

void BulletLink::mouseReleaseEvent(QMouseEvent* event)
{
    // A press that is dragged off the label and released elsewhere opens nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        openLinkQuietly(context_, link_);
    QLabel::mouseReleaseEvent(event);
}

PaddedPanel::PaddedPanel(QWidget* child, int padding, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("padded_panel"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding, padding, padding, padding);
    // The layout makes the panel the child's parent, so the child is deleted with it.
    layout->addWidget(child);
}

}  // namespace app
