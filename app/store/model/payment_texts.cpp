/*
 * Derives the method lists, text keys, amounts and links of payments from plain inputs. Apart from
 * two patterns compiled once, nothing is kept between calls; the method lists and the inquiry link
 * read the given value source each time. The key functions return candidates from the most
 * specific to the general one.
 */
#include "store/model/payment_texts.h"

#include "foundation/config_values.h"
#include "foundation/locale_model.h"

#include <QRegularExpression>

#include <algorithm>
#include <QUrl>

namespace app {

QStringList parsePaymentMethods(const std::optional<QString>& text)
{
    QStringList methods;
    if (!text)
        return methods;
    // Order and duplicates are kept and blank pieces dropped: "CreditCard| |USDT" gives
    // "creditcard" and "usdt".
    for (const QString& piece : text->toLower().split(QLatin1Char('|'))) {
        const QString id = piece.trimmed();
        if (!id.isEmpty())
            methods.append(id);
    }
    return methods;
}

PaymentMethodList configuredPaymentMethods(const ConfigValueSource& values)
{
    return {parsePaymentMethods(configText(values, QStringLiteral("payment_methods"))),
            parsePaymentMethods(configText(values, QStringLiteral("rec_payment_methods")))};
}

std::optional<QString> paymentMethodIconPath(const QString& method)
{
    // The id becomes part of a file path, so one with dots, slashes or capitals gets no path.
    static const QRegularExpression safe(QStringLiteral("^[a-z0-9_-]+$"));
    if (!safe.match(method).hasMatch())
        return std::nullopt;
    const QString name = method == QLatin1String("creditcard") ? QStringLiteral("card") : method;
    return QStringLiteral("assets/images/themes/kivrun/") + name + QStringLiteral(".png");
}

bool hasNumberedLines(const QString& text)
{
    static const QRegularExpression numbered(QStringLiteral("\n\\d"));
    int count = 0;
    for (auto match = numbered.globalMatch(text); match.hasNext(); match.next())
        ++count;
    return count > 1;
}

QStringList pendingTextKeys(const QString& method, const QString& stateWord, const QString& part)
{
    const QString specific =
        QStringLiteral("payment_") + method + QLatin1Char('_') + stateWord + QLatin1Char('_') + part;
    // A title falls back to the state's general text, other parts to the method's text without the
    // state.
    if (part == QLatin1String("title"))
        return {specific, QStringLiteral("payment_") + stateWord + QStringLiteral("_title")};
    return {specific, QStringLiteral("payment_") + method + QLatin1Char('_') + part};
}

QStringList resultTextKeys(const QString& status, const QString& part)
{
    return {QStringLiteral("payment_") + status + QLatin1Char('_') + part,
            QStringLiteral("payment_not_receive_") + part};
}

QString usdtAmountText(qint64 millionths)
{
    QString text = QString::number(double(millionths) / 1'000'000, 'g', 17);
    // The shortest form that reads back as the same number.
    for (int digits = 1; digits <= 17; ++digits) {
        const QString candidate = QString::number(double(millionths) / 1'000'000, 'g', digits);
        if (candidate.toDouble() == double(millionths) / 1'000'000) {
            text = candidate;
            break;
        }
    }
    // A whole amount gets a decimal: 5,000,000 millionths read "5" and become "5.0", while
    // 12,500,000 already read "12.5".
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QStringLiteral(".0");
    return text;
}

QString countdownText(qint64 milliseconds)
{
    // 3,725,900 ms are cut to 3725 s and shown as 1:02:05; a negative time shows 0:00:00.
    const qint64 seconds = std::max<qint64>(0, milliseconds / 1000);
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600)
        .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString paymentInquiryLink(const ConfigValueSource& values, const QString& oid)
{
    const std::optional<QString> link = configText(values, QStringLiteral("payment_inquiry_link"));
    if (!link)
        return {};
    // Encoded first, so that characters such as "&" or "#" in the oid cannot split the link.
    const Json filled{{"oid", QString::fromLatin1(QUrl::toPercentEncoding(oid)).toStdString()}};
    return expandPlaceholders(*link, filled).value_or(QString());
}

}  // namespace app
