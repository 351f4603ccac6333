#pragma once

// The UI-free rules of the payment screens: the configured method list and
// its icons, the text keys by method and state, and the amount and
// countdown texts.

#include "foundation/config_values.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace app {

// The method ids of a configuration text such as "USDT | CreditCard":
// lower-cased, split at "|", trimmed; empty ids are dropped (an empty text
// would otherwise offer a tile paying with "").
QStringList parsePaymentMethods(const std::optional<QString>& text);

struct PaymentMethodList {
    QStringList methods;
    QStringList recommended;
};
// "payment_methods" and "rec_payment_methods" of `values`.
PaymentMethodList configuredPaymentMethods(const ConfigValueSource& values);

// The icon asset of a method ("card" for "creditcard"); nothing for an id
// outside [a-z0-9_-], which gets the fallback icon rather than a path.
std::optional<QString> paymentMethodIconPath(const QString& method);

// True when a line break directly followed by a digit occurs more than once.
bool hasNumberedLines(const QString& text);

// The keys of one pending-page text, most specific first: `part` is
// "title", "inst_alert", "inst_headnote", "inst_desc" or "inst_footnote".
QStringList pendingTextKeys(const QString& method, const QString& stateWord, const QString& part);
// The keys of one result-page text ("title", "msg", "desc").
QStringList resultTextKeys(const QString& status, const QString& part);

// Millionths of a USDT as the shortest decimal with at least one fraction
// digit: 12500000 gives "12.5", 10000000 gives "10.0".
QString usdtAmountText(qint64 millionths);
// "H:MM:SS" of a duration in milliseconds, fractions dropped, never below 0.
QString countdownText(qint64 milliseconds);

// The payment inquiry link of `values` with {{oid}} filled in,
// percent-encoded; "" without the key.
QString paymentInquiryLink(const ConfigValueSource& values, const QString& oid);

}  // namespace app
