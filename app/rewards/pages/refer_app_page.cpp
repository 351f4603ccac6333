/*
 * Builds a page that tells the user how to get the app on another device. The link is resolved
 * once, at construction, and decides the layout: with a link the box also holds a QR code, the
 * link as text and a copy button, without one just the message. The texts are set by retranslate,
 * which the constructor calls last and which can run again after a language change.
 */
#include "rewards/pages/refer_app_page.h"

#include "backend/config_service.h"
#include "foundation/app_models.h"
#include "foundation/asset_paths.h"
#include "foundation/config_values.h"
#include "foundation/locale_model.h"
#include "foundation/navigation_context.h"
#include "foundation/route_opener.h"
#include "foundation/theme.h"
#include "foundation/widgets/icon_glyph.h"
#include "foundation/widgets/page_frame.h"
#include "foundation/widgets/qr_code.h"
#include "rewards/pages/reward_dialogs.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace app {

namespace {

constexpr int copyGlyph = 0xE190;

QString firstOf(const QStringList& keys)
{
    return translateFirstOf(AppModels::instance().locale(), keys);
}

}  // namespace

QString referAppLink(const ConfigValueSource& values)
{
    // The order is the priority. A key that is present but empty ends the search, so the page then
    // gets an empty link and leaves out the code and the copy button.
    for (const char* key : {"refer_app_link", "computer_refer_mobile", "official_web_domain"})
        if (const std::optional<QString> value = configText(values, QString::fromLatin1(key)))
            return *value;
    return QString();
}

ReferAppPage::ReferAppPage(ContextPointer context, ApiHostActions hostActions, const ConfigValueSource& configValue,
                           QWidget* parent)
    : AppPage(parent), link_(referAppLink(configValue)), context_(std::move(context))
{
    setObjectName(QStringLiteral("refer"));
    const bool brask = currentTheme().isBrask();
    auto* box = new QFrame;
    box->setObjectName(QStringLiteral("refer_box"));
    box->setStyleSheet(QStringLiteral("QFrame#refer_box { border: 1px solid %1; border-radius: 8px; background: %2; }")
                           .arg(accentCss(), brask ? QStringLiteral("#F2F2F7") : QStringLiteral("#122439")));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(20, 20, 20, 20);
    message_ = new QLabel;
    message_->setObjectName(QStringLiteral("refer_app_msg"));
    message_->setWordWrap(true);
    message_->setAlignment(Qt::AlignCenter);
    message_->setStyleSheet(QStringLiteral("font-size: 16px;"));
    column->addWidget(message_);
    // Without a link copy_ and copyLabel_ stay null, which is why retranslate tests copyLabel_
    // before using it.
    if (!link_.isEmpty()) {
        column->addSpacing(30);
        QrCodeStyle style;
        style.level = QrCodeStyle::Level::low;
        // The white box built below supplies the background and a 15-pixel margin, so the code
        // itself is drawn without either.
        style.transparent = true;
        style.padding = 0;
        QLabel* code = qrCodeLabel(link_, 150, style, QStringLiteral("refer_qr_code"));
        // A null pixmap means there is no code to show, so the link takes its place as text. The
        // label has no parent or layout yet and has to be deleted by hand.
        if (code->pixmap().isNull()) {
            delete code;
            code = new QLabel(link_);
            code->setObjectName(QStringLiteral("refer_qr_fallback"));
            // Plain text keeps Qt from detecting markup in the configured link and rendering it.
            code->setTextFormat(Qt::PlainText);
            code->setWordWrap(true);
            code->setStyleSheet(QStringLiteral("font-weight: bold; color: black;"));
        }
        code->setAccessibleName(QStringLiteral("qr code"));
        code->setAlignment(Qt::AlignCenter);
        auto* codeBox = new QFrame;
        codeBox->setStyleSheet(QStringLiteral("background: white; border-radius: 8px;"));
        auto* codeColumn = new QVBoxLayout(codeBox);
        codeColumn->setContentsMargins(15, 15, 15, 15);
        codeColumn->addWidget(code);
        column->addWidget(codeBox, 0, Qt::AlignHCenter);
        column->addSpacing(15);
        auto* linkText = new QLabel(link_);
        linkText->setObjectName(QStringLiteral("refer_link"));
        linkText->setTextFormat(Qt::PlainText);
        linkText->setWordWrap(true);
        linkText->setAlignment(Qt::AlignCenter);
        linkText->setStyleSheet(
            QStringLiteral("font-size: 16px; font-weight: bold; border-bottom: 1px solid %1;").arg(accentCss()));
        column->addWidget(linkText);
        column->addSpacing(15);
        copy_ = new QPushButton;
        copy_->setObjectName(QStringLiteral("refer_copy"));
        copy_->setMinimumHeight(45);
        // A radius of 22 is about half the minimum height of 45, which gives round ends; the other
        // theme gets corners of 8.
        copy_->setStyleSheet(
            QStringLiteral("font-size: 12px; color: black; border-radius: %1px; padding: 0 14px;").arg(brask ? 8 : 22));
        // The icon and the label make the button's face and its width.
        auto* face = new QHBoxLayout(copy_);
        // The button has no text of its own, so its size hint knows nothing of the icon and label.
        // This constraint makes the layout's minimum the button's minimum, without which a long
        // translation could be cut off.
        face->setSizeConstraint(QLayout::SetMinimumSize);
        face->setContentsMargins(14, 0, 14, 0);
        face->addWidget(iconGlyph(copyGlyph, 16, Qt::black, QStringLiteral("refer_copy_icon")));
        copyLabel_ = new QLabel;
        copyLabel_->setObjectName(QStringLiteral("refer_copy_label"));
        copyLabel_->setStyleSheet(QStringLiteral("font-size: 12px; color: black;"));
        face->addWidget(copyLabel_);
        connect(copy_, &QPushButton::clicked, this,
                [this] { startDetached(copyToClipboard(context_, link_, QString()), QStringLiteral("[refer] copy")); });
        column->addWidget(copy_, 0, Qt::AlignHCenter);
    }
    auto* body = new QWidget;
    auto* bodyColumn = new QVBoxLayout(body);
    bodyColumn->addWidget(box);
    bodyColumn->addStretch();
    frame_ = new PageFrame(
        pageScrollArea(body, QString()),
        titledFrame(firstOf({"refer_app_title", "computer_refer_mobile"}), hostActions, assetsOf(context_)));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(frame_);
    // Has to come last, because it uses frame_ and message_ without a null test.
    retranslate();
}

void ReferAppPage::retranslate()
{
    frame_->setTitle(firstOf({"refer_app_title", "computer_refer_mobile"}));
    message_->setText(firstOf({"refer_app_msg", "refer_computer_body"}));
    if (copyLabel_)
        copyLabel_->setText(translated(QStringLiteral("copy_to_clipboard")));
}

}  // namespace app
