/*
 * Checks who can reach a MessagePort and which messages get through, using forked child processes
 * as senders and, in the last test, ports within this process. startSender forks a writer, the
 * test spins the Qt event loop so that the port can accept and read, and waitForSender or exitOf
 * collects the child's exit code, which tells whether the port kept or closed the connection.
 * Messages land in received_ through collect, which has to be called before the loop delivers
 * them. The port runs on the test's own thread, so nothing arrives while a test blocks without
 * spinning.
 */
#include "foundation/message_port.h"

#include "harness/app_test_fixture.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace app::testing {
namespace {

// Serves as user id and group id alike: startSender hands it to setgid and setuid, and the lookup
// test to chown.
constexpr uid_t otherUser = 65534;

// The condition is tested before the deadline, so one that already holds succeeds whatever the
// limit. processEvents returns once no events are pending, so this polls rather than sleeps, and
// done has to be cheap and fit to be called many times.
bool spinUntil(const std::function<bool()>& done, int limitMs = 10'000)
{
    QDeadlineTimer limit(limitMs);
    while (!done()) {
        if (limit.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Builds what goes over the socket: the body's length as four big-endian bytes, then the body as
// compact JSON. For {"n":2} the body is 7 bytes, so the frame is 00 00 00 07 followed by those 7,
// 11 bytes in all.
QByteArray frameOf(const QVariantMap& message)
{
    const QByteArray body = QJsonDocument(QJsonObject::fromVariantMap(message)).toJson(QJsonDocument::Compact);
    QByteArray frame(4, Qt::Uninitialized);
    qToBigEndian<quint32>(quint32(body.size()), frame.data());
    return frame + body;
}

// A process of its own that connects to `path`, running as `uid` when set,
// and writes `frame`. It ends with 0 once the port closed the connection
// (a reset included), 1 when it could not connect, 2 when the connection stayed
// open (the message was taken). Only system calls run after the fork.
pid_t startSender(const QString& path, const QByteArray& frame, std::optional<uid_t> uid)
{
    // Encoded before the fork because it allocates; in the child, the allocator's lock could be
    // held by a thread that does not exist there.
    const QByteArray socketPath = QFile::encodeName(path);
    const pid_t child = ::fork();
    if (child != 0)
        return child;
    // The group goes first: once setuid has given up root, setgid to another group would be
    // refused. Exit code 3 marks a failed switch, so it cannot pass for a refusal by the port.
    if (uid && (::setgid(*uid) != 0 || ::setuid(*uid) != 0))
        ::_exit(3);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The zeroed address supplies the terminating null, so the path has to be shorter than
    // sun_path.
    std::memcpy(address.sun_path, socketPath.constData(), size_t(socketPath.size()));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        ::_exit(1);
    // A short or failed write shares exit code 1 with a failed connect.
    if (::write(fd, frame.constData(), size_t(frame.size())) != frame.size())
        ::_exit(1);
    // An accepted sender's connection stays open; a refused one is closed.
    timeval wait{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char byte = 0;
    // Blocks for at most the two seconds set above. End of stream gives 0; a timeout gives -1 with
    // another errno than ECONNRESET and so ends in exit code 2.
    const ssize_t got = ::read(fd, &byte, 1);
    // Closed with the frame unread, the connection ends in a reset.
    ::_exit(got == 0 || (got < 0 && errno == ECONNRESET) ? 0 : 2);
}

// Blocks without running the event loop, so it suits a child that needs nothing more from the
// port. A child ended by a signal has no exit code and yields -1.
int exitOf(pid_t child)
{
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Spins the loop until `child` has ended; its exit code.
int waitForSender(pid_t child)
{
    int status = 0;
    int ended = 0;
    // With WNOHANG, waitpid gives 0 while the child runs, and its pid or -1 afterwards; either of
    // these stops the spin. Spinning matters because the port has to handle events before it can
    // close the connection the child is waiting on.
    spinUntil([&] { return (ended = ::waitpid(child, &status, WNOHANG)) != 0; });
    if (ended == 0)
        return exitOf(child);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class MessagePortTest : public AppTestFixture {
protected:
    void collect(const std::shared_ptr<MessagePort>& port)
    {
        // The port is sender and context object in one, so the connection lasts as long as the
        // port. The lambda writes to the fixture's received_, so the fixture must outlive the
        // port.
        QObject::connect(port.get(), &MessagePort::received, port.get(),
                         [this](const QVariantMap& message) { received_.append(message); });
    }
    QList<QVariantMap> received_;
};

TEST_F(MessagePortTest, AMessageOfAnotherProcessOfThisUserArrives)
{
    const auto port = MessagePort::open(QStringLiteral("com.tamblor.app.ui_port"));
    ASSERT_FALSE(port->isClosed());
    collect(port);
    const pid_t sender = startSender(
        MessagePort::socketPath(port->name()),
        frameOf({{QStringLiteral("sendPort"), QStringLiteral("port-1")}, {QStringLiteral("loadConfig"), true}}),
        std::nullopt);
    ASSERT_TRUE(spinUntil([&] { return !received_.isEmpty(); }));
    EXPECT_EQ(received_.front().value(QStringLiteral("sendPort")), QVariant(QStringLiteral("port-1")));
    EXPECT_EQ(received_.front().value(QStringLiteral("loadConfig")), QVariant(true));
    // Exit code 2 comes only after the child's read has timed out, so this step takes about two
    // seconds.
    EXPECT_EQ(waitForSender(sender), 2) << "the sender's connection was closed";

    // A frame announcing more than the bound ends its connection unread;
    // the port goes on.
    QByteArray oversized(4, Qt::Uninitialized);
    // Only the four length bytes are sent, with no body, so the port has to refuse on the
    // announced size alone.
    qToBigEndian<quint32>(quint32(MessagePort::maxMessageBytes + 1), oversized.data());
    EXPECT_EQ(waitForSender(startSender(MessagePort::socketPath(port->name()), oversized, std::nullopt)), 0);
    // Emptied so that the next spin waits for the new message instead of ending at once on the
    // first one.
    received_.clear();
    const pid_t next =
        startSender(MessagePort::socketPath(port->name()), frameOf({{QStringLiteral("n"), 2}}), std::nullopt);
    ASSERT_TRUE(spinUntil([&] { return !received_.isEmpty(); }));
    EXPECT_EQ(received_.front().value(QStringLiteral("n")).toInt(), 2);
    exitOf(next);
    // The test still holds the port here, so it is close, not destruction, that has to remove the
    // socket file.
    port->close();
    EXPECT_FALSE(QFile::exists(MessagePort::socketPath(port->name())));
}

TEST_F(MessagePortTest, AProcessOfAnotherUserIsRefusedEvenWhereItCanReachTheSocket)
{
    // Only root may switch the child to another user id.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a process as another user";
    const auto port = MessagePort::open(QStringLiteral("com.tamblor.app.ui_port"));
    collect(port);
    const QString path = MessagePort::socketPath(port->name());
    // Past the folder's and socket's own modes, the port's peer check is left.
    ASSERT_EQ(::chmod(QFile::encodeName(root_.path()).constData(), 0711), 0);
    // Others get just the execute bit on both folders, enough to pass through them to the socket.
    // The socket itself needs write permission for a connect, hence the wider mode below.
    ASSERT_EQ(::chmod(QFile::encodeName(rootPath(QStringLiteral("run"))).constData(), 0711), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0777), 0);

    const pid_t stranger = startSender(path, frameOf({{QStringLiteral("reloadSharedPref"), true}}), otherUser);
    EXPECT_EQ(waitForSender(stranger), 0) << "the other user's connection was not closed unread";
    // Started after the stranger has ended. The single message expected below is then this one,
    // which also shows that the stranger's was not delivered.
    const pid_t own = startSender(path, frameOf({{QStringLiteral("from"), QStringLiteral("owner")}}), std::nullopt);
    ASSERT_TRUE(spinUntil([&] { return !received_.isEmpty(); }));
    ASSERT_EQ(received_.size(), 1);
    EXPECT_EQ(received_.front().value(QStringLiteral("from")), QVariant(QStringLiteral("owner")));
    ::kill(own, SIGTERM);
    // The child was signalled to spare the wait for its read timeout; this reaps it, and its exit
    // code does not matter.
    exitOf(own);
}

TEST_F(MessagePortTest, OnlyASocketOfThisUserIsLookedUp)
{
    // One name to look up. prepare puts something at the name's socket path first; when it is
    // empty, the path is left as it is.
    struct Case {
        const char* name;
        std::function<void(const QString& path)> prepare;
        bool found;
    };
    // The socket also listens, so a failed lookup cannot be put down to nobody accepting. The
    // caller owns the returned descriptor and keeps it open until the lookups are done.
    const auto bindSocket = [](const QString& path) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(fd, 4), 0);
        return fd;
    };
    std::vector<int> sockets;
    // Held through the loop: the first case looks this port up, and the link case points at its
    // socket. That link is not found although its target is, so the link itself is what counts.
    std::shared_ptr<MessagePort> open = MessagePort::open(QStringLiteral("open"));
    const std::vector<Case> cases = {
        {"open", {}, true},
        {"absent", {}, false},
        {"a/b", {}, false},
        {"..", {}, false},
        {"plain-file", [](const QString& path) { QFile(path).open(QIODevice::WriteOnly); }, false},
        {"link-to-open",
         [](const QString& path) { QFile::link(MessagePort::socketPath(QStringLiteral("open")), path); }, false},
        {"other-users",
         [&](const QString& path) {
             // Only root can give the socket away. For any other user it stays their own, so the
             // lookup is then expected to succeed, which is why the expected value depends on
             // geteuid.
             sockets.push_back(bindSocket(path));
             if (::geteuid() == 0) {
                 EXPECT_EQ(::chown(QFile::encodeName(path).constData(), otherUser, otherUser), 0);
             }
         },
         ::geteuid() != 0},
    };
    for (const Case& item : cases) {
        const QString name = QString::fromLatin1(item.name);
        if (item.prepare)
            item.prepare(MessagePort::socketPath(name));
        EXPECT_EQ(MessagePort::lookUp(name) != nullptr, item.found) << item.name;
    }
    for (const int fd : sockets)
        ::close(fd);
}

TEST_F(MessagePortTest, AnswersTravelBackOverAPortNamedInTheMessage)
{
    const auto ui = MessagePort::open(QStringLiteral("com.tamblor.app.ui_port"));
    QObject::connect(ui.get(), &MessagePort::received, ui.get(), [](const QVariantMap& message) {
        // The reply address travels as a port name in the message. If no such port is found, no
        // answer is sent.
        if (const auto reply = MessagePort::lookUp(message.value(QStringLiteral("sendPort")).toString()))
            reply->send({{QStringLiteral("state"), QStringLiteral("AppLifecycleState.hidden")},
                         {QStringLiteral("scheduleFrequency"), 30}});
    });
    const auto answers = MessagePort::openUnique();
    collect(answers);
    const auto toUi = MessagePort::lookUp(ui->name());
    ASSERT_TRUE(toUi);
    toUi->send({{QStringLiteral("sendPort"), answers->name()}});
    // Both ports live on this thread, so one spin carries the request to ui and the answer back to
    // answers.
    ASSERT_TRUE(spinUntil([&] { return !received_.isEmpty(); }));
    EXPECT_EQ(received_.front().value(QStringLiteral("state")), QVariant(QStringLiteral("AppLifecycleState.hidden")));
    EXPECT_EQ(received_.front().value(QStringLiteral("scheduleFrequency")).toInt(), 30);
}

}  // namespace
}  // namespace app::testing
