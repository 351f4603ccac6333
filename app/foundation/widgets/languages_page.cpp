/*
 * Lists the supported languages as buttons and changes the language of the shared locale model
 * when one is clicked. The constructor creates the rows without text, and retranslate() fills in
 * names and colours, both at the start and later. A click runs switchTo(), which gives the model a
 * callback for the confirmation message and logs the switch separately. The locale model lookup at
 * the end stands apart from the page.
 */
#include "foundation/widgets/languages_page.h"

#include "foundation/analytics_service.h"
#include "foundation/app_models.h"
#include "foundation/locale_model.h"
#include "foundation/page_guard.h"
#include "foundation/service_provider.h"
#include "foundation/theme.h"
#include "foundation/widgets/app_page.h"
#include "foundation/widgets/app_root.h"
#include "foundation/widgets/icon_glyph.h"
#include "foundation/widgets/page_frame.h"
#include "foundation/widgets/rendered_image.h"

#include <QPushButton>
#include <QVBoxLayout>

namespace app {

namespace {

// The name of `code` in its own language; the code itself when its table lacks it.
QString ownName(const LocaleModel& model, const QString& code)
{
    // The code fills three roles here: the key to look up, the language to look it up in and the
    // fallback text.
    return translateKey(model, code, code, nullptr, Json::object(), code);
}

void switchTo(const QString& code, QWidget* view, const std::function<std::shared_ptr<AnalyticsService>()>& analytics)
{
    LocaleModel& model = AppModels::instance().locale();
    // If the page is gone when the callback runs, the guard is empty and no message is shown. The
    // model can be captured by reference because it belongs to the application-wide AppModels.
    model.applyLanguage(code, [page = guardPage(view), &model](const QString& applied) {
        if (!page)
            return;
        // Names the language the model reports as applied, not the one that was asked for.
        const QString name = translateKey(model, applied);
        showTransientMessage(page->window(),
                             translateKey(model, QStringLiteral("language_set"), std::nullopt, nullptr,
                                          Json{{"lang", name.toStdString()}}));
    });
    // Logged outside the callback with the requested code, so it depends neither on the page nor
    // on the applied language.
    if (auto service = provided(analytics))
        service->logEvent(QStringLiteral("lang_code_switch"), Json{{"type", code.toStdString()}});
}

// One row per language; the current one in the theme's primary colour.
class LanguagesPage final : public AppPage {
public:
    LanguagesPage(ApiHostActions hostActions, std::function<std::shared_ptr<AnalyticsService>()> analytics,
                  std::shared_ptr<AssetResolver> assets)
    {
        auto* body = new QWidget;
        auto* column = new QVBoxLayout(body);
        column->setContentsMargins(20, 20, 20, 20);
        for (const QString& code : LocaleModel::supportedLanguages()) {
            auto* row = new QPushButton;
            // The object name also stores the row's code: retranslate() cuts this prefix off
            // again, so the two must change together.
            row->setObjectName(QStringLiteral("language_") + code);
            row->setFlat(true);
            connect(row, &QPushButton::clicked, body, [code, body, analytics] { switchTo(code, body, analytics); });
            column->addWidget(row);
            rows_.append(row);
        }
        column->addStretch();
        PageFrameOptions frame;
        frame.title = translated(QStringLiteral("languages_title"));
        frame.hostActions = std::move(hostActions);
        frame.assets = std::move(assets);
        frame_ = new PageFrame(body, std::move(frame));
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(frame_);
        // Must come last, since it uses both the frame and the finished list of rows.
        retranslate();
    }

    void retranslate() override
    {
        const LocaleModel& model = AppModels::instance().locale();
        const ThemeBase& theme = currentTheme();
        frame_->setTitle(translateKey(model, QStringLiteral("languages_title")));
        for (QPushButton* row : std::as_const(rows_)) {
            // The prefix has 9 characters, so "language_en" gives "en".
            const QString code = row->objectName().mid(int(qstrlen("language_")));
            row->setText(ownName(model, code));
            row->setStyleSheet(
                QStringLiteral("text-align: left; background: transparent; color: %1;")
                    .arg(colourCss(code == model.language() ? theme.colours().primary : theme.menuRowTextColour())));
        }
    }

private:
    PageFrame* frame_;
    QList<QPushButton*> rows_;
};

}  // namespace

std::shared_ptr<LocaleModel> languageServiceOf(const QWidget* context)
{
    AppRoot* root = AppRoot::current();
    const bool underRoot = root && (!context || context == root || root->isAncestorOf(context));
    // The pointer has no owner behind it, so releasing it never deletes the shared model. A
    // weak_ptr made from it counts as expired.
    if (underRoot)
        return std::shared_ptr<LocaleModel>(std::shared_ptr<void>(), &AppModels::instance().locale());
    // Here the caller owns the model, and each such call makes a separate one.
    return std::shared_ptr<LocaleModel>(LocaleModel::create().release());
}

QWidget* makeLanguagesPage(ApiHostActions hostActions, std::function<std::shared_ptr<AnalyticsService>()> analytics,
                           std::shared_ptr<AssetResolver> assets)
{
    return new LanguagesPage(std::move(hostActions), std::move(analytics), std::move(assets));
}

}  // namespace app
