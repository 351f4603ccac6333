/*
 * Reads optional remote values through a caller's function and turns them into text, a number or a
 * pattern, with fallbacks for values that are missing or unusable. A separate notifier folds a
 * burst of changes into one queued signal.
 */
#include "foundation/config_values.h"

#include <QRegularExpression>

#include <cmath>
#include <utility>

namespace app {

void ConfigChanges::notify()
{
    if (std::exchange(queued_, true))
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the signal goes out, so a notify() made by a listener queues a fresh
            // notice instead of being swallowed.
            queued_ = false;
            Q_EMIT changed();
        },
        Qt::QueuedConnection);
}

std::optional<Json> configValue(const ConfigValueSource& values, const QString& key)
{
    if (!values)
        return std::nullopt;
    return values(key);
}

std::optional<QString> configText(const ConfigValueSource& values, const QString& key)
{
    const std::optional<Json> value = configValue(values, key);
    if (!value || value->is_null())
        return std::nullopt;
    return textOf(*value);
}

double readConfigDouble(const ConfigValueSource& values, const QString& key, double fallback)
{
    double value = fallback;
    if (const std::optional<QString> text = configText(values, key)) {
        bool parsed = false;
        const double read = text->trimmed().toDouble(&parsed);
        // Qt parses "nan" and "inf" successfully, so the finite test is what sends them to the
        // fallback.
        if (parsed && std::isfinite(read))
            value = read;
    }
    // Negative zero counts as negative here, so that it too becomes a plain 0.
    return std::signbit(value) ? 0.0 : value;
}

bool looksLikeHtml(const ConfigValueSource& values, const QString& text)
{
    if (text.isEmpty())
        return false;
    const QString pattern =
        configText(values, QStringLiteral("html_check_regex")).value_or(QString::fromUtf8(defaultHtmlCheckPattern));
    if (pattern.isEmpty())
        return false;
    const QRegularExpression expression(pattern);
    return expression.isValid() && expression.match(text).hasMatch();
}

}  // namespace app
