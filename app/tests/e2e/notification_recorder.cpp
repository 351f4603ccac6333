// A desktop notification service for the end-to-end tests: it owns
// org.freedesktop.Notifications on the bus it is given, appends every
// Notify to a file as one JSON line {"id", "app", "summary", "body",
// "actions", "at_ms"}, and plays the user's click on the first
// notification whose summary is --click: half a second after showing it,
// it sends ActionInvoked(id, "default"), as a desktop does.
//
//   notification_recorder --address ADDRESS --log FILE [--click SUMMARY]
//
// Prints "ready" once the service name is owned.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include <cstdio>

namespace {

const char* const service = "org.freedesktop.Notifications";
const char* const path = "/org/freedesktop/Notifications";

class Recorder final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    Recorder(QString log, QString click) : log_(std::move(log)), click_(std::move(click)) {}

public Q_SLOTS:
    uint Notify(const QString& app, uint replaces, const QString&, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap&, int)
    {
        const uint id = replaces != 0 ? replaces : ++lastId_;
        QFile file(log_);
        if (file.open(QIODevice::Append)) {
            const QJsonObject line{{"id", int(id)},
                                   {"app", app},
                                   {"summary", summary},
                                   {"body", body},
                                   {"actions", QJsonArray::fromStringList(actions)},
                                   {"at_ms", double(QDateTime::currentMSecsSinceEpoch())}};
            file.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
        }
        if (!clicked_ && !click_.isEmpty() && summary == click_ && actions.contains(QStringLiteral("default"))) {
            clicked_ = true;
            QTimer::singleShot(500, this, [this, id] { Q_EMIT ActionInvoked(id, QStringLiteral("default")); });
        }
        return id;
    }
    QStringList GetCapabilities() { return {QStringLiteral("actions"), QStringLiteral("body")}; }
    void CloseNotification(uint) {}
    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion)
    {
        vendor = QStringLiteral("brask-tests");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("notification_recorder");
    }

Q_SIGNALS:
    void ActionInvoked(uint id, const QString& action);
    void NotificationClosed(uint id, uint reason);

private:
    QString log_;
    QString click_;
    uint lastId_ = 0;
    bool clicked_ = false;
};

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QString address;
    QString log;
    QString click;
    const QStringList words = application.arguments();
    for (int i = 1; i + 1 < words.size(); i += 2) {
        if (words[i] == QLatin1String("--address"))
            address = words[i + 1];
        else if (words[i] == QLatin1String("--log"))
            log = words[i + 1];
        else if (words[i] == QLatin1String("--click"))
            click = words[i + 1];
    }
    if (address.isEmpty() || log.isEmpty()) {
        std::fprintf(stderr, "usage: notification_recorder --address ADDRESS --log FILE [--click SUMMARY]\n");
        return 2;
    }
    QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("recorder"));
    Recorder recorder(log, click);
    if (!bus.registerObject(QString::fromLatin1(path), &recorder,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals)
        || !bus.registerService(QString::fromLatin1(service))) {
        std::fprintf(stderr, "notification_recorder: cannot own %s on %s\n", service, qPrintable(address));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return application.exec();
}

#include "notification_recorder.moc"
