#pragma once

// The account record of a signed-in user or of a guest session, read from
// one of three sources (the stored copy, a sign-in or status answer, a guest
// answer) and written back as the stored copy after every change. A reader
// never throws: from the first value of the wrong kind on, the fields keep
// their defaults.

#include "foundation/json.h"
#include "foundation/route_records.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace app {

struct User {
    // The answer the record was read from; `status` and `reason` decide
    // whether the session counts as signed in, `token`.`id` is the session.
    Json data = Json{{"status", "fail"}, {"reason", "no data"}, {"timestamp", 0}};
    QString token;
    // The account's device sessions as the server lists them (maps).
    Json tokens = Json::array();
    std::optional<QString> app;
    // "0" or empty means no account.
    std::optional<QString> uid;
    std::optional<QString> oid;
    std::optional<QString> name;
    std::optional<QString> email;
    std::optional<QString> phone;
    QString type = QStringLiteral("free");
    // Lower-case role words, each once, in the order first read.
    QStringList roles;
    int point = 0;
    std::optional<QDateTime> endTime;
    std::optional<QDateTime> init;
    // Remaining traffic in bytes; none means unlimited.
    std::optional<double> flow = 0.0;
    std::optional<int> deviceCount;
    // The current order's access; set by the models, never stored.
    std::optional<Access> access;
    std::optional<int> checkedInCount;
    std::optional<int> checkInLimit;

    static User fromJson(const Json& map);
    Json toJson() const;
    // From the `data` of a sign-in, status, session-delete or plan-switch answer.
    static User fromSignIn(const Json& data);
    // From the `data` of a guest-session answer.
    static User fromGuest(const Json& data);

    bool hasRole(const QString& role) const { return roles.contains(role); }
    // The session id at `data`.`token`.`id`, as text; empty without one.
    QString sessionId() const;
    // "User { data: {...}}" for logs, every token shown as "[redacted]".
    QString text() const;
};

// Zero without a user or with less than one whole second left.
std::chrono::seconds remainingPlanTime(const User* user, const QDateTime& now);
// "0 B" without a user or traffic, "∞" for unlimited, else the byte size.
QString remainingDataText(const User* user);
// The value over the largest power of 1024 not above it, no decimals, a
// blank and the unit ("B" to "YB"): 1,610,612,736 gives "2 GB".
QString formatByteSize(double bytes);

// Lower-cased, trimmed, non-empty pieces of a comma-separated role text.
QStringList roleWords(const QString& text);

}  // namespace app
