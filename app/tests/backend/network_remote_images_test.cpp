// Remote images over real HTTPS on loopback: a small server of the test's
// own with a throw-away CA, the placeholder until an image has come, the
// disk cache under its bound, and the loads that must fail.
#include "backend/network_remote_images.h"

#include "backend/loopback_backend.h"
#include "harness/app_test_fixture.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QRandomGenerator>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>

namespace app::testing {
namespace {

// A PNG of `side` x `side` pixels; noisy ones do not compress, so their
// size on the wire and on disk is about 3 bytes a pixel.
QByteArray pngOf(int side, QColor colour, bool noisy = false)
{
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(colour);
    if (noisy)
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                image.setPixel(x, y, QRandomGenerator::global()->generate() | 0xFF000000u);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// HTTPS on 127.0.0.1 with the certificate of `certificates`: one answer per
// connection, from a table of paths; every other path is 404.
class ImageServer : public QObject {
public:
    explicit ImageServer(const TestCertificates& certificates)
    {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(QSslCertificate::fromPath(certificates.file("server.crt")).value(0));
        QFile key(certificates.file("server.key"));
        key.open(QIODevice::ReadOnly);
        tls.setPrivateKey(QSslKey(key.readAll(), QSsl::Ec));
        server_.setSslConfiguration(tls);
        connect(&server_, &QTcpServer::pendingConnectionAvailable, this, &ImageServer::accept);
        if (!server_.listen(QHostAddress::LocalHost))
            throw std::runtime_error("image server: cannot listen");
    }

    QUrl url(const QString& path) const
    {
        return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path));
    }
    void serve(const QString& path, QByteArray body) { bodies_.insert(path, std::move(body)); }
    int requestsOf(const QString& path) const { return requests_.value(path); }

private:
    void accept()
    {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            auto* request = new QByteArray;
            connect(socket, &QTcpSocket::readyRead, this, [this, socket, request] {
                request->append(socket->readAll());
                if (!request->contains("\r\n\r\n"))
                    return;
                const QString path = QString::fromLatin1(request->split(' ').value(1));
                answer(*socket, path);
                request->clear();
            });
            connect(socket, &QTcpSocket::disconnected, socket, [socket, request] {
                delete request;
                socket->deleteLater();
            });
        }
    }

    void answer(QTcpSocket& socket, const QString& path)
    {
        requests_[path] += 1;
        const bool found = bodies_.contains(path);
        const QByteArray body = bodies_.value(path);
        QByteArray head = found ? "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nCache-Control: max-age=3600\r\n"
                                : "HTTP/1.1 404 Not Found\r\n";
        head += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n";
        socket.write(head + body);
        socket.disconnectFromHost();
    }

    QSslServer server_;
    QHash<QString, QByteArray> bodies_;
    QHash<QString, int> requests_;
};

class NetworkRemoteImagesTest : public AppTestFixture {
protected:
    void SetUp() override
    {
        AppTestFixture::SetUp();
        placeholder_ = QImage(1, 1, QImage::Format_RGB32);
        placeholder_.fill(Qt::blue);
    }

    NetworkRemoteImages::Options options(bool trustTestCa = true) const
    {
        NetworkRemoteImages::Options made;
        made.cacheDirectory = rootPath(QStringLiteral("cache/remote_images"));
        made.placeholder = placeholder_;
        if (trustTestCa)
            made.trustedRoots = certificates_.ca();
        return made;
    }

    // Turns the event loop until `done` holds or 10 s have passed.
    static bool spinUntil(const std::function<bool()>& done)
    {
        QElapsedTimer waited;
        waited.start();
        while (!done() && waited.elapsed() < 10'000)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
        return done();
    }

    // Loads `url` to its end; whether it came.
    static bool loaded(NetworkRemoteImages& images, const QUrl& url)
    {
        bool ended = false;
        bool came = false;
        const auto onLoaded = QObject::connect(&images, &NetworkRemoteImages::imageLoaded, [&](const QUrl& done) {
            ended = ended || done == url;
            came = came || done == url;
        });
        const auto onFailed = QObject::connect(&images, &NetworkRemoteImages::imageFailed,
                                               [&](const QUrl& done) { ended = ended || done == url; });
        images.precache(url);
        spinUntil([&] { return ended || images.isLoaded(url); });
        QObject::disconnect(onLoaded);
        QObject::disconnect(onFailed);
        return came || images.isLoaded(url);
    }

    TestCertificates certificates_;
    ImageServer server_{certificates_};
    QImage placeholder_;
};

TEST_F(NetworkRemoteImagesTest, ThePlaceholderUntilTheImageHasComeThenTheDiskCopy)
{
    server_.serve(QStringLiteral("/logo.png"), pngOf(8, Qt::red));
    const QUrl logo = server_.url(QStringLiteral("/logo.png"));
    {
        NetworkRemoteImages images(options());
        bool announced = false;
        QObject::connect(&images, &NetworkRemoteImages::imageLoaded, [&](const QUrl& url) { announced = url == logo; });
        EXPECT_EQ(images.image(logo), placeholder_) << "nothing has come yet";
        images.image(logo);  // asked again while on its way: one load
        ASSERT_TRUE(spinUntil([&] { return announced; }));
        const QImage shown = images.image(logo);
        EXPECT_EQ(shown.size(), QSize(8, 8));
        EXPECT_EQ(shown.pixelColor(3, 3), QColor(Qt::red));
        EXPECT_EQ(server_.requestsOf(QStringLiteral("/logo.png")), 1);
        EXPECT_GT(images.diskCacheBytes(), 0);
    }
    // The interface the content views use: a receiver that is gone hears
    // nothing, one that is there gets the image on a later turn.
    {
        server_.serve(QStringLiteral("/card.png"), pngOf(8, Qt::red));
        const QUrl card = server_.url(QStringLiteral("/card.png"));
        NetworkRemoteImages images(options());
        QObject receiver;
        auto gone = std::make_unique<QObject>();
        QImage delivered;
        bool goneHeard = false;
        qint64 received = 0;
        images.load(
            card, &receiver, [&](qint64 bytes, qint64) { received = bytes; },
            [&](const QImage& image) { delivered = image; });
        images.load(card, gone.get(), {}, [&](const QImage&) { goneHeard = true; });
        gone.reset();
        EXPECT_TRUE(delivered.isNull()) << "never inside the asking call";
        ASSERT_TRUE(spinUntil([&] { return !delivered.isNull(); }));
        EXPECT_EQ(delivered.pixelColor(3, 3), QColor(Qt::red));
        EXPECT_GT(received, 0);
        EXPECT_FALSE(goneHeard);
        EXPECT_TRUE(images.isCached(card));
        EXPECT_EQ(server_.requestsOf(QStringLiteral("/card.png")), 1) << "one load for both callers";
    }
    // A later run finds the copy on disk while the host has lost the image.
    server_.serve(QStringLiteral("/logo.png"), QByteArray());
    NetworkRemoteImages later(options());
    ASSERT_TRUE(loaded(later, logo));
    EXPECT_EQ(later.image(logo).pixelColor(3, 3), QColor(Qt::red));
    EXPECT_EQ(server_.requestsOf(QStringLiteral("/logo.png")), 1) << "served from the disk cache";
}

TEST_F(NetworkRemoteImagesTest, TheDiskCacheAndEachImageStayWithinTheirBounds)
{
    NetworkRemoteImages::Options bounded = options();
    bounded.maximumDiskBytes = 200 * 1024;
    bounded.maximumImageBytes = 60 * 1024;
    NetworkRemoteImages images(bounded);
    // Twelve banners of about 48 KB each: three times what the disk may hold.
    for (int i = 0; i < 12; ++i) {
        const QString path = QStringLiteral("/banner%1.png").arg(i);
        server_.serve(path, pngOf(128, Qt::gray, true));
        ASSERT_TRUE(loaded(images, server_.url(path))) << path.toStdString();
        EXPECT_LE(images.diskCacheBytes(), bounded.maximumDiskBytes) << "after " << path.toStdString();
    }
    EXPECT_GT(images.diskCacheBytes(), 0);

    // One image above the size an image may have is cut off and not kept.
    server_.serve(QStringLiteral("/poster.png"), pngOf(256, Qt::gray, true));
    const QUrl poster = server_.url(QStringLiteral("/poster.png"));
    EXPECT_FALSE(loaded(images, poster));
    EXPECT_EQ(images.image(poster), placeholder_);
    // A page that paints again does not start the failed load again: by the
    // time a later image has come, the server has seen the poster once.
    server_.serve(QStringLiteral("/later.png"), pngOf(8, Qt::red));
    ASSERT_TRUE(loaded(images, server_.url(QStringLiteral("/later.png"))));
    EXPECT_EQ(server_.requestsOf(QStringLiteral("/poster.png")), 1);
}

TEST_F(NetworkRemoteImagesTest, UntrustedServersMissingImagesAndOtherSchemesGiveThePlaceholder)
{
    server_.serve(QStringLiteral("/logo.png"), pngOf(8, Qt::red));
    NetworkRemoteImages untrusting(options(false));
    EXPECT_FALSE(loaded(untrusting, server_.url(QStringLiteral("/logo.png"))))
        << "the test CA is no root of the system";

    NetworkRemoteImages images(options());
    EXPECT_FALSE(loaded(images, server_.url(QStringLiteral("/missing.png"))));
    QFile local(rootPath(QStringLiteral("local.png")));
    ASSERT_TRUE(local.open(QIODevice::WriteOnly));
    local.write(pngOf(8, Qt::red));
    local.close();
    const QUrl file = QUrl::fromLocalFile(local.fileName());
    EXPECT_FALSE(loaded(images, file));
    EXPECT_EQ(images.image(file), placeholder_);
}

}  // namespace
}  // namespace app::testing
