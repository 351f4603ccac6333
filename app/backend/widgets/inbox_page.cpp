/*
 * Shows a list of message cards and, in its place, one opened message, using a stacked layout that
 * holds a frame for each. The constructor takes the records and the read map from the account
 * model once, and the ids without an entry in that map become the unread set behind the dots and
 * bold titles. A tap on a card runs openMessage, which builds the message frame and puts it on
 * top. closeMessage takes that frame away, and only there does a message turn from unread to read,
 * on the card and in the saved map.
 */
#include "backend/widgets/inbox_page.h"

#include "account/user_model.h"
#include "backend/config_service.h"
#include "backend/update_services.h"
#include "backend/widgets/html_body_view.h"
#include "foundation/app_models.h"
#include "foundation/asset_paths.h"
#include "foundation/config_values.h"
#include "foundation/icon_font.h"
#include "foundation/locale_model.h"
#include "foundation/page_guard.h"
#include "foundation/route_opener.h"
#include "foundation/startup.h"
#include "foundation/theme.h"
#include "foundation/widgets/icon_glyph.h"
#include "foundation/widgets/page_frame.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace app {

namespace {

constexpr int chevronIcon = 0xE15F;
constexpr int backIcon = 0xE093;

QColor accentColour()
{
    return currentTheme().isBrask() ? QColor(0xF8, 0xB5, 0x00) : QColor(0x0E, 0xBA, 0x6C);
}
QColor textColour()
{
    return currentTheme().isBrask() ? QColor(Qt::black) : QColor(Qt::white);
}

// A title or text as the list shows it: mark-up taken out of texts that
// look like HTML, white space collapsed in all.
QString listText(const ConfigValueSource& values, const QString& text)
{
    return looksLikeHtml(values, text) ? plainMessageText(text) : collapsedText(text);
}

// Empty for a missing user and for one who is not signed in, even if the model still holds a user
// record; the date formatting then gets no creation time.
std::optional<QDateTime> accountCreation(const UserModel& model)
{
    const std::optional<User>& user = model.current();
    return user && model.isSignedIn() ? user->init : std::nullopt;
}

// Plain format is set explicitly because a QLabel otherwise guesses the format, and a text that
// resembles mark-up would be rendered instead of shown as written. The label has no parent until a
// layout takes it.
QLabel* plainLabel(const QString& text, const QString& name)
{
    auto* label = new QLabel(text);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Cuts a text to at most `lines` lines of `width` with an ellipsis.
QString elided(const QFontMetrics& metrics, const QString& text, int width, int lines)
{
    QString rest = text;
    QStringList kept;
    // Every line but the last is broken at a space; the last takes all that remains and gets the
    // ellipsis if that is too wide. An empty text or a count of zero gives an empty string.
    for (int line = 0; line < lines && !rest.isEmpty(); ++line) {
        if (line + 1 == lines) {
            kept << metrics.elidedText(rest, Qt::ElideRight, width);
            break;
        }
        int fit = rest.size();
        // Shrinks the prefix one character at a time until it fits. It can reach 0 when even the
        // first character is wider than the line.
        while (fit > 0 && metrics.horizontalAdvance(rest.left(fit)) > width)
            --fit;
        if (fit == rest.size()) {
            kept << rest;
            rest.clear();
            break;
        }
        // The search starts at the character just after the fitting part, so a word that ends
        // exactly there stays whole. With "hello world" and room for 8 characters, fit is 8, the
        // space is found at 5, "hello" is kept and "world" goes to the next line. With room for 5,
        // the space at index 5 gives the same cut.
        const int blank = rest.lastIndexOf(QLatin1Char(' '), fit);
        // A word longer than the line has no space to break at and is cut where it stops fitting.
        // Taking at least one character makes the rest shorter on each pass, even when nothing
        // fits.
        const int cut = blank > 0 ? blank : std::max(fit, 1);
        kept << rest.left(cut);
        rest = rest.mid(cut).trimmed();
    }
    return kept.join(QLatin1Char('\n'));
}

// A card that reports a tap.
class MessageCard final : public QFrame {
public:
    explicit MessageCard(std::function<void()> onTap) : onTap_(std::move(onTap)) { setCursor(Qt::PointingHandCursor); }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // Qt sends the release to the widget that got the press, even if the pointer has left it,
        // so the position check lets a user cancel a tap by dragging off the card.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            onTap_();
    }

private:
    std::function<void()> onTap_;
};

// Opens the message's route on `context` on a tap anywhere on the watched views.
class RouteTap final : public QObject {
public:
    RouteTap(QString route, ContextPointer context, QObject* parent)
        : QObject(parent), route_(std::move(route)), context_(std::move(context))
    {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonRelease)
            runGuarded(openRoute(route_, context_));
        // The base filter returns false, so the release still reaches the watched view and an HTML
        // view can go on to handle it.
        return QObject::eventFilter(watched, event);
    }

private:
    QString route_;
    ContextPointer context_;
};

}  // namespace

InboxPage::InboxPage(std::shared_ptr<UserModel> model, std::shared_ptr<InAppMessages> messages, RemoteImages* images,
                     ContextPointer context, ApiHostActions hostActions, ConfigValueSource configValue,
                     const QString& language, QWidget* parent)
    : AppPage(parent), model_(std::move(model)), messages_(std::move(messages)), images_(images),
      context_(std::move(context)), hostActions_(std::move(hostActions)), configValue_(std::move(configValue))
{
    // The read map must be settled before the unread set, and the unread set before the cards,
    // since makeCard reads it for the dot and the title weight.
    setObjectName(QStringLiteral("inbox_page"));
    // The list as it is now; it stays as it is while the page is open.
    if (model_) {
        records_ = appStateMessages(*model_, language);
        readMap_ = model_->lists().noticeMeta;
    }
    // markMessageRead later indexes this value by message id, which needs an object. Anything else
    // that was stored counts as an empty map, so every message starts as unread.
    if (!readMap_.is_object())
        readMap_ = Json::object();
    // Only the presence of the id matters here; the value stored under it is not looked at.
    for (const InAppMessage& record : std::as_const(records_)) {
        if (!readMap_.contains(record.idText().toStdString()))
            unread_.insert(record.idText());
    }

    auto* list = new QWidget;
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(10);
    if (records_.isEmpty()) {
        // Created without text, which retranslate fills in at the end of the constructor. The
        // pointer stays null when there are messages, and retranslate relies on that.
        empty_ = plainLabel(QString(), QStringLiteral("in_app_message_no_msg_label"));
        empty_->setAlignment(Qt::AlignCenter);
        column->addWidget(empty_);
    }
    for (const InAppMessage& record : std::as_const(records_))
        column->addWidget(makeCard(record));
    column->addStretch();
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(list);

    PageFrameOptions frame;
    frame.title = translated(QStringLiteral("in_app_message_title"));
    frame.hostActions = hostActions_;
    frame.assets = assetsOf(context_);
    listFrame_ = new PageFrame(scroll, std::move(frame));
    auto* holder = new QWidget;
    stack_ = new QStackedLayout(holder);
    stack_->addWidget(listFrame_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(holder);
    // Has to come after the list frame and the empty label have been created, because it writes to
    // both.
    retranslate();
}

QWidget* InboxPage::makeCard(const InAppMessage& message)
{
    const QString id = message.idText();
    // The handler holds its own copy of the message, so it does not depend on the records list,
    // and it tests the page guard before it calls the page.
    auto* card = new MessageCard([page = guardPage(this), message] {
        if (page)
            page->openMessage(message);
    });
    card->setObjectName(QStringLiteral("inbox_message_") + id);
    // The rule is bound to the card's object name because QLabel is itself a QFrame: a bare QFrame
    // selector would give each label inside the card the same background and rounded corners.
    card->setStyleSheet(QStringLiteral("QFrame#%1 { background: rgba(127, 127, 127, 30); border-radius: 12px; }")
                            .arg(card->objectName()));
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(12, 10, 8, 10);
    auto* dot = new QLabel;
    dot->setObjectName(QStringLiteral("inbox_unread_dot"));
    dot->setFixedSize(8, 8);
    dot->setStyleSheet(QStringLiteral("background: %1; border-radius: 4px;").arg(colourCss(accentColour())));
    // The box keeps its fixed width when the dot is hidden, so the titles of read and unread
    // messages line up and nothing shifts when a dot disappears.
    auto* dotBox = new QWidget;
    dotBox->setFixedWidth(12);
    auto* dotLayout = new QVBoxLayout(dotBox);
    dotLayout->setContentsMargins(0, 6, 0, 0);
    dotLayout->addWidget(dot, 0, Qt::AlignTop);
    dotLayout->addStretch();
    // Set only after the layout has given the dot a parent; making a parentless widget visible
    // would open it as a window of its own.
    dot->setVisible(unread_.contains(id));
    row->addWidget(dotBox);

    auto* texts = new QVBoxLayout;
    auto* head = new QHBoxLayout;
    // Title and text are cut once, here, to fixed widths of 240 and 280 pixels, and are not cut
    // again when the page is resized.
    const QFontMetrics metrics(font());
    auto* title = plainLabel(metrics.elidedText(listText(configValue_, message.title), Qt::ElideRight, 240),
                             QStringLiteral("inbox_title"));
    // closeMessage sets the same style with weight 600 when the message becomes read, so a change
    // to the font size has to be made in both places.
    title->setStyleSheet(QStringLiteral("font-size: 15px; font-weight: %1;").arg(unread_.contains(id) ? 700 : 600));
    head->addWidget(title, 1);
    auto* date = plainLabel(formatMessageDate(message.date, model_ ? accountCreation(*model_) : std::nullopt),
                            QStringLiteral("inbox_date"));
    date->setStyleSheet(QStringLiteral("font-size: 12px; color: gray;"));
    head->addWidget(date);
    texts->addLayout(head);
    auto* body =
        plainLabel(elided(metrics, listText(configValue_, message.message), 280, 2), QStringLiteral("inbox_text"));
    body->setStyleSheet(QStringLiteral("font-size: 13px;"));
    texts->addWidget(body);
    row->addLayout(texts, 1);
    row->addWidget(iconGlyph(chevronIcon, 20, textColour(), QStringLiteral("inbox_chevron")));
    return card;
}

// Builds the scrolling content of one message: title, date, divider, text and, when the message
// has a route, the hint row. Title and text are judged separately, so one can be HTML while the
// other is plain. The result has no parent; the frame that openMessage creates receives it.
QWidget* InboxPage::makeMessageView(const InAppMessage& message)
{
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("message_content"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);
    const QString colour = cssColour(textColour());
    // The views that take their own clicks; the others hand them to the content.
    QList<QWidget*> tappable;
    if (looksLikeHtml(configValue_, message.title)) {
        auto* title = new HtmlBodyView(message.title, images_, context_,
                                       {{QStringLiteral("body"),
                                         {{QStringLiteral("font-weight"), QStringLiteral("700")},
                                          {QStringLiteral("font-size"), QStringLiteral("20px")},
                                          {QStringLiteral("line-height"), QStringLiteral("1.56")},
                                          {QStringLiteral("color"), colour},
                                          {QStringLiteral("margin"), QStringLiteral("0")}}}});
        title->setObjectName(QStringLiteral("message_title_html"));
        tappable << title;
        column->addWidget(title);
    } else {
        auto* title = plainLabel(message.title, QStringLiteral("message_title"));
        title->setWordWrap(true);
        title->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: bold;"));
        column->addWidget(title);
    }
    auto* date = plainLabel(formatMessageDate(message.date, model_ ? accountCreation(*model_) : std::nullopt),
                            QStringLiteral("message_date"));
    date->setStyleSheet(QStringLiteral("color: gray;"));
    column->addWidget(date);
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setObjectName(QStringLiteral("message_divider"));
    column->addWidget(divider);
    if (looksLikeHtml(configValue_, message.message)) {
        auto* text = new HtmlBodyView(message.message, images_, context_,
                                      {{QStringLiteral("body"),
                                        {{QStringLiteral("font-size"), QStringLiteral("15px")},
                                         {QStringLiteral("line-height"), QStringLiteral("1.8")},
                                         {QStringLiteral("color"), colour},
                                         {QStringLiteral("margin"), QStringLiteral("0")}}}});
        text->setObjectName(QStringLiteral("message_text_html"));
        tappable << text;
        column->addWidget(text);
    } else {
        // Server text as plain text, with the line height of the page.
        auto* text =
            new QLabel(QStringLiteral("<div style=\"line-height: 150%;\">%1</div>")
                           .arg(message.message.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"))));
        text->setObjectName(QStringLiteral("message_text"));
        // Rich text is used only to get the line height. The message is escaped before its line
        // breaks become tags; in the reverse order the tags would be escaped too and show up as
        // text. For example, "a<b", a line break and "c" become "a&lt;b<br>c".
        text->setTextFormat(Qt::RichText);
        text->setWordWrap(true);
        column->addWidget(text);
    }
    if (message.route) {
        auto* more = new QWidget;
        more->setObjectName(QStringLiteral("message_more"));
        auto* hint = new QHBoxLayout(more);
        hint->addStretch();
        hint->addWidget(iconGlyph(chevronIcon, 18, accentColour(), QStringLiteral("message_more_icon")));
        auto* label = plainLabel(translated(QStringLiteral("more_label")), QStringLiteral("more_label"));
        label->setStyleSheet(QStringLiteral("color: %1;").arg(colourCss(accentColour())));
        hint->addWidget(label);
        hint->addStretch();
        column->addWidget(more);
        // One filter serves the content and the HTML views. The views need it themselves because
        // they keep their clicks, so a release on them would not reach the content's filter.
        auto* tap = new RouteTap(*message.route, context_, content);
        content->installEventFilter(tap);
        for (QWidget* view : std::as_const(tappable))
            view->installEventFilter(tap);
        content->setCursor(Qt::PointingHandCursor);
    }
    column->addStretch();
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(content);
    return scroll;
}

// Replaces a message that is already open, so there is at most one message frame at a time; the
// earlier message is closed in the usual way and so marked read.
void InboxPage::openMessage(const InAppMessage& message)
{
    closeMessage();
    // A copy, because closeMessage needs the message long after the caller's reference may have
    // ended.
    open_ = message;
    auto* back = new QPushButton(iconGlyphText(backIcon));
    back->setObjectName(QStringLiteral("message_back_button"));
    back->setFlat(true);
    back->setStyleSheet(iconFontCss(22, currentTheme().colours().primary)
                        + QStringLiteral("background: transparent; border: none;"));
    connect(back, &QPushButton::clicked, this, &InboxPage::closeMessage);
    PageFrameOptions frame;
    frame.title = translated(QStringLiteral("in_app_message_title"));
    frame.leading = back;
    frame.hostActions = hostActions_;
    frame.assets = assetsOf(context_);
    messageFrame_ = new PageFrame(makeMessageView(message), std::move(frame));
    messageFrame_->setObjectName(QStringLiteral("message_page"));
    stack_->addWidget(messageFrame_);
    stack_->setCurrentWidget(messageFrame_);
}

void InboxPage::closeMessage()
{
    // With nothing open this does nothing, which lets openMessage call it without a check.
    if (!open_)
        return;
    // Copied before the reset, which destroys the stored message; its id is still needed for the
    // card and the read map.
    const InAppMessage closed = *open_;
    open_.reset();
    stack_->setCurrentWidget(listFrame_);
    stack_->removeWidget(messageFrame_);
    // Deleted once the loop is back (this may run in its back button's
    // click); nothing finds it by name meanwhile.
    messageFrame_->setObjectName(QString());
    messageFrame_->hide();
    messageFrame_->deleteLater();
    // Cleared at once so that retranslate does not touch a frame that is waiting to be deleted.
    messageFrame_ = nullptr;
    // The removal succeeds only the first time. Reopening a message that is already read ends
    // here, with no change to its card and no further save.
    if (!unread_.remove(closed.idText()))
        return;
    // The dot goes at once; the mark is stored for users with an id.
    if (auto* card = findChild<QWidget*>(QStringLiteral("inbox_message_") + closed.idText())) {
        if (auto* dot = card->findChild<QLabel*>(QStringLiteral("inbox_unread_dot")))
            dot->hide();
        if (auto* title = card->findChild<QLabel*>(QStringLiteral("inbox_title")))
            title->setStyleSheet(QStringLiteral("font-size: 15px; font-weight: 600;"));
    }
    markMessageRead(closed);
}

// Adds an empty object under the id and leaves an existing entry as it is. The whole map is handed
// over for saving, not just the new entry. Without a model or a message service the mark lasts
// only as long as this page.
void InboxPage::markMessageRead(const InAppMessage& message)
{
    const std::string id = message.idText().toStdString();
    if (!readMap_.contains(id))
        readMap_[id] = Json::object();
    if (model_ && messages_)
        messages_->saveReadState(*model_, readMap_);
}

// Runs from the constructor as well as on later calls, so the message frame and the empty label
// may both be null here.
void InboxPage::retranslate()
{
    listFrame_->setTitle(translated(QStringLiteral("in_app_message_title")));
    if (messageFrame_)
        messageFrame_->setTitle(translated(QStringLiteral("in_app_message_title")));
    if (empty_)
        empty_->setText(translated(QStringLiteral("in_app_message_no_msg_label")));
}

// The user, messages and images getters may be unset and then count as null, which gives a page
// without records, saving or remote images respectively. The app context is used without a check
// and must be set.
QWidget* makeInboxPage(const UpdatePageServices& services, ContextPointer context)
{
    return new InboxPage(services.user ? services.user() : nullptr, services.messages ? services.messages() : nullptr,
                         services.images ? services.images() : nullptr, std::move(context), services.hostActions,
                         services.configValue, services.appContext->languageCode());
}

}  // namespace app
