/*
 * Switches a code page between its e-mail, phone and user-name inputs and words them for the
 * current flow. The single method sets the visibility of the boxes first, then the texts of all
 * inputs, hidden ones included, so every pointer must be set before it is called.
 */
#include "account/widgets/contact_inputs.h"

#include "account/widgets/email_suggest_field.h"
#include "account/widgets/phone_country_field.h"
#include "foundation/app_models.h"
#include "foundation/locale_model.h"

#include <QLineEdit>
#include <QPushButton>

namespace app {

namespace {

QString hintOf(const QStringList& keys)
{
    return translateFirstOf(AppModels::instance().locale(), keys, QString());
}

}  // namespace

// The boxes are compared with `kind` one by one, so an unknown kind hides all three.
void ContactInputs::show(const QString& kind, const QString& flow) const
{
    emailBox->setVisible(kind == QLatin1String("email"));
    phoneBox->setVisible(kind == QLatin1String("phone"));
    usernameBox->setVisible(kind == QLatin1String("username"));
    // A password reset takes a phone number in the e-mail field too.
    const QString orPhone = flow == QLatin1String("pass_set") ? QStringLiteral("_or_phone") : QString();
    // Keys run from the most specific to the plainest. For "pass_set" the last three are
    // "placeholder_email_or_phone_pass_set", "placeholder_email_or_phone" and "placeholder_email";
    // for other flows the suffix is empty and they merely repeat keys.
    email->setHint(
        hintOf({QStringLiteral("placeholder_user_account_") + flow, QStringLiteral("placeholder_email_") + flow,
                QStringLiteral("placeholder_email") + orPhone + QLatin1Char('_') + flow,
                QStringLiteral("placeholder_email") + orPhone, QStringLiteral("placeholder_email")}));
    phone->setHint(hintOf({QStringLiteral("placeholder_phone_") + flow, QStringLiteral("placeholder_phone")}));
    phone->setSearchHint(translated(QStringLiteral("country_dial_code_search")));
    username->setPlaceholderText(
        hintOf({QStringLiteral("placeholder_username_") + flow, QStringLiteral("placeholder_username")}));
    copy->setText(translated(QStringLiteral("copy")));
}

}  // namespace app
