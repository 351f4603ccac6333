// The entry of the client library: the embedding view of Brask loads
// libApp.so and calls BraskAppMain on the UI thread, before its event loop
// runs. The entry starts the app's work on that loop and returns at once.

#include "foundation/app_context.h"
#include "foundation/command_line.h"
#include "foundation/embedding_host_channel.h"
#include "foundation/logging.h"
#include "foundation/service_registration.h"
#include "foundation/startup_state.h"
#include "foundation/vpn_channel.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdlib>
#include <dlfcn.h>

#ifndef BRASK_HAVE_EMBEDDING
namespace app {

// Without the embedding layer in this build there is no channel to the host;
// the entry then refuses to start.
std::shared_ptr<HostChannel> makeEmbeddingHostChannel(embedding::BinaryMessenger*, const QString&) { return nullptr; }

}  // namespace app
#endif

namespace {

// The native driver helper exists only on another platform; every failure to
// find or call it is ignored, as the process ends right after.
void uninstallDriver(const char* program)
{
    const QString directory = QFileInfo(QString::fromLocal8Bit(program)).absolutePath() + QLatin1Char('/');
    void* library = dlopen((directory + QStringLiteral("app-op.dll")).toLocal8Bit().constData(), RTLD_NOW);
    if (!library)
        return;
    if (auto* uninstall = reinterpret_cast<int (*)()>(dlsym(library, "op_uninstall_driver")))
        uninstall();
    dlclose(library);
}

QCoro::Task<> startFoundation()
{
    try {
        co_await app::registerServices();
        app::setUpAppContext();
        co_await app::sendInitToHost();
    } catch (const std::exception& failure) {
        app::appLog(QStringLiteral("start-up failed: ") + QString::fromUtf8(failure.what()));
    }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int BraskAppMain(embedding::BinaryMessenger* messenger,
                                                                   QWidget* container, int argc, char** argv)
{
    (void)container;
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const app::CommandLine commandLine = app::CommandLine::parse(arguments);
    if (commandLine.uninstallDriver) {
        uninstallDriver(argc > 0 ? argv[0] : "");
        std::exit(0);
    }
    app::setCommandLineLanguage(commandLine.language);

    auto channel = app::makeEmbeddingHostChannel(messenger, QString::fromLatin1(app::vpnChannelName));
    if (!channel)
        return 1;
    app::setVpnChannel(std::move(channel));
    startFoundation();
    return 0;
}
