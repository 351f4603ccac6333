/*
 * Shows the signed-in user's points history as a table of date, activity and points. The
 * constructor builds the frame, the loading bar and an empty grid once; onDependenciesChanged then
 * decides whether the history must be fetched, and rebuild fills the grid from the user model. The
 * sign-in state last seen and a pending-reload flag carry over between calls, so that a sign-in
 * leads to one fetch even when it cannot start at once. The two text functions turn a raw history
 * entry into translated wording and can be used without the page.
 */
#include "rewards/pages/share_history_page.h"

#include "account/user_model.h"
#include "account/widgets/sign_in_prompt.h"
#include "backend/api_client.h"
#include "backend/config_service.h"
#include "foundation/app_models.h"
#include "foundation/asset_paths.h"
#include "foundation/locale_model.h"
#include "foundation/route_opener.h"
#include "foundation/service_provider.h"
#include "foundation/server_time.h"
#include "foundation/user_account.h"
#include "foundation/widgets/icon_glyph.h"
#include "foundation/widgets/page_frame.h"
#include "rewards/model/rewards_model.h"
#include "rewards/pages/reward_dialogs.h"
#include "store/records/price_format.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace app {

namespace {

constexpr int cardGlyph = 0xEF2D;

const LocaleModel& localeModel()
{
    return AppModels::instance().locale();
}

// A missing key, a null value and an entry that is not an object all read as an empty text.
QString textAt(const Json& entry, const char* key)
{
    return entry.is_object() && entry.contains(key) && !entry[key].is_null() ? textOf(entry[key]) : QString();
}

// The checks run in this order so that a key is read only from an object that holds it.
bool has(const Json& entry, const char* key)
{
    return entry.is_object() && entry.contains(key) && !entry[key].is_null();
}

// "amount" wins over "rmb", and the first one present decides: {"rmb": 5} gives 5, but {"amount":
// "x", "rmb": 5} gives nothing, because an unreadable amount does not fall back.
std::optional<double> amountOf(const Json& entry)
{
    for (const char* key : {"amount", "rmb"}) {
        if (!has(entry, key))
            continue;
        bool ok = false;
        const double value = textAt(entry, key).toDouble(&ok);
        return ok ? std::optional<double>(value) : std::nullopt;
    }
    return std::nullopt;
}

QString activityOf(const Json& entry)
{
    return has(entry, "activity") ? textAt(entry, "activity") : QStringLiteral("not_applicable");
}

// Callers pass the horizontal alignment only; the vertical centring is added here.
QLabel* cell(const QString& value, const QString& name, Qt::Alignment alignment = Qt::AlignLeft)
{
    auto* label = new QLabel(value);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(alignment | Qt::AlignVCenter);
    label->setStyleSheet(QStringLiteral("font-weight: bold;"));
    return label;
}

}  // namespace

QString historyStatusText(const Json& entry)
{
    if (!has(entry, "status"))
        return translated(QStringLiteral("not_applicable"));
    const QString status = textAt(entry, "status");
    // The wording for this activity is preferred to the general one: activity "redeem" with status
    // "done" tries "redeem_done", then "done".
    return translateFirstOf(localeModel(), {activityOf(entry) + QLatin1Char('_') + status, status});
}

// Looks up a sentence by activity and reward type and fills it with the entry's own fields plus a
// few derived ones. Activity "redeem" with reward type "plan" tries the key "redeem_plan", then
// "redeem"; an entry without an activity uses "not_applicable".
QString historyActivityText(const Json& entry, const QString& language)
{
    const QString activity = activityOf(entry);
    QStringList keys;
    if (has(entry, "reward_type"))
        keys.append(activity + QLatin1Char('_') + textAt(entry, "reward_type"));
    keys.append(activity);
    Json values = Json::object();
    // The raw fields go in first, as text, so that the derived values set below replace those of
    // the same name.
    if (entry.is_object())
        for (const auto& [key, value] : entry.items())
            values[key] = value.is_null() ? std::string() : textOf(value).toStdString();
    values["item"] = textAt(entry, "activityItem").toStdString();
    // The translated status has a name of its own; "status" keeps the raw text.
    if (has(entry, "status"))
        values["activityStatus"] = historyStatusText(entry).toStdString();
    if (has(entry, "reward_type")) {
        const QString reward = textAt(entry, "reward_type");
        // The reward's name has its own keys, ending in "_type": "redeem_plan_type", then "plan".
        values["rewardType"] =
            translateFirstOf(localeModel(), {activity + QLatin1Char('_') + reward + QStringLiteral("_type"), reward})
                .toStdString();
    }
    // A readable amount replaces the raw "amount" with formatted money, also when it came from
    // "rmb". An unreadable one leaves the raw text in place. Without a currency the amount counts
    // as "rmb".
    if (const std::optional<double> amount = amountOf(entry)) {
        const QString currency = has(entry, "currency") ? textAt(entry, "currency") : QStringLiteral("rmb");
        values["amount"] = formatMoney(language, *amount, currency).toStdString();
    }
    return translateFirstOf(localeModel(), keys, std::nullopt, nullptr, values);
}

ShareHistoryPage::ShareHistoryPage(RewardsPageServices services, ContextPointer context, ApiHostActions hostActions,
                                   QWidget* parent)
    : AppPage(parent), services_(std::move(services)), context_(std::move(context))
{
    setObjectName(QStringLiteral("shareHistory"));
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    loading_ = new QProgressBar;
    loading_->setObjectName(QStringLiteral("history_loading"));
    // An equal minimum and maximum turn the bar into a busy indicator without a percentage.
    loading_->setRange(0, 0);
    loading_->setTextVisible(false);
    loading_->setMaximumHeight(3);
    column->addWidget(loading_);
    auto* tableHost = new QWidget;
    tableHost->setObjectName(QStringLiteral("history_table"));
    table_ = new QGridLayout(tableHost);
    // The activity column takes the spare width, leaving the date and points columns to their
    // contents.
    table_->setColumnStretch(1, 1);
    column->addWidget(tableHost);
    column->addStretch();
    // Uses the member `context_`, because the parameter has already been moved from.
    frame_ = new PageFrame(pageScrollArea(body, QString()),
                           titledFrame(translated(QStringLiteral("history_title")), hostActions, assetsOf(context_)));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(frame_);
    watchSignIn(this, currentUserAccount());
    // A missing user model is allowed: the page is then built without this connection.
    if (const auto user = provided(services_.user))
        connect(user.get(), &UserModel::changed, this, &ShareHistoryPage::onDependenciesChanged);
    // The first fill; it also starts the fetch when the user is already signed in and a reload is
    // due.
    onDependenciesChanged();
}

void ShareHistoryPage::retranslate()
{
    frame_->setTitle(translated(QStringLiteral("history_title")));
    // The cells hold finished translations, so a change of language has to make them all again.
    rebuild();
}

void ShareHistoryPage::onDependenciesChanged()
{
    const auto user = provided(services_.user);
    const auto client = provided(services_.client);
    const bool signedIn = user && user->isSignedIn();
    // Going from signed out to signed in asks for a reload, and the request stays set until a
    // refresh really starts. If the client is missing or a load is running, a later call tries
    // again.
    reloadNeeded_ = reloadNeeded_ || (!signedIn_ && signedIn);
    signedIn_ = signedIn;
    if (signedIn && reloadNeeded_ && client
        && !client->registry().loading.value(QStringLiteral("share_history"), false)) {
        // Cleared before the start, so that a change signalled while the refresh is starting does
        // not launch a second one.
        reloadNeeded_ = false;
        startDetached(refreshPointsHistory(*user, *client), QStringLiteral("[share history] refresh"));
    }
    // Comes last, so that the loading flag is read after a refresh may have set it.
    rebuild();
}

void ShareHistoryPage::rebuild()
{
    const auto user = provided(services_.user);
    const auto client = provided(services_.client);
    loading_->setVisible(client && client->registry().loading.value(QStringLiteral("share_history"), false));
    // The headers are cleared along with the rows, which is why they are created again on each
    // call.
    clearLayout(table_);
    table_->addWidget(cell(translated(QStringLiteral("history_date")), QStringLiteral("history_date_header")), 0, 0);
    table_->addWidget(cell(translated(QStringLiteral("history_activity")), QStringLiteral("history_activity_header")),
                      0, 1);
    table_->addWidget(
        cell(translated(QStringLiteral("history_balance")), QStringLiteral("history_balance_header"), Qt::AlignHCenter),
        0, 2);
    // Without a user model the table consists of its headers only, as it does for an empty
    // history.
    if (!user)
        return;
    const QString notApplicable = translated(QStringLiteral("not_applicable"));
    int row = 1;
    for (const Json& entry : user->lists().pointsHistory) {
        // Grid row 0 holds the headers, while the object names count entries from 0: the first
        // entry sits in row 1 as "history_date_0".
        const QString n = QString::number(row - 1);
        // Only a text is parsed; a number, a missing date or an unreadable one shows the "not
        // applicable" text.
        const std::optional<QDateTime> date = entry.contains("date") && entry["date"].is_string()
            ? tryParseDateTime(textAt(entry, "date"))
            : std::nullopt;
        // The day is the user's local one: 23:30 UTC appears as the following day at UTC+8.
        table_->addWidget(cell(date ? date->toLocalTime().toString(QStringLiteral("yyyy-MM-dd")) : notApplicable,
                               QStringLiteral("history_date_") + n),
                          row, 0);
        auto* activity = new QWidget;
        auto* activityColumn = new QVBoxLayout(activity);
        activityColumn->setContentsMargins(0, 0, 0, 0);
        activityColumn->addWidget(
            cell(historyActivityText(entry, languageOf(services_)), QStringLiteral("history_activity_") + n));
        // An entry without a card number gets no tag, just its activity text.
        if (const QString card = textAt(entry, "cardno"); !card.isEmpty()) {
            auto* tag = new QPushButton;
            tag->setObjectName(QStringLiteral("history_card_") + n);
            // The icon and the label make the tag's face and its size.
            auto* face = new QHBoxLayout(tag);
            // A button's own size hint ignores a layout placed inside it; this constraint makes
            // the tag at least as large as its icon and label.
            face->setSizeConstraint(QLayout::SetMinimumSize);
            face->setContentsMargins(6, 2, 6, 2);
            face->addWidget(iconGlyph(cardGlyph, 13, accentColour(), QStringLiteral("history_card_icon")));
            auto* label = new QLabel(translateFirstOf(
                localeModel(), {"history_store_credit_code", "store_credit_code"}, std::nullopt, nullptr,
                Json{{"code", card.toStdString()}, {"status", historyStatusText(entry).toStdString()}}));
            label->setObjectName(QStringLiteral("history_card_label"));
            label->setTextFormat(Qt::PlainText);
            label->setStyleSheet(QStringLiteral("color: %1;").arg(accentCss()));
            face->addWidget(label);
            tag->setStyleSheet(QStringLiteral("QPushButton { background: %1; border-radius: 4px; min-height: 0px; }")
                                   .arg(accentCss(31)));
            // The card number and the context are captured by value, because the entry may be gone
            // from the history by the time of the click. With the page as receiver, the connection
            // ends when the page is destroyed.
            connect(tag, &QPushButton::clicked, this, [card, context = context_] {
                openRouteWith(QStringLiteral("giftCode"), context, {{QStringLiteral("card_no"), card}},
                              QStringLiteral("[share history] card"));
            });
            activityColumn->addWidget(tag, 0, Qt::AlignLeft);
        }
        table_->addWidget(activity, row, 1);
        // Only a missing or null value becomes "not applicable"; 0 points are shown as a number.
        table_->addWidget(cell(has(entry, "points") ? textAt(entry, "points") : notApplicable,
                               QStringLiteral("history_points_") + n, Qt::AlignRight),
                          row, 2);
        ++row;
    }
}

}  // namespace app
