// The internet test's fetch through the engine's real local HTTP proxy:
// libcore.so loaded with dlopen runs its proxy mode on the fixed ports
// 127.0.0.1:9876 (HTTP) and 1234 (SOCKS5), with hive in this process as the
// tunnel server and every connection forced through it. A page of the
// shared backend fetched with the proxy must reach hive as a tunnel stream
// towards the backend's address; fetched without it, hive must see nothing.
//
// The proxy's loop thread is detached and lives until the process ends, so
// this program holds this one case and ctest runs it in a process of its own.
#include "backend_fixture.h"

#include "backend/api_exception.h"

#include "hive/server.h"

#include "core.h"

#include <QUrl>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace app::testing {
namespace {

using namespace std::chrono_literals;

bool portIsFree(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool free = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return free;
}

class RequestWrappedThroughProxy : public BackendFixture {
protected:
    void SetUp() override
    {
        if (!portIsFree(9876) || !portIsFree(1234))
            GTEST_SKIP() << "127.0.0.1:9876 or 127.0.0.1:1234 is taken; the engine's proxy mode needs both";
        BackendFixture::SetUp();
        ASSERT_TRUE(pki_.isValid());
        const std::string dir = pki_.path().toStdString();
        ASSERT_EQ(
            std::system(("MAKE_CERTS_KEY=ec " BACKEND_MAKE_CERTS " " + dir + " hive.test >/dev/null 2>&1").c_str()), 0);
        // The engine checks hive's certificate against OpenSSL's default
        // trust, which this points at the throw-away CA. The API client is
        // unaffected: it trusts the backend's CA as an added root.
        ::setenv("SSL_CERT_FILE", (dir + "/ca.crt").c_str(), 1);

        hive::server_config config;
        config.server_name = "hive.test";
        config.cert_file = dir + "/server.crt";
        config.key_file = dir + "/server.key";
        config.dns_port = 0;
        hive_ = std::make_unique<hive::server>(config);
        hive_->start();

        core_ = ::dlopen(CORE_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(core_, nullptr) << ::dlerror();
        const auto init = symbol<decltype(&TunnelInit)>("TunnelInit");
        const auto option = symbol<decltype(&TunnelOption)>("TunnelOption");
        const auto start = symbol<decltype(&ProxyNewLoopWithoutStatus)>("ProxyNewLoopWithoutStatus");
        ASSERT_TRUE(init && option && start);
        init("Brask", "test-device", "test-brand", "test-model", "12");
        option("Hive", "hive.test");
        option("HiveIP", "127.0.0.1");
        option("HivePort", std::to_string(hive_->tls_port()).c_str());
        option("Token", "wrapped-e2e-token");
        // Every name goes through hive, loopback ones included, so that the
        // road of a proxied request shows in hive's log.
        option("ForceRouting", "on");
        start();
    }

    void TearDown() override
    {
        if (hive_)
            hive_->stop();
        BackendFixture::TearDown();
        // libcore.so stays loaded: its detached loop thread runs its code.
    }

    template <typename F>
    F symbol(const char* name)
    {
        return reinterpret_cast<F>(::dlsym(core_, name));
    }

    // The tunnel streams hive has carried towards `remote` ("ip:port").
    std::vector<Json> streamsTo(const std::string& remote) const
    {
        std::vector<Json> found;
        for (const Json& event : hive_->log().snapshot())
            if (event.value("event", "") == "stream" && event["headers"].value("Qz-Remote", "") == remote)
                found.push_back(event);
        return found;
    }

    QTemporaryDir pki_;
    std::unique_ptr<hive::server> hive_;
    void* core_ = nullptr;
};

TEST_F(RequestWrappedThroughProxy, ProxiedFetchCrossesTheEngineAndHiveDirectOneDoesNot)
{
    const QString page = backend().base() + QStringLiteral("/needle/")
        + QString::fromStdString(backend().server->fallbackPageNames().at(0));
    const QUrl url(page);
    const std::string remote = url.host().toStdString() + ":" + std::to_string(url.port());

    // The proxy's listener comes up on its own thread a moment after the
    // start returns; a refused first try is retried within a bound.
    Json proxied;
    for (int attempt = 0; attempt < 50 && !proxied.is_string(); ++attempt) {
        try {
            proxied = run(client->requestWrapped(page, true));
        } catch (const ApiException&) {
            waitUntil([] { return false; }, 100);
        }
    }
    ASSERT_TRUE(proxied.is_string()) << proxied;
    const std::vector<Json> streams = streamsTo(remote);
    ASSERT_FALSE(streams.empty()) << "hive carried no stream towards " << remote;
    // The engine, not the client, opened the tunnel stream: it carries the
    // engine's token (redacted in hive's log) on the TCP path.
    EXPECT_EQ(streams.back()["path"], "/api/net/tcp/v2");
    EXPECT_EQ(streams.back()["headers"].value("Qz-Token", ""), "[redacted]");

    const size_t before = streamsTo(remote).size();
    const Json direct = run(client->requestWrapped(page, false));
    EXPECT_EQ(direct, proxied);
    EXPECT_EQ(streamsTo(remote).size(), before) << "the direct fetch went through hive";
}

}  // namespace
}  // namespace app::testing
