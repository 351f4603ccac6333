// The port check's button on the real app root over real TCP on loopback:
// the report dialog, and no dialog once the page has closed.
#include "connection/widgets/port_check_button.h"

#include "harness/app_test_fixture.h"
#include "harness/fake_platform.h"

#include "foundation/page_guard.h"
#include "foundation/startup_loads.h"
#include "foundation/widgets/app_dialog.h"
#include "foundation/widgets/app_root.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTcpServer>

namespace app::testing {
namespace {

// Each test gets a shown app root and two loopback ports with known answers: `open` keeps
// listening, while the other port's listener is already gone. One test clicks the real button and
// turns the event loop until the report label appears under the root. The other starts the check
// directly, retires its page and drives the check to its end, expecting no label.
class AdminPanelsTest : public AppTestFixture {
protected:
    void SetUp() override
    {
        AppTestFixture::SetUp();
        readySettings();
        root = std::make_unique<AppRoot>(std::make_shared<NoStartupLoads>(), std::make_shared<FakeWindowManager>());
        root->resize(420, 720);
        root->show();
        ASSERT_TRUE(open.listen(QHostAddress::LocalHost, 0));
        // Port 0 lets the system pick a free port. The probe is a local, so it stops listening
        // when SetUp returns and leaves a number that nothing listens on.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }

    void TearDown() override
    {
        root.reset();
        AppTestFixture::TearDown();
    }

    QLabel* report() const { return root->findChild<QLabel*>(QStringLiteral("port_check_report")); }

    std::unique_ptr<AppRoot> root;
    QTcpServer open;
    quint16 closedPort = 0;
};

TEST_F(AdminPanelsTest, CheckPortsShowsTheReportUnlessThePageClosed)
{
    auto* button = new PortCheckButton({closedPort, open.serverPort()}, root.get());
    button->findChild<QPushButton*>(QStringLiteral("port_check_button"))->click();
    QElapsedTimer elapsed;
    elapsed.start();
    // The ten-second bound turns a report that never comes into a failed assertion instead of a
    // hang.
    while (!report() && elapsed.elapsed() < 10'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(report());
    EXPECT_EQ(report()->text(),
              QString::number(closedPort) + QStringLiteral(": closed\n") + QString::number(open.serverPort())
                  + QStringLiteral(": OPEN"));
}

TEST_F(AdminPanelsTest, APageClosedDuringTheCheckShowsNothing)
{
    auto* page = new QWidget(root.get());
    auto check = checkLocalProxyPorts(page, {closedPort, open.serverPort()});
    // The page is retired after the check was created for it but before `run` finishes it. Looking
    // for the label any earlier would prove nothing, as no report could be due yet.
    retirePage(page);
    run(std::move(check));
    EXPECT_FALSE(report());
}

}  // namespace
}  // namespace app::testing
