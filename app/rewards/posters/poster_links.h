#pragma once

// The links the referral centre and the posters share, built from a
// remotely configured address and an ordered list of query pairs.

#include "foundation/config_values.h"

#include <QList>
#include <QPair>
#include <QString>

namespace app {

using LinkParameters = QList<QPair<QString, QString>>;

// The value of `configKey` in `values`, "?" (or "&" when it already holds
// one) and the pairs as URI query components ("+" for a space, upper-case
// "%XX" for every other byte that is not unreserved), joined by "&". "" when
// the key is not configured or there are no pairs; an empty configured
// value still counts.
QString configLink(const ConfigValueSource& values, const QString& configKey, const LinkParameters& parameters);

// "referral_link" with "u" = `uid`; "" for an empty uid.
QString referralLink(const ConfigValueSource& values, const QString& uid);

// "store_credit_link" with "sc" = `cardNumber` and "u" = `userId` (left out
// when empty); "" for an empty card number.
QString storeCreditLink(const ConfigValueSource& values, const QString& cardNumber, const QString& userId);

}  // namespace app
