/*
 * Draws the coupon entry, which is either a small opener or a pill with the input and one button.
 * The field decides nothing itself: clicks and typing only call the owner's actions, and the look
 * changes when the owner answers with setState. An action left empty is skipped.
 */
#include "store/pages/coupon_entry_field.h"

#include "foundation/app_models.h"
#include "foundation/icon_font.h"
#include "foundation/widgets/icon_glyph.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>

namespace app {

namespace {

constexpr int couponIcon = 0xe39c;
constexpr int deleteIcon = 0xe1b9;

}  // namespace

CouponEntryField::CouponEntryField(CouponEntryActions actions, bool largeScreen, std::optional<QString> currency,
                                   QWidget* parent)
    : QWidget(parent), actions_(std::move(actions)), currency_(std::move(currency))
{
    setObjectName(QStringLiteral("coupon_entry_field"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    openIcon_ = iconGlyph(couponIcon, 12, Qt::darkGray, QStringLiteral("apply_coupon_icon"));
    layout->addWidget(openIcon_);
    open_ = new QPushButton;
    open_->setObjectName(QStringLiteral("apply_coupon"));
    open_->setFlat(true);
    layout->addWidget(open_);

    pill_ = new QWidget;
    pill_->setObjectName(QStringLiteral("coupon_pill"));
    // The 17 px radius in the styles is about half of this 35 px height, which makes the ends
    // round; change them together.
    pill_->setFixedSize(largeScreen ? 200 : 170, 35);
    pill_->setStyleSheet(QStringLiteral("#coupon_pill { background: #eeeeee; border-radius: 17px; } "
                                        "#coupon_input { border: none; background: transparent; font-weight: bold; }"));
    auto* row = new QHBoxLayout(pill_);
    row->setContentsMargins(10, 0, 0, 0);
    row->setSpacing(0);
    input_ = new QLineEdit;
    input_->setObjectName(QStringLiteral("coupon_input"));
    row->addWidget(input_, 1);
    apply_ = new QPushButton;
    apply_->setObjectName(QStringLiteral("coupon_apply"));
    apply_->setMinimumSize(60, largeScreen ? 20 : 35);
    apply_->setStyleSheet(
        QStringLiteral("font-weight: bold; border-top-right-radius: 17px; border-bottom-right-radius: 17px;"));
    row->addWidget(apply_);
    clear_ = new QPushButton;
    clear_->setObjectName(QStringLiteral("coupon_clear"));
    clear_->setFlat(true);
    clear_->setStyleSheet(iconFontCss(18, Qt::darkGray));
    clear_->setText(iconGlyphText(deleteIcon));
    row->addWidget(clear_);
    layout->addWidget(pill_);
    layout->addStretch(1);

    connect(open_, &QPushButton::clicked, this, [this] {
        if (actions_.onToggle)
            actions_.onToggle();
    });
    connect(apply_, &QPushButton::clicked, this, &CouponEntryField::apply);
    connect(input_, &QLineEdit::returnPressed, this, &CouponEntryField::apply);
    connect(clear_, &QPushButton::clicked, this, [this] {
        if (actions_.onClear)
            actions_.onClear();
    });
    // Typing after a refusal brings the apply button back.
    connect(input_, &QLineEdit::textChanged, this, [this] {
        // setText raises this signal too, so putting a different text into a refused field also
        // calls `onReset`.
        if (invalid_ && actions_.onReset)
            actions_.onReset();
    });
    retranslate();
    // Starts collapsed. The call has to follow the creation of the child widgets, since it shows
    // or hides them.
    setState(false, false, false);
}

void CouponEntryField::apply()
{
    // Only the currency given at construction is passed on; the code itself is available through
    // text().
    if (actions_.onApply)
        actions_.onApply(currency_);
}

// Keeps the three flags and derives the visible parts from them. Collapsing hides the pill but
// leaves the typed text in the input.
void CouponEntryField::setState(bool expanded, bool invalid, bool applied)
{
    expanded_ = expanded;
    invalid_ = invalid;
    applied_ = applied;
    open_->setVisible(!expanded);
    openIcon_->setVisible(!expanded);
    pill_->setVisible(expanded);
    input_->setReadOnly(applied);
    // The two conditions are exact opposites, so an open pill has one button at a time: (true,
    // false, false) shows apply, while a refused or an applied coupon shows clear. Only an applied
    // one locks the input.
    apply_->setVisible(!applied && !invalid);
    clear_->setVisible(applied || invalid);
}

QString CouponEntryField::text() const
{
    return input_->text();
}

void CouponEntryField::setText(const QString& text)
{
    input_->setText(text);
}

// Replaces just the fixed texts, so a typed code survives a language change.
void CouponEntryField::retranslate()
{
    open_->setText(translated(QStringLiteral("apply_coupon")));
    input_->setPlaceholderText(translated(QStringLiteral("enter_coupon")));
    apply_->setText(translated(QStringLiteral("apply_button")));
}

}  // namespace app
