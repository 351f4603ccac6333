/*
 * Builds the two cards that stand under a poster: one wraps the caller's signature and message
 * fields in a collapsible form, the other offers the picture, link and code actions and mails the
 * code. Both are put together once in their constructors, with texts and theme colours read at
 * that moment, so a new language or theme needs new cards. Edits flow from the fields through one
 * handler to the caller's callback. The mail runs as a detached coroutine that reads the same
 * fields when it is sent and touches the panel after the wait only if it still exists.
 */
#include "rewards/posters/poster_panels.h"

#include "account/account_inputs.h"
#include "account/widgets/form_field.h"
#include "account/user_model.h"
#include "account/widgets/email_suggest_field.h"
#include "backend/api_client.h"
#include "backend/config_service.h"
#include "backend/session_end.h"
#include "foundation/app_models.h"
#include "foundation/icon_font.h"
#include "foundation/locale_model.h"
#include "foundation/navigation_context.h"
#include "foundation/page_guard.h"
#include "foundation/route_opener.h"
#include "foundation/service_provider.h"
#include "foundation/share_sheet.h"
#include "foundation/startup.h"
#include "foundation/theme.h"
#include "foundation/widgets/app_dialog.h"
#include "foundation/widgets/app_root.h"
#include "foundation/widgets/icon_glyph.h"
#include "rewards/pages/reward_dialogs.h"
#include "rewards/posters/poster_requests.h"
#include "rewards/posters/poster_view.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QVBoxLayout>

namespace app {

namespace {

// Code points of the icon font, all in Unicode's private use area (U+E000 to U+F8FF), so they mean
// nothing when drawn in a text font; they go through iconGlyph or iconGlyphText.
constexpr int personalizeGlyph = 0xF00D;
constexpr int clearGlyph = 0xE16A;
constexpr int saveGlyph = 0xEFF2;
constexpr int shareGlyph = 0xF378;
constexpr int sendGlyph = 0xF018;
constexpr int copyGlyph = 0xEF7F;
constexpr int successGlyph = 0xE159;
constexpr int expandGlyph = 0xE246;
constexpr int collapseGlyph = 0xE245;

const LocaleModel& appLocale()
{
    return AppModels::instance().locale();
}

QString text(const QString& key)
{
    return translateKey(appLocale(), key);
}

QString labelStyle()
{
    // Bare declarations without a selector, so the style goes on the label itself and has to be
    // set on each one.
    return QStringLiteral("color: %1; font-size: 18px; font-weight: 700;").arg(accentCss());
}

QString noteStyle()
{
    // Qt style sheets take alpha from 0 to 255 here: 179 / 255 is about 70 % opacity, over black
    // or white depending on the theme.
    return currentTheme().isBrask() ? QStringLiteral("color: rgba(0, 0, 0, 179);")
                                    : QStringLiteral("color: rgba(255, 255, 255, 179);");
}

// Gives a label without a parent; the layout the caller adds it to takes it over.
QLabel* line(const QString& value, const QString& style, const char* name)
{
    auto* label = new QLabel(value);
    label->setObjectName(QString::fromLatin1(name));
    // Typed texts, links and codes pass through here too, and Qt's automatic format would render a
    // value such as "<b>x</b>" as rich text. Plain text shows it as it is.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setStyleSheet(style);
    return label;
}

QFrame* divider()
{
    auto* rule = new QFrame;
    rule->setFrameShape(QFrame::HLine);
    rule->setFixedHeight(1);
    rule->setStyleSheet(QStringLiteral("background: rgba(158, 158, 158, 102); border: none;"));
    return rule;
}

// The panel's buttons: the icon glyph and the bold label side by side, each
// in its own font (the icon font holds blank glyphs for letters). The main
// one has the theme's button shape over the accent; the secondary ones are
// white with the accent's border (brask) or dark and fully rounded.
QPushButton* iconButton(int glyph, const QString& label, const char* name, bool main)
{
    const QString objectName = QString::fromLatin1(name);
    auto* button = new QPushButton;
    button->setObjectName(objectName);
    // The button has no text of its own, only child labels, so assistive tools get the label from
    // here.
    button->setAccessibleName(label);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    const bool brask = currentTheme().isBrask();
    const QColor ink = brask ? QColor(Qt::black) : QColor(Qt::white);
    auto* row = new QHBoxLayout(button);
    // The button is never narrower than its glyph and label.
    row->setSizeConstraint(QLayout::SetMinimumSize);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(8);
    row->addStretch(1);
    QLabel* icon = iconGlyph(glyph, 20, ink, objectName + QStringLiteral("_icon"));
    // This local hides the helper text() for the rest of the function, so the label has to arrive
    // already translated.
    auto* text = new QLabel(label);
    text->setObjectName(objectName + QStringLiteral("_label"));
    text->setStyleSheet(
        QStringLiteral("font-size: 16px; font-weight: bold; color: %1; background: transparent;").arg(colourCss(ink)));
    for (QLabel* part : {icon, text}) {
        // Lets presses on the glyph and the label fall through to the button beneath; otherwise
        // the child under the pointer would get them first.
        part->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(part);
    }
    row->addStretch(1);
    // 25 is half of the 50 px minimum height set below, which makes the ends full semicircles.
    const QString radius = QString::number(brask ? 8 : 25);
    QString fill = accentCss();
    QString border = QStringLiteral("none");
    if (!main) {
        fill = brask ? QStringLiteral("white") : QStringLiteral("#1F3044");
        border = brask ? QStringLiteral("1.5px solid #F8B500") : QStringLiteral("1px solid #0EBA6C");
    }
    // The object name keeps fill and border on the button and off its child labels. The labels
    // carry their own ink colour, so disabling the button changes its fill and border but not the
    // text colour.
    button->setStyleSheet(
        QStringLiteral("QPushButton#%1 { min-height: 50px; background: %2; border: %3; border-radius: %4px; }"
                       "QPushButton#%1:disabled { background: #BDBDBD; border: none; }")
            .arg(objectName, fill, border, radius));
    return button;
}

// A text button of the personalise card: the bold label in the accent, no fill.
QPushButton* textButton(const QString& label, const char* name)
{
    auto* button = new QPushButton(label);
    button->setObjectName(QString::fromLatin1(name));
    button->setStyleSheet(
        QStringLiteral("QPushButton#%1 { background: transparent; border: none; color: %2; font-size: 16px; "
                       "font-weight: bold; padding: 0 8px; min-height: 40px; }"
                       "QPushButton#%1:disabled { color: #9E9E9E; }")
            .arg(QString::fromLatin1(name), accentCss()));
    return button;
}

// A style sheet writes the namespace separator as two dashes, so "app--PosterLinkPanel" matches
// app::PosterLinkPanel. Selecting by class keeps the card colour and the rounded corners off the
// widgets inside. The class name passed has to match the real one exactly, or the rule applies to
// nothing.
QString cardSheet(const char* className)
{
    return QStringLiteral("app--%1 { background: %2; border-radius: 8px; }")
        .arg(QString::fromLatin1(className), colourCss(currentTheme().colours().card));
}

// Adds a padded block to the column. Callers cast its layout() back to QVBoxLayout without a
// check, so the layout type here must stay the same.
QWidget* section(QVBoxLayout* into)
{
    auto* part = new QWidget;
    auto* column = new QVBoxLayout(part);
    column->setContentsMargins(16, 16, 16, 16);
    into->addWidget(part);
    return part;
}

// Adding the field to the layout makes the row its parent. A field that should outlive the card
// has to be moved out before the card is deleted.
QWidget* clearable(QWidget* field, QPushButton* clear)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(field, 1);
    layout->addWidget(clear, 0, Qt::AlignTop);
    return row;
}

}  // namespace

// The first of the kind's keys that has a text wins. Callers pass an empty fallback for optional
// texts, so that a missing one comes back empty and can be told apart.
QString posterText(const QString& kind, const QString& part, const std::optional<QString>& fallback)
{
    return translateFirstOf(appLocale(), posterKeys(kind, part), fallback);
}

// ----- PosterPersonalizeCard -----

PosterPersonalizeCard::PosterPersonalizeCard(QLineEdit* signature, QPlainTextEdit* message, Actions actions,
                                             QString kind, QWidget* parent)
    : QWidget(parent), signature_(signature), message_(message), actions_(std::move(actions)), kind_(std::move(kind))
{
    setObjectName(QStringLiteral("poster_personalize_card"));
    // A plain QWidget subclass does not paint a style sheet background without this attribute, and
    // the card colour would be missing.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(cardSheet("PosterPersonalizeCard"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    toggle_ = new QPushButton;
    toggle_->setObjectName(QStringLiteral("poster_personalize_toggle"));
    toggle_->setStyleSheet(
        QStringLiteral("QPushButton#poster_personalize_toggle { background: transparent; border: none; }"));
    auto* header = new QHBoxLayout(toggle_);
    header->setContentsMargins(16, 4, 16, 4);
    auto* icon = iconGlyph(personalizeGlyph, 20, accentColour(), QStringLiteral("poster_personalize_icon"));
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    header->addWidget(icon);
    auto* titles = new QVBoxLayout;
    QLabel* title =
        line(posterText(kind_, QStringLiteral("personalize_title")), labelStyle(), "poster_personalize_title");
    title->setAttribute(Qt::WA_TransparentForMouseEvents);
    titles->addWidget(title);
    const QString subtitle = posterText(kind_, QStringLiteral("personalize_subtitle"), QString());
    if (!subtitle.isEmpty()) {
        QLabel* sub = line(subtitle, noteStyle(), "poster_personalize_subtitle");
        sub->setAttribute(Qt::WA_TransparentForMouseEvents);
        titles->addWidget(sub);
    }
    header->addLayout(titles, 1);
    arrow_ = iconGlyph(expandGlyph, 24, accentColour(), QStringLiteral("poster_personalize_arrow"));
    arrow_->setAttribute(Qt::WA_TransparentForMouseEvents);
    header->addWidget(arrow_);
    // A push button's size hint counts its own text and icon, not the layout placed inside it, so
    // the header needs an explicit height.
    toggle_->setMinimumHeight(56);
    column->addWidget(toggle_);

    body_ = new QWidget;
    auto* bodyColumn = new QVBoxLayout(body_);
    bodyColumn->setContentsMargins(16, 0, 16, 8);
    bodyColumn->addWidget(divider());
    const auto fieldSection = [this, bodyColumn](const char* labelPart, const char* hintPart, const char* notePart,
                                                 QWidget* field, QPushButton* clear) {
        bodyColumn->addWidget(
            line(posterText(kind_, QString::fromLatin1(labelPart)), labelStyle(), "poster_field_label"));
        bodyColumn->addSpacing(6);
        bodyColumn->addWidget(clearable(field, clear));
        // The note is optional: with no translation the label and its spacing are left out instead
        // of leaving an empty line.
        const QString note = posterText(kind_, QString::fromLatin1(notePart), QString());
        if (!note.isEmpty()) {
            bodyColumn->addSpacing(4);
            bodyColumn->addWidget(line(note, noteStyle(), "poster_field_note"));
        }
        Q_UNUSED(hintPart);
    };
    // The fields come from the caller with their texts; the card only names, styles and places
    // them, and leaves their content alone.
    signature_->setObjectName(QStringLiteral("poster_signature_field"));
    signature_->setPlaceholderText(posterText(kind_, QStringLiteral("placeholder_signature"), QString()));
    const FormFieldDecoration decoration = formFieldDecoration(currentTheme(), QString());
    signature_->setStyleSheet(QStringLiteral("color: rgba(0, 0, 0, 221); background: %1; border: 1px solid black; "
                                             "border-radius: 4px; padding: 6px 8px;")
                                  .arg(colourCss(decoration.fill)));
    message_->setObjectName(QStringLiteral("poster_message_field"));
    message_->setPlaceholderText(posterText(kind_, QStringLiteral("placeholder_msg"), QString()));
    // Copies the signature's style so that both fields look alike, which is why the signature has
    // to be styled first.
    message_->setStyleSheet(signature_->styleSheet());
    // Room for about five lines, after which the text scrolls: with a line spacing of 17 px the
    // limit is 17 * 5 + 12 = 97 px.
    message_->setMaximumHeight(message_->fontMetrics().lineSpacing() * 5 + 12);
    clearSignature_ = new QPushButton(iconGlyphText(clearGlyph));
    clearSignature_->setObjectName(QStringLiteral("poster_signature_clear"));
    clearMessage_ = new QPushButton(iconGlyphText(clearGlyph));
    clearMessage_->setObjectName(QStringLiteral("poster_message_clear"));
    for (QPushButton* clear : {clearSignature_, clearMessage_})
        clear->setStyleSheet(
            QStringLiteral("QPushButton { %1 border: none; background: transparent; min-height: 0; padding: 4px; }")
                .arg(iconFontCss(18, accentColour())));
    fieldSection("signature_label", "placeholder_signature", "signature_note", signature_, clearSignature_);
    bodyColumn->addSpacing(8);
    fieldSection("msg_label", "placeholder_msg", "msg_note", message_, clearMessage_);
    bodyColumn->addSpacing(4);
    auto* buttons = new QHBoxLayout;
    // The save button exists only when the caller handles saving; without it setSaveEnabled does
    // nothing.
    if (actions_.onSave) {
        save_ = textButton(text(QStringLiteral("save")), "poster_texts_save");
        connect(save_, &QPushButton::clicked, this, [this] {
            if (actions_.onSave)
                actions_.onSave();
        });
        buttons->addWidget(save_);
    }
    buttons->addStretch(1);
    QPushButton* reset = textButton(text(QStringLiteral("reset")), "poster_texts_reset");
    buttons->addWidget(reset);
    bodyColumn->addLayout(buttons);
    column->addWidget(body_);
    // Starts collapsed, matching the expand arrow chosen above. setExpanded keeps the two in step
    // from here on.
    body_->hide();

    connect(toggle_, &QPushButton::clicked, this, [this] { setExpanded(!expanded()); });
    // textEdited reports the user's typing but not setText, so a page that fills in the signature
    // does not trigger its own change callback.
    connect(signature_, &QLineEdit::textEdited, this, &PosterPersonalizeCard::edited);
    connect(signature_, &QLineEdit::returnPressed, message_, [this] { message_->setFocus(); });
    // QPlainTextEdit has no signal for user edits alone. Texts set by code count as edits here
    // too, unless the caller blocks the field's signals while setting them.
    connect(message_, &QPlainTextEdit::textChanged, this, [this] {
        if (!message_->signalsBlocked())
            edited();
    });
    // QLineEdit::clear does not emit textEdited, so the change has to be reported by hand.
    connect(clearSignature_, &QPushButton::clicked, this, [this] {
        signature_->clear();
        edited();
    });
    // Clearing emits textChanged, which already leads to edited(); a second call here would run
    // the change callback twice.
    connect(clearMessage_, &QPushButton::clicked, this, [this] { message_->clear(); });
    // The callback may put the signature back with setText, which this card does not hear, so the
    // clear buttons are brought up to date afterwards.
    connect(reset, &QPushButton::clicked, this, [this] {
        if (actions_.onReset)
            actions_.onReset();
        refresh();
    });
    // The fields may arrive already filled, so the clear buttons need their first state now.
    refresh();
}

void PosterPersonalizeCard::setSaveEnabled(bool enabled)
{
    if (save_)
        save_->setEnabled(enabled);
}

void PosterPersonalizeCard::setExpanded(bool expanded)
{
    body_->setVisible(expanded);
    arrow_->setText(iconGlyphText(expanded ? collapseGlyph : expandGlyph));
}

bool PosterPersonalizeCard::expanded() const
{
    // isHidden reflects the explicit hide or show of the body alone. isVisible would also be false
    // while the card itself is not on screen, and the toggle state would be misread.
    return !body_->isHidden();
}

// Shows a clear button only while its field holds something; spaces count as content, since
// nothing is trimmed.
void PosterPersonalizeCard::refresh()
{
    clearSignature_->setVisible(!signature_->text().isEmpty());
    clearMessage_->setVisible(!message_->toPlainText().isEmpty());
}

// Common end of typing and of both clear buttons, so the caller hears of them through one
// callback.
void PosterPersonalizeCard::edited()
{
    refresh();
    if (actions_.onChange)
        actions_.onChange();
}

// ----- PosterLinkPanel -----

PosterLinkPanel::PosterLinkPanel(Inputs inputs, QWidget* parent) : QWidget(parent), inputs_(std::move(inputs))
{
    setObjectName(QStringLiteral("poster_link_panel"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(cardSheet("PosterLinkPanel"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    const auto title = [](const QString& value) { return line(value, labelStyle(), "poster_section_title"); };

    // layout() gives the base QLayout, which can add widgets but knows no spacing or nested
    // layouts, hence the casts further down.
    auto* picture = section(column)->layout();
    picture->addWidget(title(text(QStringLiteral("poster_label"))));
    auto* pictureButtons = new QHBoxLayout;
    pictureButtons->setSpacing(8);
    QPushButton* save = iconButton(saveGlyph, text(QStringLiteral("save")), "poster_save", true);
    QPushButton* share = iconButton(
        shareGlyph, translateFirstOf(appLocale(), {QStringLiteral("share_action_btn"), QStringLiteral("share")}),
        "poster_share", false);
    pictureButtons->addWidget(save, 1);
    pictureButtons->addWidget(share, 1);
    static_cast<QVBoxLayout*>(picture)->addSpacing(10);
    static_cast<QVBoxLayout*>(picture)->addLayout(pictureButtons);
    connect(save, &QPushButton::clicked, this, [this] {
        if (inputs_.onSave)
            inputs_.onSave();
    });
    connect(share, &QPushButton::clicked, this, [this] {
        if (inputs_.onShare)
            inputs_.onShare();
    });

    // An empty string counts as absent. The code decides both the mail block and the code block,
    // the link only its own, so with neither the panel has just the two picture buttons.
    const bool hasCode = inputs_.code && !inputs_.code->isEmpty();
    const bool hasLink = inputs_.link && !inputs_.link->isEmpty();
    if (hasCode) {
        column->addWidget(divider());
        auto* mail = static_cast<QVBoxLayout*>(section(column)->layout());
        mail->addWidget(title(text(QStringLiteral("code_email_title"))));
        mail->addSpacing(10);
        email_ = new EmailSuggestField(inputs_.services.configValue);
        email_->setHint(translateKey(appLocale(), QStringLiteral("code_email_hint"), QString()));
        email_->input()->setStyleSheet(email_->input()->styleSheet() + QStringLiteral(" color: %1;").arg(accentCss()));
        // textChanged also fires when the address is cleared by code, so an old error never stays
        // beside a changed address.
        connect(email_->input(), &QLineEdit::textChanged, this, [this] { setError(std::nullopt); });
        mail->addWidget(email_);
        progress_ = new QProgressBar;
        progress_->setObjectName(QStringLiteral("code_email_progress"));
        // Equal minimum and maximum put the bar in Qt's busy mode, as the request reports no
        // progress.
        progress_->setRange(0, 0);
        progress_->setTextVisible(false);
        progress_->setFixedHeight(4);
        progress_->setStyleSheet(QStringLiteral("QProgressBar::chunk { background: #40C4FF; }"));
        progress_->hide();
        mail->addWidget(progress_);
        mail->addSpacing(10);
        send_ = iconButton(sendGlyph, text(QStringLiteral("code_email_btn")), "code_email_send", false);
        // A clicked slot cannot wait for a coroutine, so the task runs detached and sendEmail
        // itself has to cope with the panel being deleted meanwhile.
        connect(send_, &QPushButton::clicked, this,
                [this] { startDetached(sendEmail(), QStringLiteral("[poster] e-mail")); });
        mail->addWidget(send_);
    }
    if (hasLink) {
        column->addWidget(divider());
        auto* links = static_cast<QVBoxLayout*>(section(column)->layout());
        links->addWidget(title(inputs_.linkTitle));
        links->addSpacing(6);
        links->addWidget(line(*inputs_.link, QStringLiteral("padding: 8px 0;"), "poster_link"));
        links->addSpacing(10);
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        QPushButton* copy = iconButton(copyGlyph, text(QStringLiteral("copy_to_clipboard")), "poster_link_copy", false);
        QPushButton* shareLink = iconButton(
            shareGlyph, translateFirstOf(appLocale(), {QStringLiteral("share_action_btn"), QStringLiteral("share")}),
            "poster_link_share", false);
        row->addWidget(copy, 1);
        row->addWidget(shareLink, 1);
        links->addLayout(row);
        // The buttons capture their own copy of the link, so the shared text does not depend on
        // the panel's inputs later on.
        const QString link = *inputs_.link;
        connect(copy, &QPushButton::clicked, this, [this, link] {
            startDetached(copyToClipboard(inputs_.context, link, link), QStringLiteral("[poster] copy link"));
        });
        connect(shareLink, &QPushButton::clicked, this, [this, link] {
            // Taken at the click, while the panel surely exists; the coroutine gets the finished
            // rectangle and never touches the panel.
            const QRect origin = shareOrigin(this);
            // The values go in as parameters because a coroutine copies those into its frame.
            // Captures would live in the temporary lambda, which is gone after this statement
            // while the share may still be running.
            startDetached(
                [](QString shared, QRect at, std::shared_ptr<ShareSheet> sheet) -> QCoro::Task<> {
                    // A share that fails ends quietly here: the panel shows no message and the
                    // exception does not reach startDetached.
                    try {
                        co_await sheet->shareText(shared, at);
                    } catch (...) {}
                }(link, origin, inputs_.shareSheet),
                QStringLiteral("[poster] share link"));
        });
    }
    if (hasCode) {
        column->addWidget(divider());
        auto* codes = static_cast<QVBoxLayout*>(section(column)->layout());
        codes->addWidget(title(inputs_.codeTitle));
        codes->addSpacing(6);
        auto* row = new QHBoxLayout;
        row->addWidget(line(*inputs_.code, QStringLiteral("padding: 8px 0;"), "poster_code_text"), 1);
        QPushButton* copy = iconButton(copyGlyph, text(QStringLiteral("copy_to_clipboard")), "poster_code_copy", false);
        row->addWidget(copy);
        codes->addLayout(row);
        const QString code = *inputs_.code;
        connect(copy, &QPushButton::clicked, this, [this, code] {
            startDetached(copyToClipboard(inputs_.context, code, code), QStringLiteral("[poster] copy code"));
        });
    }
}

// Without a code there is no address field, and the call does nothing.
void PosterLinkPanel::setError(const std::optional<QString>& error)
{
    if (email_)
        email_->setError(error);
}

QCoro::Task<> PosterLinkPanel::sendEmail()
{
    // Stops a second request while one is running, and also covers a panel built without the mail
    // block.
    if (sending_ || !email_)
        co_return;
    const QString address = email_->input()->text().trimmed();
    if (!isValidEmail(inputs_.services.configValue, address)) {
        setError(text(QStringLiteral("email_invalid")));
        co_return;
    }
    // Both services are needed. If one is absent the method ends before any sending state is set,
    // so there is nothing to undo.
    const auto user = provided(inputs_.services.user);
    const auto client = provided(inputs_.services.client);
    if (!user || !client)
        co_return;
    PosterEmail email;
    email.to = address;
    email.passType = inputs_.kind;
    email.redeemCode = inputs_.code;
    // Read from the fields at the moment of sending, so the mail carries what is typed now,
    // whether or not it has been saved.
    email.senderName = inputs_.signature ? inputs_.signature->text() : QString();
    email.message = inputs_.message ? inputs_.message->toPlainText() : QString();
    if (inputs_.link && !inputs_.link->isEmpty())
        email.qrLink = inputs_.link;
    // The panel can be deleted while the request runs. From the wait onwards, members may be
    // touched only after this guard has been tested, and that includes inputs_.
    const auto panel = guardPage(this);
    sending_ = true;
    progress_->show();
    send_->setEnabled(false);
    // However the request ends, the panel can send again.
    const auto settle = qScopeGuard([panel] {
        // This also runs when the panel is already gone, so it works through the guard and not
        // through this.
        if (!panel)
            return;
        panel->sending_ = false;
        panel->progress_->hide();
        panel->send_->setEnabled(true);
    });
    // The callbacks only note the outcome; widgets are updated after the wait, once the panel is
    // known to exist. Capturing these locals by reference works because the coroutine frame keeps
    // them until the wait is over.
    bool sent = false;
    std::optional<QString> failure;
    ErrorCallback onError = [&failure](std::exception_ptr error) {
        // An error without a message becomes an empty string, not an empty optional, so it still
        // counts as a failure below and gets the general text.
        failure = errorMessageOf(error).value_or(QString());
    };
    std::function<void()> onSuccess = [&sent] { sent = true; };
    // The callbacks go into the task outside the await.
    QCoro::Task<> sending = sendPoster(*user, *client, std::move(email), std::move(onSuccess), std::move(onError));
    co_await std::move(sending);
    if (!panel)
        co_return;
    if (failure) {
        panel->setError(failure->isEmpty() ? text(QStringLiteral("error_503")) : *failure);
        co_return;
    }
    // Neither callback ran, so the outcome is unknown: no dialog appears and the address stays in
    // the field.
    if (!sent)
        co_return;
    panel->setError(std::nullopt);
    panel->email_->input()->clear();
    const QString kind = inputs_.kind;
    AppDialogOptions options;
    options.image = [] {
        return static_cast<QWidget*>(
            iconGlyph(successGlyph, 60, currentTheme().colours().primary, QStringLiteral("success_icon")));
    };
    // The kind's own text comes before the shared one: a kind "abc" looks for
    // "abc_code_email_success_title" first, then "code_email_success_title".
    options.title = translateFirstOf(
        appLocale(), {kind + QStringLiteral("_code_email_success_title"), QStringLiteral("code_email_success_title")});
    // The address fills the text's "email" placeholder and is also the fallback, so the dialog
    // names the recipient even without a translation.
    options.message = translateFirstOf(
        appLocale(), {kind + QStringLiteral("_code_email_success_msg"), QStringLiteral("code_email_success_msg")},
        address, nullptr, Json{{"email", address.toStdString()}});
    // Without an app root there is nowhere to show the dialog; the mail has gone out all the same.
    if (AppRoot* root = AppRoot::current()) {
        AppDialog* dialog = AppDialog::create(std::move(options));
        dialog->setObjectName(QStringLiteral("code_email_success_dialog"));
        co_await showDialog(root, dialog);
    }
}

}  // namespace app
