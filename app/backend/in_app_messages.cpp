/*
 * Fetches a user's messages, converts the reply to records and keeps them as JSON in the account
 * model, next to the user's read marks and the unread count. A fetch first loads the read marks
 * from the settings, then asks the backend, and on success sorts, stores, recounts and notifies
 * before it marks the fetch as done. Saving read marks goes the other way, from the given map to
 * the model and then to the settings. The count is derived from the stored list and the read map,
 * so both must be in place before it is taken.
 */
#include "backend/in_app_messages.h"

#include "account/user_model.h"
#include "backend/api_client.h"
#include "backend/api_exception.h"
#include "backend/message_exception.h"
#include "foundation/app_context.h"
#include "foundation/logging.h"
#include "foundation/server_time.h"
#include "foundation/settings_store.h"

#include <QRegularExpression>

#include <algorithm>
#include <stdexcept>

namespace app {

namespace {

// The registry key; the check and the mark in fetch() must use the same one, or a finished fetch
// would not count.
const QString fetchKey = QStringLiteral("in_app_message");
const QString readStateKey = QStringLiteral("readInAppMsgMetaByUid");

// The uid under which a user's read marks are kept; nothing for a user
// without one (or with "0").
std::optional<QString> readStateUid(const UserModel& model)
{
    const std::optional<User>& user = model.current();
    const QString uid = user ? user->uid.value_or(QString()) : QString();
    if (uid.isEmpty() || uid == QLatin1String("0"))
        return std::nullopt;
    return uid;
}

// The raw uid, including an empty one or "0", which readStateUid rejects. It serves only to
// compare the user before and after a request; no user and a user without a uid look the same
// here.
std::optional<QString> currentUid(const UserModel& model)
{
    const std::optional<User>& user = model.current();
    return user ? user->uid : std::nullopt;
}

// A missing key and an explicit null both give an empty text.
QString textOrEmpty(const Json& map, const char* key)
{
    const auto found = map.find(key);
    return found == map.end() || found->is_null() ? QString() : textOf(*found);
}

}  // namespace

// The id keeps its JSON type, and the date is stored in UTC with milliseconds. An absent date or
// route is written as null, which fromJson reads back as absent.
Json InAppMessage::toJson() const
{
    Json record{{"id", id}, {"title", title.toStdString()}, {"message", message.toStdString()}};
    record["date"] = date ? Json(date->toUTC().toString(Qt::ISODateWithMs).toStdString()) : Json();
    record["route"] = route ? Json(route->toStdString()) : Json();
    return record;
}

InAppMessage InAppMessage::fromJson(const Json& record)
{
    InAppMessage message;
    message.id = record.value("id", Json());
    message.title = textOrEmpty(record, "title");
    message.message = textOrEmpty(record, "message");
    if (record.contains("date") && record["date"].is_string())
        message.date = parseServerTime(textOf(record["date"]));
    if (record.contains("route") && !record["route"].is_null())
        message.route = textOf(record["route"]);
    return message;
}

// Maps the reply's names to the record's: "header" to title, "body" to message, "link" to route
// and "created_at" to date. Anything but an array gives an empty list.
QList<InAppMessage> messageRecordsOf(const Json& rawMessages)
{
    QList<InAppMessage> records;
    if (!rawMessages.is_array())
        return records;
    for (const Json& raw : rawMessages) {
        if (!raw.is_object() || !raw.contains("message") || !raw["message"].is_object())
            continue;
        const Json& body = raw["message"];
        InAppMessage record;
        record.id = raw.value("id", Json());
        record.title = textOrEmpty(body, "header");
        record.message = textOrEmpty(body, "body");
        if (raw.contains("created_at") && !raw["created_at"].is_null()) {
            // One such element rejects the whole reply: in fetch() the exception comes before
            // anything is stored or marked, so the previous list stays.
            if (!raw["created_at"].is_string())
                throw std::invalid_argument("in-app message: \"created_at\" is not text");
            record.date = parseServerTime(textOf(raw["created_at"]));
        }
        if (body.contains("link") && !body["link"].is_null())
            record.route = textOf(body["link"]);
        records.append(std::move(record));
    }
    return records;
}

Json appStateNoticeMeta(const UserModel& model, const Json& readState)
{
    const std::optional<QString> uid = readStateUid(model);
    if (!uid || !readState.is_object())
        return Json::object();
    const auto own = readState.find(uid->toStdString());
    if (own == readState.end() || !own->is_object())
        return Json::object();
    Json map = Json::object();
    // A mark whose metadata is not an object is kept with an empty one, so {"5": true} becomes
    // {"5": {}}. Dropping it would turn the message unread again, since the count looks only at
    // the keys.
    for (const auto& [id, meta] : own->items())
        map[id] = meta.is_object() ? meta : Json::object();
    return map;
}

QList<InAppMessage> appStateMessages(const UserModel& model, const QString& language)
{
    QList<InAppMessage> messages;
    const Json list = model.lists().noticesByLanguage.value(language, Json::array());
    for (const Json& record : list)
        messages.append(InAppMessage::fromJson(record));
    return messages;
}

int appStateCountUnread(const UserModel& model, const QString& language)
{
    const Json& read = model.lists().noticeMeta;
    int unread = 0;
    for (const InAppMessage& message : appStateMessages(model, language)) {
        if (!read.contains(message.idText().toStdString()))
            ++unread;
    }
    return unread;
}

void appStateSetNotices(UserModel& model, QList<InAppMessage> messages, const QString& language)
{
    // Two undated messages compare as equal, which keeps the ordering consistent, and the stable
    // sort leaves equals in reply order: undated A, day 1, undated B, day 3 becomes day 3, day 1,
    // A, B.
    std::stable_sort(messages.begin(), messages.end(), [](const InAppMessage& a, const InAppMessage& b) {
        if (a.date && b.date)
            return *a.date > *b.date;
        return a.date.has_value() && !b.date.has_value();
    });
    Json list = Json::array();
    for (const InAppMessage& message : messages)
        list.push_back(message.toJson());
    // Must come before the count, which reads the list back from the model; listeners are told
    // last, when both agree.
    model.lists().noticesByLanguage.insert(language, list);
    model.lists().unreadNotices = appStateCountUnread(model, language);
    model.notifyListeners();
}

QString formatMessageDate(const std::optional<QDateTime>& date, const std::optional<QDateTime>& accountCreated)
{
    if (!date)
        return {};
    // A message from the 1st shown to an account created on the 10th gets the 10th. The comparison
    // is on points in time; conversion to the local day follows.
    const QDateTime shown = accountCreated && *date < *accountCreated ? *accountCreated : *date;
    return shown.toLocalTime().toString(QStringLiteral("yyyy-MM-dd"));
}

QString collapsedText(const QString& text)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    return QString(text).replace(blanks, QStringLiteral(" ")).trimmed();
}

// A blank in place of each tag keeps words apart: "one<br>two" becomes "one two", and collapsing
// removes the surplus blanks. Entities such as "&amp;" are not decoded.
QString plainMessageText(const QString& text)
{
    static const QRegularExpression tags(QStringLiteral("<[^>]*>"));
    return collapsedText(QString(text).replace(tags, QStringLiteral(" ")));
}

InAppMessages::InAppMessages(std::shared_ptr<ApiClient> client, std::shared_ptr<SettingsStore> settings,
                             std::shared_ptr<const AppContext> appContext)
    : client_(std::move(client)), settings_(std::move(settings)), appContext_(std::move(appContext))
{}

Json InAppMessages::readStateMap() const
{
    const std::optional<QString> text = settings_->getString(readStateKey);
    if (!text)
        return Json::object();
    // With exceptions turned off, unparsable text gives a discarded value, which is not an object
    // and so ends as the empty map.
    const Json state = Json::parse(text->toStdString(), nullptr, false);
    return state.is_object() ? state : Json::object();
}

void InAppMessages::saveReadState(UserModel& model, const Json& map)
{
    const std::optional<QString> uid = readStateUid(model);
    if (!uid)
        return;
    model.lists().noticeMeta = map;
    model.lists().unreadNotices = appStateCountUnread(model, appContext_->languageCode());
    model.notifyListeners();
    // Reads the whole map again and replaces only this user's entry, so the marks of other users
    // on the device survive.
    Json state = readStateMap();
    state[uid->toStdString()] = map;
    settings_->setString(readStateKey, toQString(state.dump()));
}

// Holds `client` by reference across the wait, so the client must outlive the task.
QCoro::Task<Json> InAppMessages::request(ApiClient& client, QString token)
{
    RequestOptions options;
    if (!token.isEmpty())
        options.params = Json{{"token", token.toStdString()}};
    // Always the current form, as a POST (there is no older form), or a
    // message on a message-transport host.
    if (client.hosts().currentTransport() != QLatin1String("kiv"))
        options.method = QStringLiteral("post");
    const QString path = QStringLiteral("/api/v3/in-app-message/get");
    const ApiResult answer = co_await client.request(path, std::move(options));
    const Json data = answer.dataOrThrow(client.requestLocale());
    // An answer can arrive intact and still report a refusal. That becomes an exception carrying
    // the backend's "reason", or an empty text when the data is not an object.
    if (!data.is_object() || textOrEmpty(data, "status") != QLatin1String("ok"))
        throw MessageException(data.is_object() ? textOrEmpty(data, "reason") : QString());
    co_return data.value("in_app_messages", Json::array());
}

// The task's own shared pointer keeps the model alive during the request. This object is not kept
// alive that way and must outlive the task.
QCoro::Task<> InAppMessages::fetch(std::shared_ptr<UserModel> user)
{
    UserModel& model = *user;
    RefreshQuery query;
    query.useServerStamp = true;
    if (!client_->needsRefresh(fetchKey, query))
        co_return;
    const std::optional<QString> askedFor = currentUid(model);
    // Taken before the wait, so the reply is stored and marked under the language current at the
    // start even if the user switches meanwhile.
    const QString language = appContext_->languageCode();
    try {
        model.lists().noticeMeta = appStateNoticeMeta(model, readStateMap());
        const Json raw = co_await request(*client_, model.token());
        if (currentUid(model) != askedFor) {
            // Another user signed in meanwhile; that user's own fetch follows.
            co_return;
        }
        appStateSetNotices(model, messageRecordsOf(raw), language);
        // Reached only after the list is stored; a failed or dropped reply leaves the fetch
        // unmarked.
        client_->markFetched(fetchKey, false, QString(), language);
    } catch (const std::exception& failure) {
        appLog(QStringLiteral("[messages] fetch failed: ") + QString::fromUtf8(failure.what()));
        model.handleError(std::current_exception(), false);
    }
}

}  // namespace app
