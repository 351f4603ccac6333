#pragma once

// What the poster pages ask of the configuration and the backend: the style
// values of a poster kind ("share" or "store_credit"), the file names of the
// posters, and the two requests (a card's poster texts, a poster by e-mail).
// UI thread only.

#include "foundation/config_values.h"
#include "foundation/json.h"
#include "rewards/model/rewards_model.h"

#include <QColor>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace app {

class ApiClient;
class UserModel;
struct StoreCredit;

// "gift_poster_" + part (kind "store_credit" only), kind + "_poster_" +
// part, "poster_" + part.
QStringList posterKeys(const QString& kind, const QString& part);
// The first value of `values` over `posterKeys`, an empty text included.
std::optional<QString> posterStyle(const ConfigValueSource& values, const QString& kind, const QString& part);
// The style value as an ARGB integer (decimal, or hexadecimal after "0x":
// the alpha byte is written out), else `fallback`.
QColor posterColor(const ConfigValueSource& values, const QString& kind, const QString& part, const QColor& fallback);

// The referral poster's file.
inline constexpr auto sharePosterFileName = "brask_poster.png";
// "brask_gift_<code>.png" ("poster" for an empty code). The code may come
// from a link, so every character but A-Z, a-z, 0-9, "_" and "-" becomes
// "_": no code names a file outside the folder it is saved in.
QString giftPosterFileName(const QString& code);

// Saves a card's poster texts and replaces the card in the user's store
// credits (same place) with the sent texts; `onDone` gets the new card, or
// none when no listed card has the number. A failure goes to the model's
// error path without an error action and skips `onDone`.
QCoro::Task<> updateStoreCreditPoster(UserModel& user, ApiClient& client, QString cardNumber, QString message,
                                      QString senderName, std::function<void(std::optional<StoreCredit>)> onDone);

// Sends a poster by e-mail (waiting up to 60 s); "redeem_code" and
// "qr_link" go only when given. A failure goes through the model's error
// path to `onError`.
struct PosterEmail {
    QString to;
    QString passType;
    std::optional<QString> redeemCode;
    QString senderName;
    QString message;
    std::optional<QString> qrLink;
};
QCoro::Task<> sendPoster(UserModel& user, ApiClient& client, PosterEmail email, std::function<void()> onSuccess,
                         ErrorCallback onError);

// Runs `action` and drops whatever it throws.
void runCallbackSafely(const std::function<void()>& action);

}  // namespace app
