/*
 * Runs the two pages that show a shareable poster with editable texts, one for a referral and one
 * for a gift card. The shared base owns the text fields, the frame, the delayed settings write and
 * the swapping of cards below the poster; the subclasses work out the code and link and feed them
 * to one PosterView that is kept and updated. Typing leads to limitTexts(), a scheduled write and
 * a redrawn poster, while the cards stay unless the code, link, card state or language calls for
 * new ones. buildFrame() must run before the first rebuild, which adds to its column.
 */
#include "rewards/posters/poster_pages.h"

#include "account/user_model.h"
#include "backend/api_client.h"
#include "backend/config_service.h"
#include "foundation/app_models.h"
#include "foundation/asset_paths.h"
#include "foundation/config_values.h"
#include "foundation/locale_model.h"
#include "foundation/page_guard.h"
#include "foundation/router.h"
#include "foundation/service_provider.h"
#include "foundation/settings_store.h"
#include "foundation/startup.h"
#include "foundation/theme.h"
#include "foundation/ui_timer.h"
#include "foundation/widgets/app_root.h"
#include "foundation/widgets/icon_glyph.h"
#include "foundation/widgets/page_frame.h"
#include "rewards/model/rewards_model.h"
#include "rewards/pages/reward_dialogs.h"
#include "rewards/posters/poster_links.h"
#include "rewards/posters/poster_panels.h"
#include "rewards/posters/poster_requests.h"
#include "rewards/posters/poster_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <chrono>

namespace app {

namespace {

using namespace std::chrono_literals;

constexpr int expiryGlyph = 0xEE2D;
constexpr int usedGlyph = 0xE15A;

const LocaleModel& appLocale()
{
    return AppModels::instance().locale();
}

QString firstOf(const QStringList& keys, const std::optional<QString>& fallback = std::nullopt,
                const Json& params = Json::object())
{
    return translateFirstOf(appLocale(), keys, fallback, nullptr, params);
}

// Gives "" when there is no user model, nobody is signed in or the user has no uid. For an empty
// uid referralLink() yields no link, while storeCreditLink() just leaves out its "u" pair.
QString signedInUid(const RewardsPageServices& services)
{
    const auto user = provided(services.user);
    return user && user->current() ? user->current()->uid.value_or(QString()) : QString();
}

QString dateText(const std::optional<QDateTime>& time)
{
    // The day is that of the local time zone: 23:30 UTC already shows as the next day at UTC+2. A
    // missing time gives "".
    return time ? time->toLocalTime().toString(QStringLiteral("yyyy-MM-dd")) : QString();
}

QString secondaryStyle()
{
    // An alpha of 179 out of 255 is about 70 % opacity, black on the brask theme and white
    // otherwise.
    return currentTheme().isBrask() ? QStringLiteral("color: rgba(0, 0, 0, 179);")
                                    : QStringLiteral("color: rgba(255, 255, 255, 179);");
}

QLabel* plain(const QString& text, const QString& style, const QString& name)
{
    auto* label = new QLabel(text);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setStyleSheet(style);
    return label;
}

std::optional<QString> optionalText(const QVariant& value)
{
    // Keeps a missing argument apart from one given as a non-null empty string. The pages rely on
    // this: a missing uid means the signed-in user, an empty one is taken as it is.
    return value.isValid() && !value.isNull() ? std::optional<QString>(value.toString()) : std::nullopt;
}

}  // namespace

// ----- PosterPage -----

PosterPage::PosterPage(RewardsPageServices services, RemoteImages* images, std::shared_ptr<ShareSheet> shareSheet,
                       const UiTimerFactory& timers, ContextPointer context, ApiHostActions hostActions,
                       QWidget* parent)
    : AppPage(parent), services_(std::move(services)), images_(images), hostActions_(std::move(hostActions)),
      shareSheet_(std::move(shareSheet)), context_(std::move(context)), settings_(provided(services_.settings)),
      signature_(new QLineEdit), message_(new QPlainTextEdit), settingsTimer_(timers())
{
    // QLineEdit enforces the limit by itself; QPlainTextEdit has no such setting, so limitTexts()
    // cuts the message after a change.
    signature_->setMaxLength(posterTextLimit);
}

PosterPage::~PosterPage() = default;

QString PosterPage::defaultSenderName()
{
    return translateKey(appLocale(), QStringLiteral("poster_sender_name"), QString());
}

void PosterPage::buildFrame(const QString& title)
{
    auto* body = new QWidget;
    column_ = new QVBoxLayout(body);
    column_->setContentsMargins(20, 20, 20, 20);
    // The layout adds no spacing of its own, so the gaps are exactly those from addSpacing(): 20
    // under the poster and 12 between cards.
    column_->setSpacing(0);
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("poster_scroll"));
    scroll->setWidgetResizable(true);
    scroll->setWidget(body);
    frame_ = new PageFrame(scroll, titledFrame(title, hostActions_, assetsOf(context_)));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(frame_);
}

void PosterPage::setFieldTexts(const QString& signature, const QString& message)
{
    // Texts set by the page must not count as typing: with the signals blocked, filling the fields
    // schedules no settings write. Callers therefore redraw the poster themselves afterwards.
    const QSignalBlocker blockSignature(signature_);
    const QSignalBlocker blockMessage(message_);
    signature_->setText(signature.left(posterTextLimit));
    message_->setPlainText(message.left(posterTextLimit));
}

void PosterPage::limitTexts()
{
    const QString message = message_->toPlainText();
    if (message.size() <= posterTextLimit)
        return;
    // The cut happens while a change of this same field is being handled; without the blocker
    // setPlainText() would signal another change from inside it.
    const QSignalBlocker block(message_);
    message_->setPlainText(message.left(posterTextLimit));
    // setPlainText() puts the cursor back at the start, which would make the next typed letter
    // land in front of the text.
    message_->moveCursor(QTextCursor::End);
}

void PosterPage::scheduleSettingsWrite()
{
    // The flag, not the timer, records that a write is owed, so a flush from the timer, a reset or
    // a destructor finds out the same way whether there is anything to write.
    settingsPending_ = true;
    settingsTimer_->start(500ms, false, [this] { flushSettings(); });
}

bool PosterPage::takePendingSettings()
{
    // Stopping the timer and clearing the flag together makes the pending write a one-time token:
    // a second call returns false until something is scheduled again.
    settingsTimer_->stop();
    const bool pending = settingsPending_;
    settingsPending_ = false;
    return pending;
}

void PosterPage::flushSettings()
{
    // writeSettings() is the subclass's own. Each subclass destructor must therefore flush itself,
    // since by the time the base destructor runs a virtual call no longer reaches the subclass.
    if (takePendingSettings())
        writeSettings();
}

void PosterPage::savePoster(const QString& fileName, const QString& successText)
{
    // Names the poster by the same draw key that the inputs gave to the PosterView; the two have
    // to agree.
    runCallbackSafely(
        [this, fileName, successText] { savePosterImage(this, QString::fromLatin1(drawKey), fileName, successText); });
}

void PosterPage::sharePoster(const QString& fileName)
{
    // Sharing can outlast the page, so the detached task gets a QPointer, which turns null when
    // the page is deleted, and not a bare pointer.
    startDetached(sharePosterImage(QPointer<QWidget>(this), QString::fromLatin1(drawKey), fileName, shareSheet_),
                  QStringLiteral("[poster] share"));
}

void PosterPage::replaceCards(PosterPersonalizeCard* personalize, PosterLinkPanel* panel, QWidget* status)
{
    // The fields belong to the page; the old cards go without them. The new
    // personalise card has already taken them into its rows: they stay there.
    for (QWidget* field : {static_cast<QWidget*>(signature_), static_cast<QWidget*>(message_)}) {
        if (personalize && personalize->isAncestorOf(field))
            continue;
        // A widget deletes its children with it, so a field left in the old card would be
        // destroyed below. Taking it back as a child of the page keeps it alive, hidden until a
        // personalise card uses it again.
        field->setParent(this);
        field->hide();
    }
    // The new cards were built before this call, so for a moment both sets exist; the old ones go
    // here, before the new ones enter the column. A QPointer is already null if its card was
    // deleted elsewhere.
    for (QPointer<QWidget>* held : {&personalize_, &panel_, &status_}) {
        if (*held)
            delete held->data();
        *held = nullptr;
    }
    // Items 0 and 1 are the poster and the gap of 20 under it, and they stay. Callers must have
    // added both before the first call, or the cards would be counted as part of them. Deleting a
    // widget removes its own layout item, so what is left here are the spacings and the stretch.
    while (column_->count() > 2)
        delete column_->takeAt(2);
    if (personalize) {
        column_->addWidget(personalize);
        column_->addSpacing(12);
        // A field hidden by an earlier pass that had no personalise card would stay hidden inside
        // the new one without this, as when a looked-up gift card turns out to be unused.
        signature_->show();
        message_->show();
    }
    if (panel)
        column_->addWidget(panel);
    if (status) {
        column_->addSpacing(12);
        column_->addWidget(status);
    }
    column_->addStretch(1);
    personalize_ = personalize;
    panel_ = panel;
    status_ = status;
}

// ----- SharePosterPage -----

SharePosterPage::SharePosterPage(RewardsPageServices services, std::optional<QString> uid,
                                 std::optional<QString> referralLink, RemoteImages* images,
                                 std::shared_ptr<ShareSheet> shareSheet, const UiTimerFactory& timers,
                                 ContextPointer context, ApiHostActions hostActions, QWidget* parent)
    : PosterPage(std::move(services), images, std::move(shareSheet), timers, std::move(context), std::move(hostActions),
                 parent),
      routeUid_(std::move(uid)), routeLink_(std::move(referralLink))
{
    setObjectName(QStringLiteral("sharePoster"));
    const std::optional<QString> message =
        settings_ ? settings_->getString(QStringLiteral("share_poster_msg")) : std::nullopt;
    const std::optional<QString> signature =
        settings_ ? settings_->getString(QStringLiteral("poster_sender_name")) : std::nullopt;
    // Only an absent setting falls back to the default: a text the user stored as empty stays
    // empty.
    setFieldTexts(signature.value_or(defaultSenderName()), message.value_or(defaultMessage()));
    buildFrame(firstOf({QStringLiteral("share_poster_page_title"), QStringLiteral("share_action_title")}));
    // Without a uid from the route, the code and link follow the signed-in user, so a change of
    // the user model may need new cards.
    if (const auto user = provided(services_.user))
        connect(user.get(), &UserModel::changed, this, &SharePosterPage::rebuild);
    rebuild();
}

// The texts typed in the last half second are not lost on close.
SharePosterPage::~SharePosterPage()
{
    flushSettings();
}

QString SharePosterPage::defaultMessage()
{
    return translateKey(appLocale(), QStringLiteral("share_poster_msg"), QString());
}

void SharePosterPage::retranslate()
{
    frame_->setTitle(firstOf({QStringLiteral("share_poster_page_title"), QStringLiteral("share_action_title")}));
    // Makes the comparison in rebuild() fail, so that the cards are built again with new texts.
    // Clearing the code is not enough, because a signed-out page has an empty code and an empty
    // link anyway; the newline stands for a link that was not shown.
    shownCode_.clear();
    shownLink_ = QStringLiteral("\n");
    rebuild();
}

void SharePosterPage::rebuild()
{
    // A uid or link from the route wins over the signed-in user's, even when it is empty. With uid
    // "42" and no route link, the link is the configured referral address with u=42.
    const QString code = routeUid_.value_or(signedInUid(services_));
    const QString link = routeLink_ ? *routeLink_ : referralLink(services_.configValue, code);
    // The card's link: the page's, or the route's own value when both are empty.
    const std::optional<QString> cardLink =
        code.isEmpty() && link.isEmpty() ? routeLink_ : std::optional<QString>(link);
    QString qrLink = cardLink.value_or(referralLink(services_.configValue, code));
    // Taken before the general address may replace the empty link below, so the poster is still
    // told that it has no personal link.
    const bool fallback = qrLink.isEmpty();
    // Reached with neither a code nor a link from the route, as when signed out: the QR code then
    // holds the configured general address. A route link given as "" sets cardLink and keeps the
    // QR link empty, and so does a known code whose referral address is not configured.
    if (code.isEmpty() && qrLink.isEmpty() && !cardLink)
        qrLink = configText(services_.configValue, QStringLiteral("share_poster_link")).value_or(QString());
    const QString message = message_->toPlainText();
    PosterInputs inputs;
    inputs.drawKey = QString::fromLatin1(drawKey);
    inputs.kind = QStringLiteral("share");
    inputs.title = message.isEmpty() ? translateKey(appLocale(), QStringLiteral("share_poster_msg")) : message;
    inputs.subtitle = signature_->text();
    if (!code.isEmpty())
        inputs.code = code;
    if (!qrLink.isEmpty())
        inputs.qrLink = qrLink;
    inputs.fallback = fallback;
    // The view is created once and then only updated, which keeps it and its gap as the first two
    // items of the column.
    if (!poster_) {
        poster_ = new PosterView(inputs, images_, services_.configValue, assetsOf(context_));
        column_->addWidget(poster_);
        column_->addSpacing(20);
    } else {
        poster_->setInputs(inputs);
    }
    // Typing alone ends here. Going on would replace the personalise card while its own change
    // callback is running and take the field being edited out of its row.
    if (code == shownCode_ && link == shownLink_)
        return;
    shownCode_ = code;
    shownLink_ = link;
    // Building the card takes both fields into its rows. The third callback, for saving the texts,
    // stays empty: a referral poster keeps its texts only in the settings.
    auto* personalize = new PosterPersonalizeCard(
        signature_, message_, {[this] { changed(); }, [this] { reset(); }, {}}, QStringLiteral("share"));
    PosterLinkPanel::Inputs panel;
    panel.services = services_;
    panel.onShare = [this] { sharePoster(QString::fromLatin1(sharePosterFileName)); };
    panel.onSave = [this] {
        savePoster(QString::fromLatin1(sharePosterFileName),
                   translateKey(appLocale(), QStringLiteral("poster_saved"), std::nullopt, nullptr,
                                Json{{"file", sharePosterFileName}}));
    };
    if (!link.isEmpty())
        panel.link = link;
    panel.linkTitle = translated(QStringLiteral("referral_link"));
    if (!code.isEmpty())
        panel.code = code;
    panel.codeTitle = translated(QStringLiteral("referral_code"));
    panel.kind = QStringLiteral("share");
    panel.signature = signature_;
    panel.message = message_;
    panel.shareSheet = shareSheet_;
    panel.context = context_;
    replaceCards(personalize, new PosterLinkPanel(std::move(panel)), nullptr);
}

void SharePosterPage::changed()
{
    // The cut comes first, so that neither the settings nor the poster get a message above the
    // limit.
    limitTexts();
    scheduleSettingsWrite();
    rebuild();
}

void SharePosterPage::reset()
{
    setFieldTexts(defaultSenderName(), defaultMessage());
    // Uses up a pending write before the keys are removed. Left to the timer, it would store the
    // default texts as if the user had typed them, and they would no longer follow the language.
    flushSettings();
    if (settings_) {
        settings_->remove(QStringLiteral("share_poster_msg"));
        settings_->remove(QStringLiteral("poster_sender_name"));
    }
    rebuild();
}

void SharePosterPage::writeSettings()
{
    if (!settings_)
        return;
    // Only the message key belongs to this page. The sender name is shared with the gift poster,
    // so a name typed here is offered there too when the card has none.
    settings_->setString(QStringLiteral("share_poster_msg"), message_->toPlainText());
    settings_->setString(QStringLiteral("poster_sender_name"), signature_->text());
}

// ----- GiftPosterPage -----

GiftPosterPage::GiftPosterPage(RewardsPageServices services, std::optional<StoreCredit> card,
                               std::optional<QString> cardNo, std::optional<QString> giftLink, RemoteImages* images,
                               std::shared_ptr<ShareSheet> shareSheet, const UiTimerFactory& timers,
                               ContextPointer context, ApiHostActions hostActions, QWidget* parent)
    : PosterPage(std::move(services), images, std::move(shareSheet), timers, std::move(context), std::move(hostActions),
                 parent),
      card_(std::move(card)), cardNo_(std::move(cardNo)), giftLink_(std::move(giftLink))
{
    setObjectName(QStringLiteral("giftCode"));
    buildFrame(firstOf({QStringLiteral("gift_poster_page_title"), QStringLiteral("store_credit_poster_page_title")}));
    // The look-up comes before startTexts() because the card may carry its own message and sender
    // name. A card passed in makes the number irrelevant.
    if (!card_ && cardNo_ && !cardNo_->isEmpty())
        lookUp(*cardNo_);
    startTexts();
    rebuild();
}

GiftPosterPage::~GiftPosterPage()
{
    flushSettings();
}

QString GiftPosterPage::defaultMessage() const
{
    // The default message names the card's plan, so it can change once a look-up has found the
    // card; without a card the plan is "".
    const QString plan = card_ ? card_->planDisplayName() : QString();
    return firstOf({QStringLiteral("gift_poster_msg"), QStringLiteral("store_credit_poster_msg")}, QString(),
                   Json{{"plan", plan.toStdString()}});
}

QString GiftPosterPage::code() const
{
    if (card_)
        return card_->number;
    return cardNo_.value_or(QString());
}

QString GiftPosterPage::fileName() const
{
    return giftPosterFileName(code());
}

QString GiftPosterPage::ownLink() const
{
    // A gift link from the route is used as given, even when it is empty; only a missing one is
    // built from the card number and the signed-in uid.
    if (giftLink_)
        return *giftLink_;
    return storeCreditLink(services_.configValue, code(), signedInUid(services_));
}

bool GiftPosterPage::unused() const
{
    // Not the opposite of used(): both are false without a card and for a card in some other
    // state, and then the page offers neither the text fields nor the link panel.
    return card_ && card_->state == QLatin1String("enable");
}

bool GiftPosterPage::used() const
{
    return card_ && card_->state == QLatin1String("used");
}

bool GiftPosterPage::textsChanged() const
{
    if (!card_)
        return true;
    // The control character stands for a text the card does not have. Comparing with "" instead
    // would call an empty field unchanged and keep the user from saving it to such a card.
    return message_->toPlainText() != card_->message.value_or(QStringLiteral("\x01"))
        || signature_->text() != card_->senderName.value_or(QStringLiteral("\x01"));
}

void GiftPosterPage::startTexts()
{
    const auto stored = [this](const char* key) {
        return settings_ ? settings_->getString(QString::fromLatin1(key)) : std::nullopt;
    };
    // Each text is chosen on its own: the card's, else the stored one, else the default. A card
    // with a message but no sender name shows its message with the stored name.
    const std::optional<QString> message = card_ && card_->message ? card_->message : stored("store_credit_poster_msg");
    const std::optional<QString> signature =
        card_ && card_->senderName ? card_->senderName : stored("poster_sender_name");
    setFieldTexts(signature.value_or(defaultSenderName()), message.value_or(defaultMessage()));
}

void GiftPosterPage::lookUp(const QString& number)
{
    const auto user = provided(services_.user);
    if (user)
        for (const StoreCredit& listed : user->lists().storeCredits)
            if (listed.number == number) {
                card_ = listed;
                return;
            }
    // Stands in with the number alone while the refresh runs, so that code(), fileName() and
    // ownLink() already work. It remains when there is no user model or client, or when the
    // refreshed list does not hold the number.
    StoreCredit placeholder;
    placeholder.number = number;
    card_ = placeholder;
    const auto client = provided(services_.client);
    if (!user || !client)
        return;
    const auto page = guardPage(this);
    // The action holds the model and the client for as long as the refresh runs.
    std::function<void()> onLoaded = [user, client, number, page] {
        // The page may have been closed while the refresh was running; the guard is then empty and
        // the result is dropped.
        if (!page)
            return;
        for (const StoreCredit& listed : user->lists().storeCredits)
            if (listed.number == number) {
                GiftPosterPage* shown = page.get();
                shown->card_ = listed;
                // The found card can bring its own texts, and another plan name for the default
                // message, so the fields are filled again before the poster is drawn from them.
                shown->startTexts();
                shown->rebuild();
                return;
            }
    };
    startDetached(refreshStoreCredits(*user, *client, std::chrono::milliseconds(60s), std::move(onLoaded)),
                  QStringLiteral("[gift poster] look-up"));
}

void GiftPosterPage::retranslate()
{
    frame_->setTitle(
        firstOf({QStringLiteral("gift_poster_page_title"), QStringLiteral("store_credit_poster_page_title")}));
    // With nothing recorded as shown, rebuild() cannot return early and builds the cards with the
    // new language's texts.
    shownUnused_.reset();
    rebuild();
}

void GiftPosterPage::redrawPoster()
{
    const QString number = code();
    const QString own = ownLink();
    // The preview's link: the own link, or the route's gift link as given when both code and link are empty.
    const std::optional<QString> given = number.isEmpty() && own.isEmpty() ? giftLink_ : std::optional<QString>(own);
    // Card number ABC and uid 7 give the configured address with sc=ABC&u=7; signed out, the "u"
    // pair is missing. With no number the built link is "".
    const QString link = given.value_or(storeCreditLink(services_.configValue, number, signedInUid(services_)));
    QString qrLink = link;
    // Only a page with no number and no gift link argument shows the general configured address in
    // its QR code. The fallback flag below looks at the link and not at this replacement, so it is
    // still set in that case.
    if (number.isEmpty() && link.isEmpty() && !given)
        qrLink = configText(services_.configValue, QStringLiteral("store_credit_poster_link")).value_or(QString());
    PosterInputs inputs;
    inputs.drawKey = QString::fromLatin1(drawKey);
    inputs.kind = QStringLiteral("store_credit");
    inputs.title = message_->toPlainText();
    inputs.subtitle = signature_->text();
    if (!number.isEmpty())
        inputs.code = number;
    if (!qrLink.isEmpty())
        inputs.qrLink = qrLink;
    inputs.fallback = link.isEmpty();
    const QString state = card_ ? card_->state : QString();
    // A card that can still be used gets no label. For the state "used" the texts tried are
    // gift_used_label, store_credit_used_label and then the state itself as a key, with "" as the
    // last resort.
    if (!state.isEmpty() && state != QLatin1String("enable"))
        inputs.extraLabel = firstOf({QStringLiteral("gift_") + state + QStringLiteral("_label"),
                                     QStringLiteral("store_credit_") + state + QStringLiteral("_label"), state},
                                    QString());
    if (!poster_) {
        poster_ = new PosterView(inputs, images_, services_.configValue, assetsOf(context_));
        column_->addWidget(poster_);
        column_->addSpacing(20);
    } else {
        poster_->setInputs(inputs);
    }
    // There is a personalise card only while the gift card is unused. Its save button follows each
    // redraw, so it goes off again once the fields match the card's texts.
    if (personalizeCard_)
        personalizeCard_->setSaveEnabled(textsChanged());
}

void GiftPosterPage::rebuild()
{
    // Must come first: on the first run it adds the poster and its gap, which replaceCards()
    // expects at the top of the column.
    redrawPoster();
    // A used card does not stop here. When a look-up replaces the placeholder by a used card,
    // unused() can be false before and after, yet the status card has to appear.
    if (shownUnused_ && *shownUnused_ == unused() && !used())
        return;
    shownUnused_ = unused();
    // The old card is deleted in replaceCards(), so the pointer is dropped here and set again only
    // if a new card is built.
    personalizeCard_ = nullptr;
    PosterLinkPanel* panel = nullptr;
    if (unused()) {
        personalizeCard_ = new PosterPersonalizeCard(
            signature_, message_, {[this] { keepTexts(); }, [this] { resetTexts(); }, [this] { saveTexts(); }},
            QStringLiteral("store_credit"));
        personalizeCard_->setSaveEnabled(textsChanged());
        PosterLinkPanel::Inputs inputs;
        inputs.onShare = [this] {
            // Sends the texts to the card before the poster goes out. The request is detached, so
            // sharing goes on without waiting for its answer.
            saveTexts();
            sharePoster(fileName());
        };
        inputs.onSave = [this] {
            saveTexts();
            savePoster(fileName(),
                       translateKey(appLocale(), QStringLiteral("poster_saved"), std::nullopt, nullptr,
                                    Json{{"file", fileName().toStdString()}}));
        };
        if (const QString link = ownLink(); !link.isEmpty())
            inputs.link = link;
        inputs.linkTitle = firstOf({QStringLiteral("gift_link"), QStringLiteral("store_credit_link")});
        if (!code().isEmpty())
            inputs.code = code();
        inputs.codeTitle = firstOf({QStringLiteral("gift_code_label"), QStringLiteral("store_credit_code_label")});
        inputs.kind = QStringLiteral("store_credit");
        inputs.signature = signature_;
        inputs.message = message_;
        inputs.shareSheet = shareSheet_;
        inputs.context = context_;
        inputs.services = services_;
        panel = new PosterLinkPanel(std::move(inputs));
    }
    replaceCards(personalizeCard_, panel, statusCard());
}

QWidget* GiftPosterPage::statusCard() const
{
    // A card that is not used and has neither a creation time nor an expiry date has nothing to
    // tell; the null result makes replaceCards() leave out the status card.
    if (!card_ || !(used() || card_->time || card_->expirationDate))
        return nullptr;
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("gift_status_card"));
    card->setStyleSheet(QStringLiteral("QFrame#gift_status_card { background: %1; border-radius: 8px; }")
                            .arg(colourCss(currentTheme().colours().card)));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(0, 0, 0, 0);
    const QString labelStyle = QStringLiteral("color: %1; font-size: 18px; font-weight: 700;").arg(accentCss());
    // Adds one padded section to the card and returns its layout, so that labelled() can put the
    // value under the label it passed in.
    const auto sectionOf = [column](QWidget* content) {
        auto* part = new QWidget;
        auto* layout = new QVBoxLayout(part);
        layout->setContentsMargins(16, 16, 16, 16);
        layout->addWidget(content);
        column->addWidget(part);
        return layout;
    };
    const auto dividerLine = [column] {
        auto* rule = new QFrame;
        rule->setFixedHeight(1);
        rule->setStyleSheet(QStringLiteral("background: rgba(158, 158, 158, 102); margin: 0 16px;"));
        column->addWidget(rule);
    };
    const auto labelled = [&](const QStringList& keys, const QString& value, const char* name) {
        QVBoxLayout* part = sectionOf(plain(firstOf(keys), labelStyle, QStringLiteral("gift_status_label")));
        part->addSpacing(4);
        part->addWidget(plain(value, QString(), QString::fromLatin1(name)));
    };
    const auto box = [&](int glyph, const QColor& tint, const QString& fill, const QString& border,
                         const QString& title, const QString& detail, const char* name, const char* detailName) {
        auto* frame = new QFrame;
        frame->setObjectName(QString::fromLatin1(name));
        // The rule names the object because QLabel is itself a QFrame: a plain QFrame rule would
        // draw the border and background around the icon and texts as well.
        frame->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border: %3; border-radius: 12px; }")
                                 .arg(QString::fromLatin1(name), fill, border));
        auto* row = new QHBoxLayout(frame);
        row->setContentsMargins(16, 16, 16, 16);
        row->addWidget(iconGlyph(glyph, 28, tint, QStringLiteral("gift_status_icon")));
        row->addSpacing(12);
        auto* texts = new QVBoxLayout;
        texts->addWidget(plain(title, QStringLiteral("font-weight: bold;"), QStringLiteral("gift_status_title")));
        // Without a detail, such as a used card whose subtitle has no translation, neither the gap
        // nor an empty label is added.
        if (!detail.isEmpty()) {
            texts->addSpacing(2);
            texts->addWidget(plain(detail, secondaryStyle(), QString::fromLatin1(detailName)));
        }
        row->addLayout(texts, 1);
        sectionOf(frame);
    };
    const StoreCredit& shown = *card_;
    if (!used() && shown.expirationDate)
        box(expiryGlyph, QColor(0xFFFBC02D), QStringLiteral("rgba(251, 192, 45, 26)"),
            QStringLiteral("1px solid #FBC02D"),
            firstOf({QStringLiteral("gift_expiration_date_label"), QStringLiteral("store_credit_expiration_date_label"),
                     QStringLiteral("expiration_date_label")}),
            dateText(shown.expirationDate), "gift_expiry_box", "gift_expiry_date");
    if (used()) {
        const QColor secondary = currentTheme().isBrask() ? QColor(0, 0, 0, 179) : QColor(255, 255, 255, 179);
        box(usedGlyph, secondary, QStringLiteral("rgba(158, 158, 158, 102)"), QStringLiteral("none"),
            firstOf({QStringLiteral("gift_code_used_title"), QStringLiteral("store_credit_used_title")}),
            firstOf({QStringLiteral("gift_code_used_subtitle"), QStringLiteral("store_credit_used_subtitle")},
                    QString()),
            "gift_used_box", "gift_used_subtitle");
        // The box above is always there for a used card, so these optional sections can each start
        // with a divider.
        if (!shown.redeemer.isEmpty()) {
            dividerLine();
            labelled({QStringLiteral("gift_redeemer_label"), QStringLiteral("store_credit_redeemer_label"),
                      QStringLiteral("redeemer_label")},
                     shown.redeemer, "gift_redeemer");
        }
        if (shown.redeemTime) {
            dividerLine();
            labelled({QStringLiteral("gift_redeemed_date_label"), QStringLiteral("store_credit_redeemed_date_label"),
                      QStringLiteral("redeemed_date_label")},
                     dateText(shown.redeemTime), "gift_redeemed_date");
        }
    }
    if (shown.time) {
        // A divider is due only if something stands above: the used box for a used card, the
        // expiry box for another one with an expiry date. Otherwise the creation date is the first
        // section.
        if (used() || shown.expirationDate)
            dividerLine();
        labelled({QStringLiteral("gift_created_date_label"), QStringLiteral("store_credit_created_date_label"),
                  QStringLiteral("created_date_label")},
                 dateText(shown.time), "gift_created_date");
    }
    return card;
}

void GiftPosterPage::keepTexts()
{
    limitTexts();
    scheduleSettingsWrite();
    // Only the poster is redrawn, not the cards, so the field keeps its focus and cursor while the
    // user types.
    redrawPoster();
}

void GiftPosterPage::writeSettings()
{
    if (!settings_)
        return;
    // A text the card carries belongs to that card and is not stored as the user's general one.
    // For a card with a message but no sender name, only the name is written.
    if (!card_ || !card_->message)
        settings_->setString(QStringLiteral("store_credit_poster_msg"), message_->toPlainText());
    if (!card_ || !card_->senderName)
        settings_->setString(QStringLiteral("poster_sender_name"), signature_->text());
}

void GiftPosterPage::resetTexts()
{
    // The pending write is used up first, as it could otherwise bring back a key after its removal
    // below.
    flushSettings();
    setFieldTexts(card_ && card_->senderName ? *card_->senderName : defaultSenderName(),
                  card_ && card_->message ? *card_->message : defaultMessage());
    if (settings_) {
        // Same conditions as in writeSettings(): settings that this card does not use are left for
        // other cards. The reset sends nothing, so the card itself keeps its texts until they are
        // saved.
        if (!card_ || !card_->message)
            settings_->remove(QStringLiteral("store_credit_poster_msg"));
        if (!card_ || !card_->senderName)
            settings_->remove(QStringLiteral("poster_sender_name"));
    }
    redrawPoster();
}

void GiftPosterPage::saveTexts()
{
    const QString number = code();
    const auto user = provided(services_.user);
    const auto client = provided(services_.client);
    // Without a number, a user model or a client there is nothing to update, and the call ends
    // silently; the share and save actions that call it still go on.
    if (number.isEmpty() || !user || !client)
        return;
    const auto page = guardPage(this);
    // The action holds the model and the client for as long as the request runs.
    std::function<void(std::optional<StoreCredit>)> onDone = [page, user, client](std::optional<StoreCredit> updated) {
        // No card in the answer leaves the page as it was, with the typed texts in the fields and
        // the save button still on if they differ.
        if (!page || !updated)
            return;
        page->card_ = std::move(updated);
        // The new card is the measure for textsChanged() from here on, and the redraw passes that
        // on to the save button.
        page->redrawPoster();
    };
    startDetached(
        updateStoreCreditPoster(*user, *client, number, message_->toPlainText(), signature_->text(), std::move(onDone)),
        QStringLiteral("[gift poster] texts"));
}

void registerPosterPages(AppRoot& root, std::function<RemoteImages*()> images, std::shared_ptr<ShareSheet> shareSheet,
                         UiTimerFactory timers, RewardsPageServices services)
{
    // Copied into both builders, while the root is captured by reference and must outlive them.
    // The context and the images are asked for anew each time a page is built; without an images
    // function the page gets a null pointer.
    const ApiHostActions hostActions = root.hostActions();
    root.setPageBuilder(
        QStringLiteral("sharePoster"),
        [services, images, shareSheet, timers, &root, hostActions](const PageRequest& request) -> QWidget* {
            return new SharePosterPage(services, optionalText(request.arguments.value(QStringLiteral("uid"))),
                                       optionalText(request.arguments.value(QStringLiteral("referral_link"))),
                                       images ? images() : nullptr, shareSheet, timers, root.context(), hostActions);
        });
    root.setPageBuilder(
        QStringLiteral("giftCode"),
        [services, images, shareSheet, timers, &root, hostActions](const PageRequest& request) -> QWidget* {
            const QVariant card = request.arguments.value(QStringLiteral("card"));
            std::optional<StoreCredit> given;
            // Accepts only a value of exactly this type and converts nothing. Otherwise the page
            // starts without a card and looks up card_no, if that was given.
            if (card.metaType() == QMetaType::fromType<StoreCredit>())
                given = card.value<StoreCredit>();
            return new GiftPosterPage(services, std::move(given),
                                      optionalText(request.arguments.value(QStringLiteral("card_no"))),
                                      optionalText(request.arguments.value(QStringLiteral("gift_link"))),
                                      images ? images() : nullptr, shareSheet, timers, root.context(), hostActions);
        });
}

}  // namespace app
