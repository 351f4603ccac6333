/*
 * Builds the three kinds of host reply and the one-line text of an error.
 */
#include "foundation/host_channel.h"

namespace app {

QString HostError::text() const
{
    // Both places are filled in one pass, so a "%2" inside `code` stays as it is.
    QString line = QStringLiteral("HostError(%1, %2").arg(code, message);
    if (!details.is_null())
        line += QStringLiteral(", ") + textOf(details);
    return line + QLatin1Char(')');
}

HostReply HostReply::success(Json value)
{
    HostReply reply;
    reply.value_ = std::move(value);
    return reply;
}

HostReply HostReply::failure(HostError error)
{
    HostReply reply;
    reply.kind_ = Kind::Error;
    reply.error_ = std::move(error);
    return reply;
}

HostReply HostReply::notImplemented()
{
    HostReply reply;
    reply.kind_ = Kind::NotImplemented;
    return reply;
}

}  // namespace app
