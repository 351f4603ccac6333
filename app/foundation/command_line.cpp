/*
 * Picks a removal flag and a start-up language out of the arguments and ignores the rest.
 */
#include "foundation/command_line.h"

#include "foundation/locale_model.h"

namespace app {

CommandLine CommandLine::parse(const QStringList& arguments)
{
    CommandLine line;
    line.uninstallDriver = arguments.contains(QStringLiteral("--uninstallDriver"));
    const QString prefix = QStringLiteral("--lang=");
    for (const QString& argument : arguments) {
        if (!argument.startsWith(prefix))
            continue;
        const QString code = argument.mid(prefix.size());
        if (LocaleModel::isSupported(code))
            line.language = code;
        // An unsupported first value still ends the search, so a later "--lang=en" is not used.
        break;
    }
    return line;
}

}  // namespace app
