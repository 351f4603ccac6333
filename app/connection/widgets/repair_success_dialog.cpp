/*
 * Builds the dialog for a finished network repair from texts translated at the moment of the call,
 * and leaves showing it to the caller.
 */
#include "connection/widgets/repair_success_dialog.h"

#include "foundation/app_models.h"
#include "foundation/locale_model.h"
#include "foundation/theme.h"
#include "foundation/widgets/app_dialog.h"
#include "foundation/widgets/icon_glyph.h"

namespace app {

namespace {

// The Material icon font's check-circle glyph.
constexpr int successGlyph = 0xE159;
constexpr int iconSize = 60;

}  // namespace

AppDialog* RepairSuccessDialog::create(const ConfigValueSource& values)
{
    const LocaleModel& locale = AppModels::instance().locale();
    AppDialogOptions options;
    // The theme colour is read when this factory runs, not when the options are filled.
    options.image = [] {
        return iconGlyph(successGlyph, iconSize, currentTheme().colours().primary,
                         QStringLiteral("repair_success_icon"));
    };
    options.title = translateKey(locale, QStringLiteral("repair_network_success_title"));
    // The empty fallback replaces an untranslated message, so the raw key is not shown.
    options.message = translateKey(locale, QStringLiteral("repair_network_succes_desc"), QString());
    options.linesFromTranslations = true;
    options.configValue = values;
    return AppDialog::create(std::move(options));
}

}  // namespace app
