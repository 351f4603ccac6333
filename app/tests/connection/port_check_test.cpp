// The local port check over real TCP on loopback: a listening ephemeral
// port is open, one just closed is not, reported in list order.
#include "connection/port_check.h"

#include "harness/app_test_fixture.h"

#include <QTcpServer>

namespace app {
namespace {

class PortCheckTest : public testing::AppTestFixture {};

TEST_F(PortCheckTest, ReportsEachPortInListOrder)
{
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 closedPort = closed.serverPort();
    closed.close();
    QTcpServer open;
    ASSERT_TRUE(open.listen(QHostAddress::LocalHost, 0));

    EXPECT_TRUE(run(checkLocalPort(open.serverPort())));
    EXPECT_FALSE(run(checkLocalPort(closedPort)));
    EXPECT_EQ(run(localPortReport({closedPort, open.serverPort()})),
              QString::number(closedPort) + QStringLiteral(": closed\n") + QString::number(open.serverPort())
                  + QStringLiteral(": OPEN"));
}

}  // namespace
}  // namespace app
