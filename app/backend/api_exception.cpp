/*
 * Turns JSON error records into two exception types that carry a displayable message even when the
 * record has none. The constructors read their fields through one helper that treats absent and
 * null alike, then fall back to a translated text. They render text() into what_ last, because it
 * reads the fields set before it and what() needs a string that lives as long as the exception.
 */
#include "backend/api_exception.h"

#include "foundation/locale_model.h"

namespace app {

namespace {

std::optional<QString> textEntry(const Json& map, const char* key)
{
    if (!map.is_object() || !map.contains(key) || map[key].is_null())
        return std::nullopt;
    return textOf(map[key]);
}

}  // namespace

// Without a locale callback or model, the last key itself comes back, so {"error_503"} yields the
// literal error_503.
QString translateRequestText(const RequestLocale& locale, const QStringList& keys, const Json& params)
{
    const LocaleModel* model = locale ? locale() : nullptr;
    if (!model)
        return keys.isEmpty() ? QString() : keys.last();
    return translateFirstOf(*model, keys, std::nullopt, nullptr, params);
}

ApiException::ApiException(std::optional<Json> error, const RequestLocale& locale) : error_(std::move(error))
{
    const std::optional<QString> message = error_ ? textEntry(*error_, "message") : std::nullopt;
    message_ = message ? *message : translateRequestText(locale, {QStringLiteral("error_503")});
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

KIVException::KIVException(Json record, const RequestLocale& locale) : error_(std::move(record))
{
    code_ = textEntry(error_, "code");
    type_ = textEntry(error_, "type");
    const std::optional<QString> message = textEntry(error_, "message");
    message_ = message ? *message
                       : translateRequestText(locale, {QStringLiteral("error_503_with_code")},
                                              Json{{"code", (code_ ? *code_ : QStringLiteral("N/A")).toStdString()}});
    what_ = text().toStdString();
}

}  // namespace app
