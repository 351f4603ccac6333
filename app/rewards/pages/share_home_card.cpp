/*
 * Builds the home screen's share button and the container that holds it beside the other status
 * cards. The constructor lays out an icon and a label by theme; redraw() then fills in their texts
 * and colours, at the end of construction, on each change of the locale model and when focus comes
 * or goes. homeStatusCards() picks a column or a row and leaves out the cards its services do not
 * supply.
 */
#include "rewards/pages/share_home_card.h"

#include "backend/config_service.h"
#include "rewards/pages/checkin_card.h"
#include "foundation/app_models.h"
#include "foundation/icon_font.h"
#include "foundation/locale_model.h"
#include "foundation/navigation_context.h"
#include "foundation/route_opener.h"
#include "foundation/startup.h"
#include "foundation/theme.h"
#include "foundation/widgets/icon_glyph.h"
#include "rewards/pages/checkin_card.h"

#include <QBoxLayout>
#include <QGuiApplication>
#include <QLabel>

namespace app {

namespace {

constexpr int braskGlyph = 0xE45C;
constexpr int defaultGlyph = 0xE593;

}  // namespace

ShareHomeCard::ShareHomeCard(ContextPointer context, QWidget* parent)
    : QPushButton(parent), context_(std::move(context))
{
    setObjectName(QStringLiteral("share_home_card"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    const bool brask = currentTheme().isBrask();
    icon_ = new QLabel;
    icon_->setObjectName(QStringLiteral("share_home_card_icon"));
    label_ = new QLabel;
    label_->setObjectName(QStringLiteral("share_home_card_label"));
    label_->setAlignment(Qt::AlignCenter);
    label_->setMinimumWidth(brask ? 40 : 100);
    // The card is one target: mouse events pass through its icon and label to the button beneath
    // them.
    for (QLabel* part : {icon_, label_})
        part->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The cast is needed because pointers to the two layout classes have no common type in a
    // conditional expression.
    auto* layout = brask ? static_cast<QBoxLayout*>(new QVBoxLayout(this)) : new QHBoxLayout(this);
    layout->setContentsMargins(brask ? 2 : 0, brask ? 6 : 0, brask ? 2 : 0, brask ? 6 : 0);
    layout->addWidget(icon_, 0, Qt::AlignCenter);
    layout->addStretch(1);
    layout->addWidget(label_, 0, Qt::AlignCenter);
    setStyleSheet(themedSmallButtonStyle(currentTheme()));
    connect(this, &QPushButton::clicked, this, [this] {
        startDetached(openRoute(QStringLiteral("share"), context_), QStringLiteral("[share card] open"));
    });
    connect(&AppModels::instance().locale(), &LocaleModel::changed, this, &ShareHomeCard::redraw);
    redraw();
}

void ShareHomeCard::redraw()
{
    const bool brask = currentTheme().isBrask();
    // Dark in the brask theme whatever the focus; in the default theme the focused card turns from
    // white to dark, which is why both focus handlers redraw.
    const bool dark = brask || hasFocus();
    const int glyph = brask ? braskGlyph : defaultGlyph;
    icon_->setText(iconGlyphText(glyph));
    icon_->setStyleSheet(iconFontCss(24, dark ? QColor(0x1F, 0x30, 0x44) : QColor(Qt::white)));
    // The brask glyph points the way of the text.
    const bool mirrored = brask && QGuiApplication::layoutDirection() == Qt::RightToLeft;
    icon_->setProperty("mirrored", mirrored);
    label_->setText(translated(QStringLiteral("share_home")));
    label_->setStyleSheet(QStringLiteral("font-size: %1pt; color: %2; background: transparent;")
                              .arg(brask ? 8 : 10)
                              .arg(dark ? QStringLiteral("black") : QStringLiteral("white")));
}

void ShareHomeCard::focusInEvent(QFocusEvent* event)
{
    QPushButton::focusInEvent(event);
    redraw();
}

void ShareHomeCard::focusOutEvent(QFocusEvent* event)
{
    QPushButton::focusOutEvent(event);
    redraw();
}

QWidget* homeStatusCards(const HomeStatusCardServices& services, bool brask, const ContextPointer& context)
{
    auto* cards = new QWidget;
    cards->setObjectName(QStringLiteral("home_status_cards"));
    auto* layout = brask ? static_cast<QBoxLayout*>(new QVBoxLayout(cards)) : new QHBoxLayout(cards);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    // The chip joins only the brask column, without stretch, and a factory that returns null adds
    // nothing.
    if (brask && services.remainingChip)
        if (QWidget* chip = services.remainingChip())
            layout->addWidget(chip);
    // Stretch 1 on both cards shares the room equally; without a check-in card the share card
    // takes it.
    if (QWidget* checkin = makeCheckinCard(services.rewards))
        layout->addWidget(checkin, 1);
    layout->addWidget(new ShareHomeCard(context), 1);
    // The container has no parent yet, so the caller must place it or delete it.
    return cards;
}

}  // namespace app
