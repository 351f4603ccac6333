/*
 * Builds the app's modal dialogs from a shared panel, with a scrolling content column above a
 * column of buttons, and prepares the options of common result dialogs. A click calls answer,
 * which emits the answered signal; showOn has connected to it, stores the answer and closes the
 * overlay, and its coroutine then resolves with what was stored. Closing by the barrier stores
 * nothing, so the result stays empty. The option functions make no widgets themselves: their image
 * factories run when AppDialog is built.
 */
#include "foundation/widgets/app_dialog.h"

#include "foundation/app_context.h"
#include "foundation/app_models.h"
#include "foundation/asset_paths.h"
#include "foundation/config_values.h"
#include "foundation/icon_font.h"
#include "foundation/locale_model.h"
#include "foundation/logging.h"
#include "foundation/theme.h"
#include "foundation/widgets/async_asset_image.h"
#include "foundation/widgets/icon_glyph.h"
#include "foundation/widgets/modal_overlay.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>

namespace app {

namespace {

// The value is ordered alpha, red, green, blue: FF makes it opaque and F4 43 36 is the red itself.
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

// The scrolling part of a panel: its size hint is its content's whole
// height at the width it is given, so the panel is as tall as its content
// until its overlay gives it less; then the scroll bar shows.
class DialogBody final : public QScrollArea {
public:
    DialogBody()
    {
        setObjectName(QStringLiteral("dialog_body"));
        // The content follows the width of the viewport, so long labels wrap; with the horizontal
        // bar off, text that did not wrap would be cut.
        setWidgetResizable(true);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        auto* content = new QWidget;
        content->setObjectName(QStringLiteral("dialog_content"));
        column_ = new QVBoxLayout(content);
        column_->setContentsMargins(0, 0, 0, 0);
        column_->setSpacing(12);
        setWidget(content);
    }

    QVBoxLayout* column() const { return column_; }

    // Wrapped text grows taller as it gets narrower. For content with a natural width of 500, the
    // first hint is its height at 500; once laid out at 360 the hint becomes its height at 360,
    // while the width asked for stays 500.
    QSize sizeHint() const override
    {
        const QWidget* content = widget();
        const QSize natural = content->sizeHint();
        const int width = laidOutWidth_ > 0 ? laidOutWidth_ : natural.width();
        const int height = content->hasHeightForWidth() ? content->heightForWidth(width) : natural.height();
        return QSize(natural.width(), height);
    }

    // Content shorter than four lines keeps its own height: with a line of 16 pixels, content 20
    // high asks for 20 and content 300 high for 64.
    QSize minimumSizeHint() const override
    {
        // A few lines of text at least, and the scroll bar for the rest.
        return QSize(widget()->minimumSizeHint().width(), std::min(sizeHint().height(), 4 * fontMetrics().height()));
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QScrollArea::resizeEvent(event);
        // The width is known only once laid out; the height follows it. The
        // scroll bar's own width is left out, so that showing it does not
        // start another round.
        if (width() != laidOutWidth_) {
            // Stored before updateGeometry, because the sizeHint call that follows from it reads
            // this width. A later resize at the same width stops at the test above.
            laidOutWidth_ = width();
            updateGeometry();
        }
    }

private:
    QVBoxLayout* column_;
    int laidOutWidth_ = 0;
};

// The dialog's own additions to the theme's styles: its buttons are filled
// with the primary colour, so their labels take the colour meant to be read on it.
QString panelStyleSheet(const char* name)
{
    // The frame rule selects by the panel's object name, so frames inside the content do not turn
    // white and rounded as well. The scroll area and its content are transparent to let the
    // panel's white and its corners show through.
    return themeStyleSheet(currentTheme())
        + QStringLiteral("QFrame#%1 { background: white; border-radius: 12px; }\n"
                         "QScrollArea#dialog_body, QWidget#dialog_content { background: transparent; }\n"
                         "QFrame#%1 QCheckBox { color: black; }\n"
                         "QPushButton[dialogButton=\"true\"] { padding: 0 28px; background: %3; color: %2; }\n")
              .arg(QString::fromLatin1(name), colourCss(currentTheme().colours().onPrimary),
                   colourCss(currentTheme().colours().primary));
}

// A button of a panel in the theme's button style.
QPushButton* dialogButton(const QString& label, const QString& name)
{
    auto* button = new QPushButton(label);
    button->setObjectName(name);
    // The panel's style sheet finds its buttons by this property. It is set before the button is
    // first styled, since a later change would not restyle the button by itself.
    button->setProperty("dialogButton", true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// An empty answer equals neither text, and nor does an action's id unless it is one of these two.
// An action button therefore gives showDialog the same empty result as the close icon, and its
// caller needs showDialogAnswer to tell them apart.
bool accepts(const DialogAnswer& answer)
{
    return answer == QLatin1String(dismissAnswer) || answer == QLatin1String(confirmAnswer);
}

QCoro::Task<DialogAnswer> showOn(QWidget* host, DialogPanel* dialog, bool barrierDismisses)
{
    // Shared with the slot below, whose copy keeps the storage valid even if the connection
    // outlives this coroutine.
    auto answer = std::make_shared<DialogAnswer>();
    // Each dialog names itself in the log, so a run can be followed dialog by dialog.
    releaseLog(QStringLiteral("Dialog shown: ") + dialog->objectName());
    QPointer<ModalOverlay> overlay = new ModalOverlay(host, dialog, barrierDismisses);
    // The overlay is the context object, so the connection ends with it, and the guarded pointer
    // covers a panel that answers after the overlay is gone. The answer is stored before close,
    // because the coroutine reads it as soon as the overlay counts as closed.
    QObject::connect(dialog, &DialogPanel::answered, overlay.data(), [overlay, answer](const DialogAnswer& given) {
        *answer = given;
        if (overlay)
            overlay->close(accepts(given) ? std::optional<bool>(true) : std::nullopt);
    });
    co_await untilClosed(overlay);
    co_return *answer;
}

}  // namespace

DialogPanel::DialogPanel(const char* name)
{
    setObjectName(QString::fromLatin1(name));
    setProperty("dialog", true);
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(panelStyleSheet(name));
    QFont font = this->font();
    font.setFamilies(textFontFamilies());
    setFont(font);
    setMinimumWidth(280);
    // On a small screen no maximum is set, and the panel may take whatever width its overlay gives
    // it.
    if (AppContext::instance().isLargeScreen())
        setMaximumWidth(400);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);
    auto* body = new DialogBody;
    content_ = body->column();
    // The stretch gives spare height to the scrolling part, so the buttons are not pulled apart in
    // a tall panel.
    layout->addWidget(body, 1);
    buttons_ = new QVBoxLayout;
    buttons_->setSpacing(8);
    layout->addLayout(buttons_);
}

// A glyph of a fallback font (the Chinese one under the Latin text font) may
// reach a pixel beyond the line the layout gives it; a little room above and
// below each text keeps its first and last lines whole.
void DialogPanel::showEvent(QShowEvent* event)
{
    // Null margins mark a label not yet treated: showing the panel again adds nothing more, and a
    // label with margins of its own keeps them. This runs at show time so that labels made by the
    // content factories are reached too.
    for (QLabel* label : findChildren<QLabel*>()) {
        if (label->wordWrap() && label->contentsMargins().isNull())
            label->setContentsMargins(0, 2, 0, 2);
    }
    QFrame::showEvent(event);
}

void DialogPanel::keyPressEvent(QKeyEvent* event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Enter on the numeric keypad carries the keypad modifier, which is masked out here; Return
    // with Shift, Ctrl or Alt goes on to the base class.
    if (!enter || (event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
        QFrame::keyPressEvent(event);
        return;
    }
    // A field of the content that has the focus keeps Return for itself.
    QWidget* focus = focusWidget();
    QPushButton* pressed = nullptr;
    if (auto* button = qobject_cast<QPushButton*>(focus); button && isAncestorOf(button))
        pressed = button;
    else if (!focus || focus == this)
        pressed = findChild<QPushButton*>(QStringLiteral("popup_dismiss_button"));
    // A focused widget that is no push button, such as the check box, leaves this null and the key
    // goes on. So does a dialog without a dismiss button: the confirmation dialog makes none of
    // that name, so Return there needs a focused button. The visibility and enabled tests keep the
    // key from doing what a mouse click could not.
    if (!pressed || !pressed->isVisibleTo(this) || !pressed->isEnabled()) {
        QFrame::keyPressEvent(event);
        return;
    }
    event->accept();
    pressed->click();
}

// The first signal carries the exact answer, the second its reduction to true or nothing. Keep
// this order: showOn's slot has then stored the answer before receivers of the second signal run.
void DialogPanel::answer(DialogAnswer given)
{
    Q_EMIT answered(given);
    Q_EMIT finished(accepts(given) ? std::optional<bool>(true) : std::nullopt);
}

AppDialog* AppDialog::create(AppDialogOptions options)
{
    // The panel has no parent yet, so it belongs to the caller until a host or overlay adopts it.
    auto* dialog = new AppDialog(std::move(options));
    dialog->build();
    return dialog;
}

// An empty message is dropped, but the extra lines are taken as they are: message "A" with extra
// line "B" gives two lines, an empty message with "B" gives one.
AppDialog::AppDialog(AppDialogOptions options) : DialogPanel("app_dialog"), options_(std::move(options))
{
    if (options_.message && !options_.message->isEmpty())
        lines_.append(*options_.message);
    lines_.append(options_.extraLines);
    check_ = options_.checkValue.value_or(false);
}

void AppDialog::build()
{
    // This local hides QWidget::layout(), which is why the close button's part below names the
    // class to reach the panel's outer layout.
    QVBoxLayout* layout = content();
    // Rows of content stand in for the message lines only: the image, the
    // title and the buttons are the same with them.
    if (options_.image)
        layout->addWidget(options_.image(), 0, Qt::AlignHCenter);
    if (options_.title && !options_.title->isEmpty()) {
        auto* title = new QLabel(*options_.title);
        title->setObjectName(QStringLiteral("popup_title"));
        title->setAlignment(Qt::AlignCenter);
        title->setWordWrap(true);
        title->setTextFormat(Qt::PlainText);
        title->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: bold; color: %1;")
                                 .arg(colourCss(options_.titleColour.value_or(currentTheme().colours().primary))));
        layout->addWidget(title);
    }
    if (options_.content)
        for (const ViewFactory& make : *options_.content)
            layout->addWidget(make());
    // A content list stands in for the lines even when it is empty; lines() still returns them
    // although they are not shown.
    for (qsizetype i = 0; !options_.content && i < lines_.size(); ++i) {
        auto* line = new QLabel(lines_[i]);
        line->setObjectName(QStringLiteral("popup_line"));
        line->setWordWrap(true);
        const bool html = options_.linesFromTranslations && looksLikeHtml(options_.configValue, lines_[i]);
        line->setTextFormat(html ? Qt::RichText : Qt::PlainText);
        // The option starts as centred, so a caller who wants the start alignment must reset it to
        // nothing; leaving it untouched centres the lines.
        line->setAlignment(options_.alignment.value_or(Qt::AlignLeading));
        layout->addWidget(line);
        // Rules go between lines and not after the last: three lines get two rules.
        if (i + 1 < lines_.size())
            layout->addWidget(rule(currentTheme().colours().primary));
    }
    if (!options_.hideDismiss) {
        auto* dismiss = dialogButton(options_.dismissLabel.value_or(translated(QStringLiteral("popup_dismiss"))),
                                     QStringLiteral("popup_dismiss_button"));
        connect(dismiss, &QPushButton::clicked, this, [this] { answer(QString::fromLatin1(dismissAnswer)); });
        // An empty alignment lets the button fill the column's width; a centred one stays at its
        // own preferred width.
        buttons()->addWidget(dismiss, 0, options_.fullWidthButton ? Qt::Alignment() : Qt::AlignHCenter);
    }
    // The const view keeps the loop from detaching the list, which would copy it if its data were
    // shared.
    for (const DialogAction& action : std::as_const(options_.actions)) {
        auto* button = dialogButton(action.label, QStringLiteral("popup_action_") + action.id);
        connect(button, &QPushButton::clicked, this, [this, id = action.id] { answer(id); });
        buttons()->addWidget(button, 0, options_.fullWidthButton ? Qt::Alignment() : Qt::AlignHCenter);
    }
    // The label is dereferenced in addCheckRow and the handler called in setCheck without further
    // tests, so the row must not be made unless both are there.
    if (options_.checkValue && options_.checkLabel && options_.onCheck)
        addCheckRow(buttons());
    if (options_.footer)
        buttons()->addWidget(options_.footer());
    // This still goes to the content column, not the buttons: it takes the spare height, so that
    // the content stays together at the top.
    layout->addStretch();
    if (options_.showClose) {
        // Made as a direct child outside the layouts, so resizeEvent has to place it and raise has
        // to put it above the scrolling body.
        close_ = new QPushButton(iconGlyphText(closeIcon), this);
        close_->setObjectName(QStringLiteral("popup_close_button"));
        close_->setFlat(true);
        close_->setStyleSheet(QStringLiteral("QPushButton#popup_close_button { font-family: \"%1\"; min-height: 24px; "
                                             "background: transparent; border: none; color: black; padding: 0; }")
                                  .arg(iconFontFamily()));
        close_->resize(28, 28);
        close_->raise();
        // Room above the content, so that the icon never covers its scroll bar.
        QWidget::layout()->setContentsMargins(20, 36, 20, 20);
        connect(close_, &QPushButton::clicked, this, [this] { answer(std::nullopt); });
    }
}

// In a panel 400 wide the 28 wide icon goes to x = 400 - 28 - 6 = 366. The pointer is null before
// build reaches it and in dialogs without the icon, so it is tested first.
void AppDialog::resizeEvent(QResizeEvent* event)
{
    DialogPanel::resizeEvent(event);
    // The close icon sits in the top right corner over the content.
    if (close_)
        close_->move(width() - close_->width() - 6, 6);
}

void AppDialog::addCheckRow(QVBoxLayout* layout)
{
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("popup_check_row"));
    row->setCursor(Qt::PointingHandCursor);
    auto* rowLayout = new QHBoxLayout(row);
    checkBox_ = new QCheckBox(*options_.checkLabel);
    // The starting state is set before the signal is connected, so building the dialog does not
    // report a change to onCheck.
    checkBox_->setChecked(check_);
    connect(checkBox_, &QCheckBox::toggled, this, [this](bool value) { setCheck(value); });
    rowLayout->addWidget(checkBox_);
    layout->addWidget(row);
}

void AppDialog::setCheck(bool value)
{
    if (value == check_)
        return;
    // Updated before the handler runs, so a handler that asks checkValue() sees the new state.
    check_ = value;
    options_.onCheck(value);
}

ConfirmDialog::ConfirmDialog(ConfirmOptions options) : DialogPanel("confirm_dialog"), options_(std::move(options))
{
    QVBoxLayout* layout = content();
    auto* title = new QLabel(options_.title);
    title->setObjectName(QStringLiteral("confirm_title"));
    title->setWordWrap(true);
    title->setTextFormat(Qt::PlainText);
    title->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: bold; color: %1;")
                             .arg(colourCss(currentTheme().colours().primary)));
    layout->addWidget(title);
    for (const ViewFactory& make : options_.content)
        layout->addWidget(make());
    layout->addStretch();
    auto* row = new QHBoxLayout;
    auto* confirm = dialogButton(options_.confirmLabel.value_or(translated(QStringLiteral("confirm"))),
                                 QStringLiteral("confirm_delete_button"));
    // The button's own sheet goes over the panel's and names just the text colour, so fill and
    // padding stay as the panel sets them.
    if (options_.confirmColour)
        confirm->setStyleSheet(
            QStringLiteral("QPushButton#confirm_delete_button { color: %1; }").arg(colourCss(*options_.confirmColour)));
    connect(confirm, &QPushButton::clicked, this, [this] {
        // A refusal returns before answer, so no signal goes out and the overlay stays. Without a
        // handler the dialog closes at once.
        if (options_.onConfirm && !options_.onConfirm())
            return;
        answer(QString::fromLatin1(confirmAnswer));
    });
    row->addWidget(confirm);
    if (options_.showCancel) {
        // The stretch pushes the two buttons to opposite ends of the row. It is added with cancel
        // alone, so a single confirm button fills the row.
        row->addStretch();
        auto* cancel = dialogButton(options_.cancelLabel.value_or(translated(QStringLiteral("cancel"))),
                                    QStringLiteral("confirm_cancel_button"));
        connect(cancel, &QPushButton::clicked, this, [this] { answer(std::nullopt); });
        row->addWidget(cancel);
    }
    buttons()->addLayout(row);
}

QCoro::Task<std::optional<bool>> showDialog(QWidget* host, DialogPanel* dialog, bool barrierDismisses)
{
    QCoro::Task<DialogAnswer> showing = showOn(host, dialog, barrierDismisses);
    const DialogAnswer answer = co_await std::move(showing);
    // The result is true or empty and never false, so callers can test it simply for a value.
    co_return accepts(answer) ? std::optional<bool>(true) : std::nullopt;
}

QCoro::Task<DialogAnswer> showDialogAnswer(QWidget* host, DialogPanel* dialog, bool barrierDismisses)
{
    return showOn(host, dialog, barrierDismisses);
}

QWidget* errorBadgeIcon()
{
    auto* badge = glyph(0xE16A, 40, Qt::white, "error_badge_icon");
    badge->setFixedSize(64, 64);
    // Added to the sheet the glyph already has, because replacing it would lose whatever styling
    // that set. The radius of 32 is half the fixed size of 64, which makes the square a circle.
    badge->setStyleSheet(badge->styleSheet()
                         + QStringLiteral("background: %1; border-radius: 32px;").arg(colourCss(errorRed)));
    return badge;
}

QWidget* errorIllustration(const std::shared_ptr<AssetResolver>& assets)
{
    if (currentTheme().isBrask() || !assets)
        return errorBadgeIcon();
    AsyncAssetImage::Options options;
    options.colour = errorRed;
    options.placeholder = errorBadgeIcon();
    // The same height as the badge, so swapping the placeholder for the loaded image does not
    // change the space it takes.
    options.height = 64;
    auto* image = asyncAssetImage(
        assets, assets->pendingAssetPath(QStringLiteral("assets/images/themes/kivrun/error.png")), options);
    image->setObjectName(QStringLiteral("error_illustration"));
    return image;
}

QWidget* dialogInfoIcon()
{
    return glyph(0xE33C, 48, QColor::fromRgba(0xFFFFC107), "dialog_info_icon");
}

AppDialogOptions failureDialogFor(const QString& operation, const ConfigValueSource& values,
                                  std::shared_ptr<AssetResolver> assets)
{
    AppDialogOptions options;
    // The factory holds its own share of the resolver, which therefore lives at least until the
    // options that carry the factory are gone.
    options.image = [assets = std::move(assets)] { return errorIllustration(assets); };
    options.titleColour = errorRed;
    const LocaleModel& locale = AppModels::instance().locale();
    options.title = translateKey(locale, operation + QStringLiteral("_failed_title"));
    // A text that comes back empty makes no line, since AppDialog's constructor drops it, and the
    // dialog then shows no message.
    options.message = translateKey(locale, operation + QStringLiteral("_failed_msg"), QString());
    options.linesFromTranslations = true;
    options.configValue = values;
    return options;
}

AppDialogOptions successDialogFor(const QString& operation, const ConfigValueSource& values)
{
    AppDialogOptions options;
    // The theme's colour is read when the dialog is built, not when these options are made.
    options.image = [] { return glyph(0xE159, 60, currentTheme().colours().primary, "success_icon"); };
    const LocaleModel& locale = AppModels::instance().locale();
    options.title = translateKey(locale, operation + QStringLiteral("_success_title"));
    options.message = translateKey(locale, operation + QStringLiteral("_success_msg"), QString());
    options.linesFromTranslations = true;
    options.configValue = values;
    return options;
}

AppDialogOptions deviceUnbindFailureDialog(const std::optional<QString>& message, std::shared_ptr<AssetResolver> assets)
{
    AppDialogOptions options;
    options.image = [assets = std::move(assets)] { return errorIllustration(assets); };
    options.titleColour = errorRed;
    // The HTML switch stays off in these options, so a message containing markup is shown
    // literally.
    if (message && !message->isEmpty())
        options.message = *message;
    else
        options.title = translateKey(AppModels::instance().locale(), QStringLiteral("unbind_error_title"));
    return options;
}

}  // namespace app
