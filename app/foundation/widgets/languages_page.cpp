#include "foundation/widgets/languages_page.h"

#include "foundation/analytics_service.h"
#include "foundation/app_models.h"
#include "foundation/locale_model.h"
#include "foundation/service_locator.h"
#include "foundation/theme.h"
#include "foundation/widgets/app_root.h"
#include "foundation/widgets/icon_glyph.h"
#include "foundation/widgets/page_frame.h"
#include "foundation/widgets/rendered_image.h"

#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace app {

namespace {

// The name of `code` in its own language; the code itself when its table lacks it.
QString ownName(const LocaleModel& model, const QString& code)
{
    return translateKey(model, code, code, nullptr, Json::object(), code);
}

void switchTo(const QString& code, QPointer<QWidget> page)
{
    LocaleModel& model = AppModels::instance().locale();
    model.applyLanguage(code, [page, &model](const QString& applied) {
        if (!page)
            return;
        const QString name = translateKey(model, applied);
        showTransientMessage(page->window(), translateKey(model, QStringLiteral("language_set"), std::nullopt, nullptr,
                                                          Json{{"lang", name.toStdString()}}));
    });
    if (auto analytics = ServiceLocator::instance().readyOrNull<AnalyticsService>())
        analytics->logEvent(QStringLiteral("lang_code_switch"), Json{{"type", code.toStdString()}});
}

}  // namespace

std::shared_ptr<LocaleModel> languageServiceOf(const QWidget* context)
{
    AppRoot* root = AppRoot::current();
    const bool underRoot = root && (!context || context == root || root->isAncestorOf(context));
    if (underRoot)
        return std::shared_ptr<LocaleModel>(std::shared_ptr<void>(), &AppModels::instance().locale());
    return std::shared_ptr<LocaleModel>(LocaleModel::create().release());
}

QWidget* makeLanguagesPage()
{
    const LocaleModel& model = AppModels::instance().locale();
    const ThemeBase& theme = currentTheme();
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(20, 20, 20, 20);
    for (const QString& code : LocaleModel::supportedLanguages()) {
        const bool current = code == model.language();
        auto* row = new QPushButton(ownName(model, code));
        row->setObjectName(QStringLiteral("language_") + code);
        row->setFlat(true);
        row->setStyleSheet(QStringLiteral("text-align: left; background: transparent; color: %1;")
                               .arg(colourCss(current ? theme.colours().primary : theme.menuRowTextColour())));
        QPointer<QWidget> page = body;
        QObject::connect(row, &QPushButton::clicked, body, [code, page] { switchTo(code, page); });
        column->addWidget(row);
    }
    column->addStretch();
    PageFrameOptions frame;
    frame.title = translateKey(model, QStringLiteral("languages_title"));
    return new PageFrame(body, frame);
}

}  // namespace app
