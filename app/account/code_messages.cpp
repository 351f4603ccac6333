/*
 * Builds the texts around a sent verification code by composing translation keys from the most
 * specific to the most general. The kind of contact is settled first from the server's answer,
 * because it selects the word filled into the message. Title and message share one key scheme and
 * differ in the suffix.
 */
#include "account/code_messages.h"

#include "account/account_inputs.h"
#include "account/answer_reading.h"
#include "foundation/app_models.h"
#include "foundation/locale_model.h"

#include <QStringList>

namespace app {

namespace {

// The keys that end in `suffix` (which begins with "_"), most specific first.
QStringList keysOf(const QString& kind, const QString& flow, const QString& suffix, bool firstStep)
{
    // For "email", "register" and "_code_send_success" this gives
    // email_register_code_send_success, register_code_send_success, email_code_send_success and
    // code_send_success; the first step puts code_email_register_code_send_success ahead of them.
    QStringList keys;
    if (firstStep)
        keys << QStringLiteral("code_") + kind + QLatin1Char('_') + flow + suffix;
    keys << kind + QLatin1Char('_') + flow + suffix << flow + suffix << kind + suffix << suffix.mid(1);
    return keys;
}

}  // namespace

QString sentContactType(const ConfigValueSource& values, const Json& data, const QString& kind)
{
    const QString type = answerText(data, "contact_type").value_or(QString());
    if (!type.isEmpty())
        return type;
    const QString contact = answerText(data, "contact").value_or(QString());
    if (contact.isEmpty())
        return kind;
    // The phone pattern is tried first, so a text that fits both patterns counts as a phone.
    if (isPhoneLike(values, contact))
        return QStringLiteral("phone");
    return isValidEmail(values, contact) ? QStringLiteral("email") : QStringLiteral("username");
}

CodeSentTexts codeSentTexts(const ConfigValueSource& values, const Json& data, const QString& kind, const QString& flow,
                            bool firstStep)
{
    const LocaleModel& locale = AppModels::instance().locale();
    const QString type = sentContactType(values, data, kind);
    QStringList typeKeys{QStringLiteral("code_send_") + type + QStringLiteral("_label")};
    if (type == QLatin1String("phone"))
        typeKeys << QStringLiteral("phone_number");
    typeKeys << type;
    // An empty type would only make keys such as "code_send__label", so the lookup is skipped and
    // the placeholder is filled with nothing.
    const QString typeText = type.isEmpty() ? QString() : translateFirstOf(locale, typeKeys);
    const Json params{{"contact", answerText(data, "contact").value_or(QString()).toStdString()},
                      {"contact_type", typeText.toStdString()}};
    CodeSentTexts texts;
    // The bare suffix key is always last in this list, which is what lets the user-name case drop
    // it with removeLast.
    QStringList messageKeys = keysOf(kind, flow, QStringLiteral("_code_send_success_msg"), firstStep);
    // A user-name account reads its code from the picture on the page: no
    // general "code sent" message unless a text of its own says more.
    if (kind == QLatin1String("username"))
        messageKeys.removeLast();
    texts.message = translateFirstOf(locale, messageKeys, QString(), nullptr, params);
    texts.title = translateFirstOf(locale, keysOf(kind, flow, QStringLiteral("_code_send_success"), firstStep));
    return texts;
}

QString codeSendFailedTitle(const QString& flow, const QString& kind)
{
    return translateFirstOf(AppModels::instance().locale(),
                            {flow + QLatin1Char('_') + kind + QStringLiteral("_code_send_failed"),
                             flow + QStringLiteral("_code_send_failed"), kind + QStringLiteral("_code_send_failed"),
                             QStringLiteral("code_send_failed")});
}

}  // namespace app
