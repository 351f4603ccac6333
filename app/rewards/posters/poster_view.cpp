/*
 * Builds the poster as a tree of widgets and saves or shares a picture of it. The view puts a
 * painted card inside a repaint boundary made with a draw key, and the save and share functions
 * must be given that same key to render it. New inputs rebuild the texts, code box and QR row each
 * time, while background and logo are loaded again only when the poster kind changes. Remote
 * pictures arrive through callbacks that hold guarded pointers, since the widgets may be gone by
 * then. Sharing writes to a temporary folder that has to last until the share sheet is done.
 */
#include "rewards/posters/poster_view.h"

#include "backend/remote_images.h"
#include "foundation/app_models.h"
#include "foundation/asset_paths.h"
#include "foundation/locale_model.h"
#include "foundation/share_sheet.h"
#include "foundation/theme.h"
#include "foundation/widgets/app_root.h"
#include "foundation/widgets/qr_code.h"
#include "foundation/widgets/rendered_image.h"
#include "rewards/pages/reward_dialogs.h"
#include "rewards/posters/poster_requests.h"

#include <QFile>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTemporaryDir>
#include <QVBoxLayout>

namespace app {

namespace {

constexpr int cornerRadius = 16;
constexpr int logoHeight = 60;
constexpr int qrSide = 72;

// Qt style sheets read a whole-number alpha on the 0 to 255 scale, not the 0 to 1 scale of web
// CSS, so `alpha()` goes in unchanged.
QString css(const QColor& colour)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue())
        .arg(colour.alpha());
}

// The widget takes ownership of the effect and can hold one at a time, so a second call replaces
// the first shadow. The labels given a shadow have transparent backgrounds, which makes it follow
// the letters instead of a box.
void addShadow(QWidget* widget, const QColor& colour)
{
    auto* shadow = new QGraphicsDropShadowEffect(widget);
    shadow->setOffset(1, 1);
    shadow->setBlurRadius(4);
    shadow->setColor(colour);
    widget->setGraphicsEffect(shadow);
}

// Made without a parent; the layout it is added to gives it one, and `rebuild` later deletes it
// with the other rows.
QWidget* space(int height, const char* name)
{
    auto* gap = new QWidget;
    gap->setObjectName(QString::fromLatin1(name));
    gap->setFixedHeight(height);
    return gap;
}

QString firstTranslated(const QStringList& keys)
{
    return translateFirstOf(AppModels::instance().locale(), keys);
}

// A file that cannot be read gives a null pixmap. Both users cope with that: the card then paints
// its fill alone, and the logo label is left as it was.
QPixmap assetPicture(const AssetResolver& assets, const QString& path)
{
    return QPixmap(assets.assetFilePath(path));
}

}  // namespace

// Asks for the theme at each call. A card keeps the colour it got when it was built until
// `setFill`, while the code box asks again on every `rebuild`.
QColor posterFill()
{
    return currentTheme().isBrask() ? QColor(0xFF122439) : QColor(0xFF313F53);
}

QString posterBackgroundAsset()
{
    return QStringLiteral("assets/images/themes/%1/poster_background.jpg")
        .arg(currentTheme().isBrask() ? QStringLiteral("brask") : QStringLiteral("kivrun"));
}

PosterCard::PosterCard(QWidget* parent) : QWidget(parent), fill_(posterFill())
{
    setObjectName(QStringLiteral("poster_card"));
}

void PosterCard::setFill(const QColor& fill)
{
    fill_ = fill;
    update();
}

void PosterCard::setBackground(const QPixmap& picture)
{
    background_ = picture;
    update();
}

void PosterCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    // The clip gives the picture the same rounded corners as the fill. The fill is painted first,
    // so it shows through a transparent picture and stands alone when there is none.
    painter.setClipPath(shape);
    painter.fillPath(shape, fill_);
    if (background_.isNull())
        return;
    // Scaled to cover the card, cropped in the middle.
    const QPixmap scaled = background_.scaled(size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    // One side fits exactly and the other sticks out evenly. An 800x400 picture on a 400x600 card
    // becomes 1200x600 and is drawn at x = (400 - 1200) / 2 = -400, y = 0.
    painter.drawPixmap(QPoint((width() - scaled.width()) / 2, (height() - scaled.height()) / 2), scaled);
}

PosterView::PosterView(PosterInputs inputs, RemoteImages* images, ConfigValueSource configValue,
                       std::shared_ptr<AssetResolver> assets, QWidget* parent)
    : QWidget(parent), inputs_(std::move(inputs)), images_(images), configValue_(std::move(configValue)),
      assets_(std::move(assets))
{
    setObjectName(QStringLiteral("poster_view"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    card_ = new PosterCard;
    auto* cardLayout = new QVBoxLayout(card_);
    cardLayout->setContentsMargins(24, 24, 24, 24);
    cardLayout->setSpacing(0);
    logo_ = new QLabel;
    logo_->setObjectName(QStringLiteral("poster_logo"));
    logo_->setAlignment(Qt::AlignCenter);
    // The logo's row keeps its height while a remote logo loads, so the
    // poster does not grow under the pointer when it arrives or fails.
    logo_->setFixedHeight(logoHeight);
    cardLayout->addWidget(logo_);
    content_ = new QWidget;
    cardLayout->addWidget(content_);
    // The layout installs itself on `content_`. `rebuild` casts it back to a QVBoxLayout without a
    // check, so its type must not change alone.
    new QVBoxLayout(content_);
    content_->layout()->setContentsMargins(0, 0, 0, 0);
    content_->layout()->setSpacing(0);
    // The boundary gets its draw key here only; `setInputs` does not hand it a new one.
    outer->addWidget(new RepaintBoundary(inputs_.drawKey, card_));
    // These three calls use `card_`, `logo_` and the layout of `content_`, so they have to come
    // after all of them are set up.
    loadBackground();
    loadLogo();
    rebuild();
}

void PosterView::setInputs(PosterInputs inputs)
{
    // Compared before the move below overwrites the old inputs. The style keys of both pictures
    // depend on the kind, so an unchanged kind needs no new load.
    const bool styleChanged = inputs.kind != inputs_.kind;
    inputs_ = std::move(inputs);
    if (styleChanged) {
        loadBackground();
        loadLogo();
    }
    rebuild();
}

void PosterView::loadBackground()
{
    const std::optional<QString> remote = posterStyle(configValue_, inputs_.kind, QStringLiteral("bg_url"));
    // Read up front, since the callback may need it if the remote picture fails. Until that
    // callback runs, the card keeps its earlier picture or its plain fill.
    const QPixmap fallback = assetPicture(*assets_, posterBackgroundAsset());
    if (!remote || !images_) {
        card_->setBackground(fallback);
        return;
    }
    backgroundUrl_ = *remote;
    const QPointer<PosterCard> card(card_);
    // The callback captures the card and the fallback by value and never touches the view, so it
    // may run after the view is destroyed.
    images_->load(QUrl(*remote), card_, {}, [card, fallback](const QImage& loaded) {
        if (card)
            card->setBackground(loaded.isNull() ? fallback : QPixmap::fromImage(loaded));
    });
}

void PosterView::loadLogo()
{
    const QString fallbackPath =
        assets_->resolveIconAsset(QStringLiteral("assets/images/alias/{{source}}/logo{{lang}}.png"));
    const QPointer<QLabel> logo(logo_);
    // Shared by the local and the remote path. A null picture changes nothing, so a failed load
    // without a usable fallback leaves the earlier logo standing.
    const auto show = [logo](const QPixmap& picture) {
        if (!logo || picture.isNull())
            return;
        // The width follows the height: a 300x120 logo becomes 150x60 and fills the fixed row
        // exactly.
        logo->setPixmap(picture.scaledToHeight(logoHeight, Qt::SmoothTransformation));
    };
    const QPixmap fallback = assetPicture(*assets_, fallbackPath);
    logoUrl_ = posterStyle(configValue_, inputs_.kind, QStringLiteral("logo_url"));
    if (!logoUrl_ || !images_) {
        show(fallback);
        return;
    }
    images_->load(QUrl(*logoUrl_), logo_, {}, [show, fallback](const QImage& loaded) {
        show(loaded.isNull() ? fallback : QPixmap::fromImage(loaded));
    });
}

void PosterView::rebuild()
{
    auto* column = static_cast<QVBoxLayout*>(content_->layout());
    // Deleting a layout item does not delete its widget, so the widget is released separately.
    // `deleteLater` puts that off until control returns to the event loop; spacing items have no
    // widget and are just deleted.
    while (QLayoutItem* item = column->takeAt(0)) {
        if (QWidget* widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    const QString& kind = inputs_.kind;
    const QColor accent = accentColour();
    const QColor textColour = posterColor(configValue_, kind, QStringLiteral("text_color"), QColor(0xFFFFFFFF));
    const QColor textShadow = posterColor(configValue_, kind, QStringLiteral("text_shadow_color"), QColor(0xFF000000));
    QColor qrDefault = accent;
    // 179 of 255 is about 70 % opacity. It applies to the default alone; a configured colour
    // brings its own alpha.
    qrDefault.setAlpha(179);
    const QColor qrColour = posterColor(configValue_, kind, QStringLiteral("subtitle_color"), qrDefault);
    const QColor qrShadow =
        posterColor(configValue_, kind, QStringLiteral("subtitle_shadow_color"), QColor(0xFF000000));

    column->addSpacing(24);
    auto* texts = new QWidget;
    texts->setObjectName(QStringLiteral("poster_texts"));
    // Together with the stretches above and below the labels, this centres short texts in a block
    // of at least 120 pixels. Longer texts make the block, and with it the poster, grow.
    texts->setMinimumHeight(120);
    auto* textColumn = new QVBoxLayout(texts);
    textColumn->setContentsMargins(0, 0, 0, 0);
    textColumn->setSpacing(0);
    textColumn->addStretch(1);
    if (!inputs_.title.isEmpty()) {
        auto* title = new QLabel(inputs_.title);
        title->setObjectName(QStringLiteral("poster_title"));
        // Plain text keeps markup typed into the title, such as "<b>", as visible characters
        // instead of letting the label interpret it. The subtitle, code and link text are set the
        // same way.
        title->setTextFormat(Qt::PlainText);
        title->setWordWrap(true);
        title->setAlignment(Qt::AlignCenter);
        title->setStyleSheet(
            QStringLiteral("font-size: 18px; color: %1; background: transparent;").arg(css(textColour)));
        addShadow(title, textShadow);
        textColumn->addWidget(title);
    }
    if (!inputs_.subtitle.isEmpty()) {
        textColumn->addSpacing(4);
        auto* subtitle = new QLabel(QStringLiteral("— ") + inputs_.subtitle);
        subtitle->setObjectName(QStringLiteral("poster_subtitle"));
        subtitle->setTextFormat(Qt::PlainText);
        subtitle->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        subtitle->setStyleSheet(
            QStringLiteral("font-size: 14px; color: %1; background: transparent;").arg(css(textColour)));
        addShadow(subtitle, textShadow);
        textColumn->addWidget(subtitle);
    }
    textColumn->addStretch(1);
    column->addWidget(texts);

    if (inputs_.code && !inputs_.code->isEmpty()) {
        column->addSpacing(24);
        auto* box = new QFrame;
        box->setObjectName(QStringLiteral("poster_code_box"));
        QColor boxFill = posterFill();
        boxFill.setAlphaF(0.75);
        box->setStyleSheet(
            QStringLiteral("QFrame#poster_code_box { background: %1; border: 1.5px solid %2; border-radius: 10px; }")
                .arg(css(boxFill), css(accent)));
        auto* boxColumn = new QVBoxLayout(box);
        boxColumn->setContentsMargins(10, 6, 10, 8);
        boxColumn->setSpacing(6);
        // The poster keys are tried first, then the general labels. For "share" the order is
        // share_poster_code_label, poster_code_label, share_code_label; for "store_credit"
        // gift_code_label comes just before store_credit_code_label.
        QStringList labelKeys = posterKeys(kind, QStringLiteral("code_label"));
        if (kind == QLatin1String("store_credit"))
            labelKeys.append(QStringLiteral("gift_code_label"));
        labelKeys.append(kind + QStringLiteral("_code_label"));
        auto* label = new QLabel(firstTranslated(labelKeys));
        label->setObjectName(QStringLiteral("poster_code_label"));
        label->setAlignment(Qt::AlignCenter);
        label->setStyleSheet(QStringLiteral("color: %1; background: transparent; border: none;").arg(css(accent)));
        boxColumn->addWidget(label);
        auto* code = new QLabel(*inputs_.code);
        code->setObjectName(QStringLiteral("poster_code"));
        code->setTextFormat(Qt::PlainText);
        code->setAlignment(Qt::AlignCenter);
        code->setStyleSheet(
            QStringLiteral("color: black; font-size: 20px; font-weight: 700; letter-spacing: 4px; "
                           "background: #EAE4CD; border: none; border-radius: 12px; padding: 6px 16px;"));
        boxColumn->addWidget(code);
        if (!inputs_.extraLabel.isEmpty()) {
            auto* extra = new QLabel(inputs_.extraLabel);
            extra->setObjectName(QStringLiteral("poster_code_extra"));
            extra->setAlignment(Qt::AlignCenter);
            extra->setStyleSheet(QStringLiteral("font-size: 12px; color: rgba(255, 255, 255, 153); background: "
                                                "transparent; border: none; padding: 0 10px 8px 10px;"));
            boxColumn->addWidget(extra);
        }
        column->addWidget(box);
    } else {
        // Without a code, a blank row takes the place of the box, so the poster keeps room there
        // instead of closing up.
        column->addWidget(space(80, "poster_code_space"));
    }

    if (inputs_.qrLink && !inputs_.qrLink->isEmpty()) {
        column->addSpacing(20);
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("poster_qr_row"));
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(12);
        // With `fallback` set, all the qr_alt_label keys go ahead of the qr_label ones, so even
        // the most general alternative text wins over a specific normal one.
        QStringList qrKeys;
        if (inputs_.fallback)
            qrKeys.append(posterKeys(kind, QStringLiteral("qr_alt_label")));
        qrKeys.append(posterKeys(kind, QStringLiteral("qr_label")));
        auto* qrLabel = new QLabel(firstTranslated(qrKeys));
        qrLabel->setObjectName(QStringLiteral("poster_qr_label"));
        qrLabel->setWordWrap(true);
        qrLabel->setStyleSheet(
            QStringLiteral("font-size: 12px; color: %1; background: transparent;").arg(css(qrColour)));
        addShadow(qrLabel, qrShadow);
        rowLayout->addWidget(qrLabel, 1);
        auto* qrBox = new QFrame;
        qrBox->setObjectName(QStringLiteral("poster_qr_box"));
        qrBox->setStyleSheet(QStringLiteral("QFrame#poster_qr_box { background: white; border-radius: 12px; }"));
        auto* boxLayout = new QVBoxLayout(qrBox);
        boxLayout->setContentsMargins(6, 6, 6, 6);
        const QImage code = qrCodeImage(*inputs_.qrLink, qrSide);
        auto* qr = new QLabel;
        // When no code image can be made, the link itself is shown as wrapped text in the same
        // width, so the poster still carries it.
        if (code.isNull()) {
            qr->setObjectName(QStringLiteral("poster_qr_text"));
            qr->setText(*inputs_.qrLink);
            qr->setTextFormat(Qt::PlainText);
            qr->setWordWrap(true);
            qr->setFixedWidth(qrSide);
            qr->setAlignment(Qt::AlignCenter);
            qr->setStyleSheet(QStringLiteral("color: black; font-size: 10px;"));
        } else {
            qr->setObjectName(QStringLiteral("poster_qr"));
            // `scaled` defaults to the fast transformation, which does not blend pixels, so the
            // edges between dark and light modules stay sharp.
            qr->setPixmap(QPixmap::fromImage(code.scaled(qrSide, qrSide)));
            qr->setFixedSize(qrSide, qrSide);
            qr->setProperty("link", *inputs_.qrLink);
        }
        boxLayout->addWidget(qr);
        rowLayout->addWidget(qrBox);
        column->addWidget(row);
    } else {
        column->addWidget(space(92, "poster_qr_space"));
    }
}

// Takes the first widget that exists and has a size, the given one before the current page. The
// result is in window coordinates: a 300x500 widget placed at (20, 40) in its window gives
// QRect(20, 40, 300, 500).
QRect shareOrigin(QWidget* context)
{
    QWidget* candidates[] = {context, AppRoot::current() ? AppRoot::current()->currentPage() : nullptr};
    for (QWidget* candidate : candidates) {
        if (!candidate || candidate->width() <= 0 || candidate->height() <= 0)
            continue;
        const QWidget* window = candidate->window();
        return QRect(candidate->mapTo(window, QPoint(0, 0)), candidate->size());
    }
    // With no usable widget the origin is still a rectangle of one pixel, so callers never get an
    // empty one.
    return QRect(0, 0, 1, 1);
}

void showShareFailedMessage(QWidget* context, const QString& detail)
{
    if (!context)
        return;
    const QString text = translateKey(AppModels::instance().locale(), QStringLiteral("share_fail_msg"), std::nullopt,
                                      nullptr, Json{{"detail", detail.toStdString()}});
    showTransientMessage(context->window(), text, 4000, std::nullopt, 3);
}

bool savePosterImage(QWidget* page, const QString& drawKey, const QString& fileName, const QString& successText)
{
    if (!page)
        return false;
    return saveRenderedImage(page, drawKey, fileName, successText);
}

QCoro::Task<> sharePosterImage(QPointer<QWidget> page, QString drawKey, QString fileName,
                               std::shared_ptr<ShareSheet> sheet)
{
    if (!page)
        co_return;
    // Taken while the page is known to exist; after the wait below it may be gone.
    const QRect origin = shareOrigin(page);
    // A folder of our own: no other user can plant a file in it, and two
    // shares never meet.
    QTemporaryDir folder;
    const std::optional<QString> file =
        folder.isValid() ? renderToPngFile(page, drawKey, fileName, folder.path()) : std::nullopt;
    // Covers both a folder that could not be created and a failed render. The page is tested again
    // before it is used for the message.
    if (!file) {
        if (page)
            showShareFailedMessage(page, QStringLiteral("render returned null"));
        co_return;
    }
    std::optional<QString> failure;
    try {
        const QString shared = *file;
        const QString mime = QStringLiteral("image/png");
        // The sheet gets a path, not the data, so the folder must stay until this wait ends. As a
        // local of the coroutine, `folder` lives on while it is suspended. `sheet` must not be
        // null.
        co_await sheet->shareFile(shared, mime, origin);
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    // Reached after success and after a caught failure alike. The error text was copied out
    // earlier, so it can still be shown if the page is there.
    folder.remove();
    if (failure && page)
        showShareFailedMessage(page, *failure);
}

}  // namespace app
