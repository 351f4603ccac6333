#pragma once

// The text checks of the account forms. Their patterns come from the remote
// configuration, with built-in defaults; a configured empty pattern switches
// a check off (the tests are then always false, the strips change nothing).
// Patterns are searched anywhere in the text, case-sensitively. Each check
// reads the configuration `values` it is handed; without any the defaults
// apply.

#include "foundation/config_values.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace app {

bool containsInvalidInput(const ConfigValueSource& values, const QString& text);
bool isValidEmail(const ConfigValueSource& values, const std::optional<QString>& text);
bool isPhoneLike(const ConfigValueSource& values, const std::optional<QString>& text);
// The text less every match of "phone_formatting_regex".
QString stripPhoneText(const ConfigValueSource& values, const QString& text);
// "phone_prepend" (default "86") followed by `stripPhoneText` of the text.
QString normalisePhoneText(const ConfigValueSource& values, const QString& text);
// The e-mail domains offered after "@", each beginning with "@".
QStringList emailDomainSuggestions(const ConfigValueSource& values);

// How a request names an account: the trimmed text once classified.
struct AccountName {
    // "phone", "email" or "username".
    QString kind;
    // What goes out as "name": the normalised number of a phone-like text.
    QString sent;
    // The trimmed text, sent as "original_username" when it differs.
    QString original;

    static AccountName of(const ConfigValueSource& values, const QString& trimmedText);
    bool sendsOriginal() const { return sent != original; }
};

}  // namespace app
