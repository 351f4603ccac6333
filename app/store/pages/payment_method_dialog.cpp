/*
 * Lets the user pick a payment method from a grid of tiles and answers with its id. The
 * constructor builds the whole dialog from the method list; each tile's click goes through select,
 * which stores the id and has restyleTiles redraw the marks. The pay button answers the id stored
 * at that moment. With an empty list there is a notice in place of the tiles and no pay button, so
 * closing is the only answer.
 */
#include "store/pages/payment_method_dialog.h"

#include "foundation/app_context.h"
#include "foundation/app_models.h"
#include "foundation/asset_paths.h"
#include "foundation/theme.h"
#include "foundation/widgets/async_asset_image.h"
#include "foundation/widgets/icon_glyph.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace app {

namespace {

constexpr int paymentIcon = 0xE1A1;

// The values are read as QRgb, and this QColor constructor ignores the alpha byte, so the result
// is opaque.
QColor accentColour()
{
    return currentTheme().isBrask() ? QColor(0xFFF8B500) : QColor(0xFF0EBA6C);
}
QColor recommendedColour()
{
    return currentTheme().isBrask() ? QColor(0xFFEB363A) : QColor(0xFFF76525);
}

// The text format is fixed to plain text, so a translation that contains markup characters is
// shown as written and not interpreted.
QLabel* wrappedLabel(const QString& text, const QString& name)
{
    auto* label = new QLabel(text);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// Without an icon path for the method the glyph is the icon itself; otherwise it serves as the
// placeholder of an image whose path is still being resolved. The resolver is used only in the
// second case and must not be null there. The glyph's name ends in "_fallback", so the two can be
// told apart.
QWidget* methodIcon(const std::shared_ptr<AssetResolver>& assets, const QString& method)
{
    const QString name = QStringLiteral("payment_icon_") + method;
    QLabel* fallback = iconGlyph(paymentIcon, 28, accentColour(), name + QStringLiteral("_fallback"));
    const std::optional<QString> path = paymentMethodIconPath(method);
    if (!path)
        return fallback;
    AsyncAssetImage::Options options;
    options.placeholder = fallback;
    options.height = 28;
    options.width = 28;
    auto* image = asyncAssetImage(assets, assets->pendingAssetPath(*path), options);
    image->setObjectName(name);
    return image;
}

}  // namespace

PaymentMethodDialog::PaymentMethodDialog(std::shared_ptr<AssetResolver> assets, PaymentMethodList methods,
                                         bool largeScreen)
    : DialogPanel("payment_method_dialog"), assets_(std::move(assets)), methods_(std::move(methods)),
      largeScreen_(largeScreen)
{
    // Preselecting the first method means that the pay button, which exists only for a list that
    // is not empty, has an id to answer from the start.
    if (!methods_.methods.isEmpty())
        selected_ = methods_.methods.front();
    QVBoxLayout* column = content();
    QLabel* title =
        wrappedLabel(translated(QStringLiteral("payment_method_title")), QStringLiteral("payment_method_title"));
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(QStringLiteral("color: %1; font-size: 20px; font-weight: bold;")
                             .arg(colourCss(currentTheme().colours().primary)));
    column->addWidget(title);
    if (methods_.methods.isEmpty()) {
        QLabel* empty =
            wrappedLabel(translated(QStringLiteral("payment_method_empty")), QStringLiteral("payment_method_empty"));
        empty->setAlignment(Qt::AlignCenter);
        column->addWidget(empty);
    } else {
        const QString descText = translated(QStringLiteral("payment_method_desc"));
        QLabel* desc = wrappedLabel(descText, QStringLiteral("payment_method_desc"));
        // Numbered steps are hard to follow when centred, so such a text is aligned left.
        desc->setAlignment(hasNumberedLines(descText) ? Qt::AlignLeft : Qt::AlignHCenter);
        column->addWidget(desc);
        auto* grid = new QGridLayout;
        const int perRow = largeScreen_ ? 2 : 1;
        // Fills the grid row by row. With two to a row the tile of index 3 lands in row 1, column
        // 1; with one to a row it lands in row 3, column 0.
        for (int i = 0; i < methods_.methods.size(); ++i)
            grid->addWidget(tile(methods_.methods[i]), i / perRow, i % perRow);
        column->addLayout(grid);
        pay_ = new QPushButton(translated(QStringLiteral("plan_pay")));
        pay_->setObjectName(QStringLiteral("plan_pay"));
        pay_->setMinimumHeight(50);
        pay_->installEventFilter(this);
        // The selection is read when the button is clicked and not when it is connected, so later
        // choices count.
        connect(pay_, &QPushButton::clicked, this, [this] { answer(selected_); });
        buttons()->addWidget(pay_);
    }
    auto* close = new QPushButton(QStringLiteral("✕"));
    close->setObjectName(QStringLiteral("payment_method_close"));
    close->setFlat(true);
    // The empty answer tells the caller that no method was chosen.
    connect(close, &QPushButton::clicked, this, [this] { answer(std::nullopt); });
    buttons()->addWidget(close, 0, Qt::AlignRight);
    // Needs the finished tiles, and gives the preselected one its border.
    restyleTiles();
}

// Builds the button of one method. The id is kept as a property, by which restyleTiles finds the
// chosen tile, and the button joins tiles_ in list order, so the last entry there is the last
// method shown.
QWidget* PaymentMethodDialog::tile(const QString& method)
{
    auto* button = new QPushButton;
    button->setObjectName(QStringLiteral("payment_tile_") + method);
    button->setProperty("method", method);
    button->setCursor(Qt::PointingHandCursor);
    button->setMinimumHeight(56);
    if (largeScreen_)
        button->setFixedWidth(210);
    auto* row = new QHBoxLayout(button);
    row->addWidget(methodIcon(assets_, method));
    auto* texts = new QVBoxLayout;
    texts->addWidget(wrappedLabel(translated(QStringLiteral("payment_method_") + method),
                                  QStringLiteral("payment_label_") + method));
    if (methods_.recommended.contains(method)) {
        QLabel* mark =
            wrappedLabel(translated(QStringLiteral("recommended")), QStringLiteral("payment_recommended_") + method);
        mark->setStyleSheet(QStringLiteral("color: %1;").arg(colourCss(recommendedColour())));
        texts->addWidget(mark);
    }
    row->addLayout(texts, 1);
    connect(button, &QPushButton::clicked, this, [this, method] { select(method); });
    tiles_.append(button);
    return button;
}

// An id that is not in the list leaves the selection as it was, so the pay button can only answer
// a listed method.
void PaymentMethodDialog::select(const QString& method)
{
    if (!methods_.methods.contains(method))
        return;
    selected_ = method;
    restyleTiles();
}

// Each tile has a border of the same width, white on white when it is not chosen, so that a choice
// changes the colour but not the size. The radius of 28 is half the minimum height of 56, which
// rounds the ends fully.
void PaymentMethodDialog::restyleTiles()
{
    const QString primary = colourCss(currentTheme().colours().primary);
    for (QPushButton* tile : tiles_) {
        const bool chosen = tile->property("method").toString() == selected_;
        tile->setProperty("selected", chosen);
        tile->setStyleSheet(
            QStringLiteral("QPushButton { background: white; border: 2px solid %1; border-radius: 28px; }")
                .arg(chosen ? primary : QStringLiteral("white")));
    }
}

// Watches the pay button, on which the constructor installs this filter. The event is not consumed
// here but passed on to the base class, whose result is returned.
bool PaymentMethodDialog::eventFilter(QObject* watched, QEvent* event)
{
    // Leaving the pay button by keyboard goes back to the last tile.
    if (watched == pay_ && event->type() == QEvent::FocusOut && !tiles_.isEmpty())
        tiles_.back()->setFocus(Qt::TabFocusReason);
    return DialogPanel::eventFilter(watched, event);
}

}  // namespace app
