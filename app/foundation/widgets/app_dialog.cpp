#include "foundation/widgets/app_dialog.h"

#include "foundation/app_context.h"
#include "foundation/app_models.h"
#include "foundation/asset_paths.h"
#include "foundation/config_values.h"
#include "foundation/icon_font.h"
#include "foundation/locale_model.h"
#include "foundation/theme.h"
#include "foundation/widgets/async_asset_image.h"
#include "foundation/widgets/icon_glyph.h"
#include "foundation/widgets/modal_overlay.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace app {

namespace {

const QColor errorRed = QColor::fromRgba(0xFFF44336);
constexpr int closeIcon = 0xEF5A;

QLabel* glyph(int code, int size, const QColor& colour, const char* name)
{
    return iconGlyph(code, size, colour, QString::fromLatin1(name));
}

QFrame* rule(const QColor& colour)
{
    auto* line = new QFrame;
    line->setObjectName(QStringLiteral("popup_rule"));
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: %1;").arg(colourCss(colour)));
    return line;
}

// The panel look every dialog shares: white, radius 12, no border.
void styleAsDialog(QFrame* frame, const char* name)
{
    frame->setObjectName(QString::fromLatin1(name));
    frame->setProperty("dialog", true);
    frame->setAttribute(Qt::WA_StyledBackground, true);
    frame->setStyleSheet(QStringLiteral("QFrame#%1 { background: white; border-radius: 12px; }")
                             .arg(QString::fromLatin1(name)));
    frame->setMinimumWidth(280);
    if (AppContext::instance().isLargeScreen())
        frame->setMaximumWidth(400);
}

QString dismissShape()
{
    const std::optional<int> radius = currentTheme().buttonRadius();
    return QStringLiteral("border-radius: %1px;").arg(radius ? *radius : 25);
}

template <typename Dialog>
QCoro::Task<std::optional<bool>> showOn(QWidget* host, Dialog* dialog, bool barrierDismisses)
{
    QPointer<ModalOverlay> overlay = new ModalOverlay(host, dialog, barrierDismisses);
    QObject::connect(dialog, &Dialog::finished, overlay.data(), [overlay](std::optional<bool> result) {
        if (overlay)
            overlay->close(result);
    });
    co_return co_await untilClosed(overlay);
}

}  // namespace

AppDialog* AppDialog::create(AppDialogOptions options)
{
    auto* dialog = new AppDialog(std::move(options));
    dialog->build();
    return dialog;
}

AppDialog::AppDialog(AppDialogOptions options) : options_(std::move(options))
{
    if (options_.message && !options_.message->isEmpty())
        lines_.append(*options_.message);
    lines_.append(options_.extraLines);
    check_ = options_.checkValue.value_or(false);
    styleAsDialog(this, "app_dialog");
}

void AppDialog::build()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);
    if (options_.content) {
        for (const ViewFactory& make : *options_.content)
            layout->addWidget(make());
    } else {
        if (options_.image)
            layout->addWidget(options_.image(), 0, Qt::AlignHCenter);
        if (options_.title && !options_.title->isEmpty()) {
            auto* title = new QLabel(*options_.title);
            title->setObjectName(QStringLiteral("popup_title"));
            title->setAlignment(Qt::AlignCenter);
            title->setWordWrap(true);
            title->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: bold; color: %1;")
                                     .arg(colourCss(options_.titleColour.value_or(currentTheme().colours().primary))));
            layout->addWidget(title);
        }
        for (qsizetype i = 0; i < lines_.size(); ++i) {
            auto* line = new QLabel(lines_[i]);
            line->setObjectName(QStringLiteral("popup_line"));
            line->setWordWrap(true);
            line->setTextFormat(looksLikeHtml(lines_[i]) ? Qt::RichText : Qt::PlainText);
            line->setAlignment(options_.alignment.value_or(Qt::AlignLeading));
            layout->addWidget(line);
            if (i + 1 < lines_.size())
                layout->addWidget(rule(currentTheme().colours().primary));
        }
        if (!options_.hideDismiss) {
            auto* dismiss = new QPushButton(options_.dismissLabel.value_or(translated(QStringLiteral("popup_dismiss"))));
            dismiss->setObjectName(QStringLiteral("popup_dismiss_button"));
            dismiss->setStyleSheet(dismissShape());
            connect(dismiss, &QPushButton::clicked, this, [this] { Q_EMIT finished(true); });
            layout->addWidget(dismiss, 0, options_.fullWidthButton ? Qt::Alignment() : Qt::AlignHCenter);
        }
        if (options_.checkValue && options_.checkLabel && options_.onCheck)
            addCheckRow(layout);
        if (options_.footer)
            layout->addWidget(options_.footer());
    }
    if (options_.showClose) {
        auto* close = new QPushButton(iconGlyphText(closeIcon), this);
        close->setObjectName(QStringLiteral("popup_close_button"));
        close->setFlat(true);
        close->setStyleSheet(QStringLiteral("font-family: \"%1\"; min-height: 24px; background: transparent;")
                                 .arg(iconFontFamily()));
        close->resize(28, 28);
        close->raise();
        connect(close, &QPushButton::clicked, this, [this] { Q_EMIT finished(std::nullopt); });
    }
}

void AppDialog::addCheckRow(QVBoxLayout* layout)
{
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("popup_check_row"));
    row->setCursor(Qt::PointingHandCursor);
    auto* rowLayout = new QHBoxLayout(row);
    checkBox_ = new QCheckBox(*options_.checkLabel);
    checkBox_->setChecked(check_);
    connect(checkBox_, &QCheckBox::toggled, this, [this](bool value) { setCheck(value); });
    rowLayout->addWidget(checkBox_);
    layout->addWidget(row);
}

void AppDialog::setCheck(bool value)
{
    if (value == check_)
        return;
    check_ = value;
    options_.onCheck(value);
}

ConfirmDialog::ConfirmDialog(ConfirmOptions options) : options_(std::move(options))
{
    styleAsDialog(this, "confirm_dialog");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    auto* title = new QLabel(options_.title);
    title->setObjectName(QStringLiteral("confirm_title"));
    title->setWordWrap(true);
    title->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: bold; color: %1;")
                             .arg(colourCss(currentTheme().colours().primary)));
    layout->addWidget(title);
    for (const ViewFactory& make : options_.content)
        layout->addWidget(make());
    auto* buttons = new QHBoxLayout;
    auto* confirm = new QPushButton(options_.confirmLabel.value_or(translated(QStringLiteral("confirm"))));
    confirm->setObjectName(QStringLiteral("confirm_delete_button"));
    if (options_.confirmColour)
        confirm->setStyleSheet(QStringLiteral("color: %1;").arg(colourCss(*options_.confirmColour)));
    connect(confirm, &QPushButton::clicked, this, [this] {
        if (options_.onConfirm && !options_.onConfirm())
            return;
        Q_EMIT finished(true);
    });
    buttons->addWidget(confirm);
    if (options_.showCancel) {
        buttons->addStretch();
        auto* cancel = new QPushButton(options_.cancelLabel.value_or(translated(QStringLiteral("cancel"))));
        cancel->setObjectName(QStringLiteral("confirm_cancel_button"));
        connect(cancel, &QPushButton::clicked, this, [this] { Q_EMIT finished(std::nullopt); });
        buttons->addWidget(cancel);
    }
    layout->addLayout(buttons);
}

QCoro::Task<std::optional<bool>> showDialog(QWidget* host, AppDialog* dialog, bool barrierDismisses)
{
    return showOn(host, dialog, barrierDismisses);
}

QCoro::Task<std::optional<bool>> showDialog(QWidget* host, ConfirmDialog* dialog, bool barrierDismisses)
{
    return showOn(host, dialog, barrierDismisses);
}

QWidget* errorBadgeIcon()
{
    auto* badge = glyph(0xE16A, 40, Qt::white, "error_badge_icon");
    badge->setFixedSize(64, 64);
    badge->setStyleSheet(badge->styleSheet() + QStringLiteral("background: %1; border-radius: 32px;").arg(colourCss(errorRed)));
    return badge;
}

QWidget* errorIllustration()
{
    if (currentTheme().isBrask())
        return errorBadgeIcon();
    AsyncAssetImage::Options options;
    options.colour = errorRed;
    options.placeholder = errorBadgeIcon();
    options.height = 64;
    auto* image = asyncAssetImage(pendingAssetPath(QStringLiteral("assets/images/themes/kivrun/error.png")), options);
    image->setObjectName(QStringLiteral("error_illustration"));
    return image;
}

QWidget* dialogInfoIcon() { return glyph(0xE33C, 48, QColor::fromRgba(0xFFFFC107), "dialog_info_icon"); }

AppDialogOptions failureDialogFor(const QString& operation)
{
    AppDialogOptions options;
    options.image = [] { return errorIllustration(); };
    options.titleColour = errorRed;
    const LocaleModel& locale = AppModels::instance().locale();
    options.title = translateKey(locale, operation + QStringLiteral("_failed_title"));
    options.message = translateKey(locale, operation + QStringLiteral("_failed_msg"), QString());
    return options;
}

AppDialogOptions successDialogFor(const QString& operation)
{
    AppDialogOptions options;
    options.image = [] { return glyph(0xE159, 60, currentTheme().colours().primary, "success_icon"); };
    const LocaleModel& locale = AppModels::instance().locale();
    options.title = translateKey(locale, operation + QStringLiteral("_success_title"));
    options.message = translateKey(locale, operation + QStringLiteral("_success_msg"), QString());
    return options;
}

AppDialogOptions deviceUnbindFailureDialog(const std::optional<QString>& message)
{
    AppDialogOptions options;
    options.image = [] { return errorIllustration(); };
    options.titleColour = errorRed;
    if (message && !message->isEmpty())
        options.message = *message;
    else
        options.title = translateKey(AppModels::instance().locale(), QStringLiteral("unbind_error_title"));
    return options;
}

}  // namespace app
