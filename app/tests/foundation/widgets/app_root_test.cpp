#include "foundation/widgets/app_root.h"

#include "foundation/app_models.h"
#include "foundation/startup_loads.h"

#include "harness/app_test_fixture.h"
#include "harness/fake_platform.h"

#include <QCoreApplication>
#include <QPushButton>

namespace app::testing {
namespace {

class AppRootTest : public AppTestFixture {
protected:
    void SetUp() override
    {
        AppTestFixture::SetUp();
        resetStartupCompletion();
        AppModels::instance().reset();
    }
    void TearDown() override
    {
        resetStartupCompletion();
        AppModels::instance().reset();
        AppTestFixture::TearDown();
    }

    template <typename Predicate>
    static bool spinUntil(Predicate done)
    {
        for (int turn = 0; turn < 1000 && !done(); ++turn)
            QCoreApplication::processEvents();
        return done();
    }

    std::shared_ptr<FakeWindowManager> window_ = std::make_shared<FakeWindowManager>();
};

TEST_F(AppRootTest, TheStartUpPageHandsOverToTheHomeScreen)
{
    AppRoot root(std::make_shared<NoStartupLoads>(), window_);
    root.resize(420, 720);
    root.show();
    EXPECT_EQ(root.currentPage()->objectName(), QStringLiteral("init"));
    ASSERT_TRUE(spinUntil([&] { return root.currentPage()->objectName() == QLatin1String("home"); }));
    EXPECT_TRUE(startupCompleted());
    EXPECT_EQ(root.router().currentLocation(), QStringLiteral("/"));
    EXPECT_TRUE(window_->operations().contains(QStringLiteral("setTitle Brask")));
    EXPECT_EQ(AppRoot::current(), &root);

    // The first screen as the user sees it, kept in the build tree.
    const QString shot = QStringLiteral(SCREENSHOT_DIR "/app-root-home.png");
    EXPECT_TRUE(root.grab().save(shot)) << shot.toStdString();
}

TEST_F(AppRootTest, AnUnknownLocationShowsTheNotFoundPageWhichReturnsHome)
{
    completeStartup();
    AppRoot root(std::make_shared<NoStartupLoads>(), window_);
    root.router().goLocation(QStringLiteral("/nowhere"));
    ASSERT_EQ(root.currentPage()->objectName(), QStringLiteral("notFound"));
    root.currentPage()->findChild<QPushButton*>(QStringLiteral("return_home_button"))->click();
    ASSERT_TRUE(spinUntil([&] { return root.currentPage()->objectName() == QLatin1String("home"); }));
}

}  // namespace
}  // namespace app::testing
