#pragma once

#include "backend/api_result.h"
#include "foundation/json.h"

#include <QString>
#include <QStringList>

#include <exception>
#include <optional>
#include <string>

namespace app {

class LocaleModel;

// The translation of the first of `keys` that the table of `locale`'s
// current language holds, placeholders filled from `params`; the last key
// when none is held.
QString translateRequestText(const RequestLocale& locale, const QStringList& keys, const Json& params = Json::object());

// The error a feature model raises from the "error" map of a result. A map
// without a message gets the generic failure text in `locale`'s language.
class ApiException : public std::exception {
public:
    ApiException(std::optional<Json> error, const RequestLocale& locale);

    const std::optional<Json>& error() const { return error_; }
    const QString& message() const { return message_; }
    const std::optional<QString>& reason() const { return reason_; }
    // The error map read as a typed error (an empty one without a map).
    ApiError failure() const { return ApiResult::errorOf(error_.value_or(Json::object())); }

    // "ApiException: ", then the reason and " -> " when there is one, then the message.
    QString text() const;
    const char* what() const noexcept override { return what_.c_str(); }

private:
    std::optional<Json> error_;
    QString message_;
    std::optional<QString> reason_;
    std::string what_;
};

// A failure of the message transport, carrying its error record
// {"message", "code", "type"}; mapped to a result inside the request layer.
// A record without a message gets the generic failure text with its code,
// in `locale`'s language.
class KIVException : public std::exception {
public:
    KIVException(Json record, const RequestLocale& locale);

    const Json& error() const { return error_; }
    const QString& message() const { return message_; }
    const std::optional<QString>& code() const { return code_; }
    const std::optional<QString>& type() const { return type_; }

    // "KIVException: " followed by the message.
    QString text() const { return QStringLiteral("KIVException: ") + message_; }
    const char* what() const noexcept override { return what_.c_str(); }

private:
    Json error_;
    QString message_;
    std::optional<QString> code_;
    std::optional<QString> type_;
    std::string what_;
};

}  // namespace app
