#include "backend/api_exception.h"

#include "foundation/locale_model.h"
#include "foundation/app_models.h"

namespace app {

namespace {

std::optional<QString> textEntry(const Json& map, const char* key)
{
    if (!map.is_object() || !map.contains(key) || map[key].is_null())
        return std::nullopt;
    return textOf(map[key]);
}

std::function<std::shared_ptr<LocaleModel>()>& requestTextLocale()
{
    static std::function<std::shared_ptr<LocaleModel>()> locale;
    return locale;
}

}  // namespace

void setRequestTextLocale(std::function<std::shared_ptr<LocaleModel>()> locale)
{
    requestTextLocale() = std::move(locale);
}

// Request failures reach the user's dialogs: they are translated with the
// registration's locale model when there is one, else with the App's own,
// which holds the built-in and the fetched tables.
QString translateRequestText(const QStringList& keys, const Json& params)
{
    const auto& locale = requestTextLocale();
    const std::shared_ptr<LocaleModel> registered = locale ? locale() : nullptr;
    return translateFirstOf(registered ? *registered : AppModels::instance().locale(), keys, std::nullopt, nullptr,
                            params);
}

ApiException::ApiException(std::optional<Json> error) : error_(std::move(error))
{
    const std::optional<QString> message = error_ ? textEntry(*error_, "message") : std::nullopt;
    message_ = message ? *message : translateRequestText({QStringLiteral("error_503")});
    reason_ = error_ ? textEntry(*error_, "reason") : std::nullopt;
    what_ = text().toStdString();
}

QString ApiException::text() const
{
    QString out = QStringLiteral("ApiException: ");
    if (reason_)
        out += *reason_ + QStringLiteral(" -> ");
    return out + message_;
}

KIVException::KIVException(Json record) : error_(std::move(record))
{
    code_ = textEntry(error_, "code");
    type_ = textEntry(error_, "type");
    const std::optional<QString> message = textEntry(error_, "message");
    message_ = message ? *message
                       : translateRequestText({QStringLiteral("error_503_with_code")},
                                              Json{{"code", (code_ ? *code_ : QStringLiteral("N/A")).toStdString()}});
    what_ = text().toStdString();
}

}  // namespace app
