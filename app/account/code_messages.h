#pragma once

// The texts the two code pages show around a verification code: the
// dialog after a code went out (its title and its message with the contact
// and the kind of contact filled in) and the title of a refused send.
// Keys are tried in order; the first one present in the current language wins.

#include "foundation/config_values.h"
#include "foundation/json.h"

#include <QString>

namespace app {

// The kind of contact a code went to: the answer's "contact_type", else
// inferred from its "contact" (phone-like, a valid e-mail address, else a
// user name, by the patterns of `values`), else `kind` when the answer
// names no contact either.
QString sentContactType(const ConfigValueSource& values, const Json& data, const QString& kind);

struct CodeSentTexts {
    QString title;
    // Empty when no key of the message is present: then no dialog shows.
    QString message;
};

// `firstStep` adds the registration page's own keys ("code_" + kind + "_"
// + flow + ...) before the shared ones.
CodeSentTexts codeSentTexts(const ConfigValueSource& values, const Json& data, const QString& kind, const QString& flow,
                            bool firstStep);

// The title of a refused send (flow first, then kind).
QString codeSendFailedTitle(const QString& flow, const QString& kind);

}  // namespace app
