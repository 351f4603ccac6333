// The languages page switches the language and says so; choosing the current
// language again changes nothing. The language service of a view is the
// root's model, or a fresh one without a root.
#include "foundation/widgets/languages_page.h"

#include "foundation/analytics_service.h"
#include "foundation/locale_model.h"
#include "foundation/startup_loads.h"
#include "foundation/widgets/app_root.h"

#include "harness/fake_platform.h"
#include "harness/recording_analytics.h"
#include "widget_test_support.h"

#include <QLabel>
#include <QPushButton>

namespace app::testing {
namespace {

// Each test starts with the built-in tables of all supported languages loaded and English chosen,
// so a tap on another row is a real switch that shows in the model and in the settings.
class LanguagesPageTest : public WidgetTest {
protected:
    void SetUp() override
    {
        WidgetTest::SetUp();
        settings_ = readySettings();
        LocaleModel& model = AppModels::instance().locale();
        // The tables come from the source tree named at build time. They are loaded before a
        // language is chosen, so the rows and the message have texts to draw on.
        for (const QString& code : LocaleModel::supportedLanguages())
            model.loadBuiltInTable(QStringLiteral(BRASK_ASSET_SOURCE_DIR "/lib/l10n"), code);
        model.setLanguageCode(QStringLiteral("en"));
    }

    std::shared_ptr<SettingsStore> settings_;
    std::shared_ptr<RecordingAnalytics> analytics_ = std::make_shared<RecordingAnalytics>();
    // Built from analytics_, which must stay declared above it, since members are initialised in
    // the order of their declaration.
    std::shared_ptr<AnalyticsService> service_ = std::make_shared<AnalyticsService>(analytics_);
};

TEST_F(LanguagesPageTest, ARowSwitchesTheLanguageAndTheCurrentOneChangesNothing)
{
    QWidget window;
    window.resize(420, 720);
    QWidget* page = makeLanguagesPage({}, [this] { return service_; });
    // The page becomes a child of the window on the stack and is deleted with it. The message is
    // later looked up from the window, not from the page.
    page->setParent(&window);
    window.show();

    page->findChild<QPushButton*>(QStringLiteral("language_en"))->click();
    EXPECT_FALSE(window.findChild<QLabel*>(QStringLiteral("transient_message")));
    EXPECT_EQ(AppModels::instance().locale().language(), QStringLiteral("en"));

    page->findChild<QPushButton*>(QStringLiteral("language_zh_hans"))->click();
    EXPECT_EQ(AppModels::instance().locale().language(), QStringLiteral("zh_hans"));
    EXPECT_EQ(settings_->getString(QStringLiteral("langCode")), QStringLiteral("zh_hans"));
    auto* message = window.findChild<QLabel*>(QStringLiteral("transient_message"));
    ASSERT_TRUE(message);
    EXPECT_FALSE(message->text().isEmpty());
    // The count runs over both taps: two events are expected although only the second tap changed
    // the language.
    EXPECT_EQ(analytics_->names().count(QStringLiteral("lang_code_switch")), 2);
}

TEST_F(LanguagesPageTest, TheLanguageServiceIsTheRootsModelOrAFreshOne)
{
    {
        // The inner block ends the life of this model before a root exists, so the pointers
        // compared below come from calls made under the root.
        std::shared_ptr<LocaleModel> fresh = languageServiceOf();
        EXPECT_NE(fresh.get(), &AppModels::instance().locale());
    }
    AppRoot root(std::make_shared<NoStartupLoads>(), std::make_shared<FakeWindowManager>());
    EXPECT_EQ(languageServiceOf().get(), &AppModels::instance().locale());
    EXPECT_EQ(languageServiceOf(root.currentPage()).get(), &AppModels::instance().locale());
}

}  // namespace
}  // namespace app::testing
