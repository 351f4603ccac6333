// The public address against testing/backend over real HTTPS on loopback
// (the public services, the ISP look-up) and testing/stun's responder over
// UDP, with the controller's waits on the fake clock.
#include "vpn_controller_fixture.h"

#include "shared_backend.h"

#include "stun_responder.h"

#include "backend/backend_services.h"
#include "backend/api_client.h"
#include "foundation/locale_model.h"
#include "foundation/secure_settings.h"

namespace app::testing {
namespace {

using stun_test::StunResponder;

constexpr qint64 hourMs = 3600 * 1000;

// Puts the controller's look-ups on local servers. SetUp fills publicAddress_ with endpoints and
// hooks before a test calls make(); what the hooks are told collects in reports_ and countries_. A
// test scripts the backend with pushOverride, picks STUN or the echo through config_, runs a
// look-up, then compares request counts, the stored metadata and the controller's getters.
class PublicAddressTest : public VpnControllerFixture {
protected:
    void SetUp() override
    {
        VpnControllerFixture::SetUp();
        // Request counts start from zero after this. Without it requestsTo() would also count what
        // an earlier test sent to the shared backend.
        backend().reset();
        auto hosts = std::make_shared<StaticApiHosts>();
        arrangeHealthyBackend(*hosts, testDevice(), *secure_);
        ApiClient::Dependencies dependencies;
        dependencies.clock = clock_.get();
        addRegisteredFoundation(dependencies);
        dependencies.hosts = hosts;
        client_ = std::make_shared<ApiClient>(std::move(dependencies));
        // The backend serves HTTPS with a certificate from its own authority, so without this root
        // the client would refuse each connection.
        client_->addTrustedRoots(backend().ca());

        // One server plays all three services, and the path tells them apart: "/" is the echo,
        // "/v1/ip/country/<ip>" the country and "/json" the information service.
        publicAddress_.ipEchoService = backend().base();
        publicAddress_.ipCountryService = backend().base();
        publicAddress_.ipInfoService = backend().base() + QStringLiteral("/");
        // The lambda holds its own shared pointer to the client, so a look-up still under way
        // keeps the client alive. A timeout is set only when the caller gives one; otherwise the
        // default in GetOptions stays.
        publicAddress_.getPublic = [client = client_](QString url, std::optional<std::chrono::milliseconds> timeout) {
            GetOptions options;
            options.absoluteUrl = true;
            options.sign = false;
            options.commonFields = false;
            if (timeout)
                options.timeout = *timeout;
            return client->get(url, options);
        };
        publicAddress_.request = [client = client_](QString path, Json params) {
            RequestOptions options;
            options.params = std::move(params);
            return client->request(path, options);
        };
        publicAddress_.locale = client_->requestLocale();
        // This hook and the next write into members of the fixture through this, so the controller
        // must be gone before the fixture is. TearDown sees to that by calling shutDown() first.
        publicAddress_.remoteLogEvent = [this](const Json& event) { reports_.push_back(event); };
        publicAddress_.setCountry = [this](const QString& country) { countries_.append(country); };
        resolver_[text("127.0.0.1")] = QStringList{text("127.0.0.1")};
        stun_.startThread();
        useStun(stun_);
    }

    void TearDown() override
    {
        // Every look-up has ended before the controller goes.
        shutDown();
        VpnControllerFixture::TearDown();
    }

    static SharedBackend& backend() { return sharedBackend(); }

    // Ends the controller, as a quit does, once its look-ups ended.
    void shutDown()
    {
        // Waiting for refreshIpInfo() lets look-ups under way finish before the controller is
        // destroyed. The pointer is null when no make() has run yet, as in the first row of a
        // table test, and then only the reset is left to do.
        if (controller_)
            run(controller_->refreshIpInfo());
        controller_.reset();
    }

    void useStun(const StunResponder& responder)
    {
        config_[text("stun_servers")] = QStringLiteral("[\"127.0.0.1:%1\"]").arg(responder.port()).toStdString();
    }
    // A STUN server that cannot be resolved, so the echo service is asked.
    void withoutStun() { config_[text("stun_servers")] = "[\"stun.nowhere.test\"]"; }

    std::size_t requestsTo(const std::string& path) const { return backend().logOf(path).size(); }

    // Writes a cache with a single address whose country and provider have the same age. An age of
    // 25 hours puts both stamps 90,000,000 ms before the fake clock's present. The nested lists of
    // name and value pairs turn into JSON objects, with the address as the outer key.
    void storeMetadata(const char* ip, qint64 ageHours, const char* country, const char* isp, const char* keyword)
    {
        const qint64 stamp = clock_->now().toMSecsSinceEpoch() - ageHours * hourMs;
        settings_->setString(text("ip_meta_cache"),
                             toQString(Json{{ip,
                                             {{"country", country},
                                              {"country_at", stamp},
                                              {"isp", isp},
                                              {"isp_keyword", keyword},
                                              {"isp_at", stamp}}}}
                                           .dump()));
    }

    Json storedMetadata() const
    {
        // A setting that was never written reads as an empty object, so a test can ask contains()
        // without a parse error.
        return Json::parse(settings_->getString(text("ip_meta_cache")).value_or(text("{}")).toStdString());
    }

    std::shared_ptr<ApiClient> client_;
    StunResponder stun_{"127.0.0.1"};
    std::vector<Json> reports_;
    QStringList countries_;
};

// Follows one detection from end to end: STUN gives the address, the address leads to the country,
// and the provider look-up comes after. The zero counts matter as much as the others, since they
// show that neither the echo nor the information service was asked.
TEST_F(PublicAddressTest, AStunAnswerNeedsNoEchoAndTheProviderFollows)
{
    VpnController& vpn = make(true);
    run(vpn.detectCountryOnce());
    run(vpn.refreshIpInfo());

    EXPECT_EQ(stun_.answered(), 1);
    EXPECT_EQ(requestsTo("/"), 0u) << "no echo after a STUN answer";
    EXPECT_EQ(requestsTo("/v1/ip/country/127.0.0.1"), 1u);
    EXPECT_EQ(requestsTo("/json"), 0u);
    ASSERT_EQ(requestsTo("/api/v3/isp/lookup"), 1u);
    EXPECT_EQ(backend().logOf("/api/v3/isp/lookup")[0]["params"]["ip"], "127.0.0.1");
    EXPECT_EQ(countries_, QStringList{text("SG")});
    EXPECT_EQ(vpn.currentIp(), text("127.0.0.1"));
    EXPECT_EQ(vpn.currentIsp(), text("Loopback Net & Co"));
    EXPECT_EQ(vpn.currentIspKeyword(), text("loopnet"));

    const Json stored = storedMetadata();
    ASSERT_TRUE(stored.contains("127.0.0.1")) << stored.dump();
    const Json& entry = stored["127.0.0.1"];
    EXPECT_EQ(entry["country"], "SG");
    EXPECT_EQ(entry["isp"], "Loopback Net & Co");
    EXPECT_EQ(entry["isp_keyword"], "loopnet");
    // Nothing in this test moves the fake clock, so both stamps can be compared for equality
    // instead of within a margin.
    EXPECT_EQ(entry["isp_at"], clock_->now().toMSecsSinceEpoch());
    EXPECT_EQ(entry["country_at"], clock_->now().toMSecsSinceEpoch());
    EXPECT_EQ(stored.size(), 1u);
}

TEST_F(PublicAddressTest, TheStoredMetadataAnswersForADayAcrossARestart)
{
    // The two ages lie on either side of 24 hours: at 23 the stored country and provider are used
    // without a request, at 25 each is fetched once more.
    const struct {
        qint64 ageHours;
        bool fetched;
    } rows[] = {{23, false}, {25, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.ageHours);
        backend().reset();
        countries_.clear();
        // The former controller ends before the metadata is written, so a late look-up of its own
        // cannot overwrite the new entry, and the next make() finds only the setting, as after a
        // restart.
        shutDown();
        storeMetadata("127.0.0.1", row.ageHours, "JP", "Cached Net", "cached");
        VpnController& vpn = make(true);
        // The age plays no part yet: the 25 hour old provider is shown as well until the look-up
        // below replaces it.
        EXPECT_EQ(vpn.currentIsp(), text("Cached Net")) << "the last known provider, from the setting";
        run(vpn.detectCountryOnce());
        run(vpn.refreshIpInfo());
        EXPECT_EQ(requestsTo("/v1/ip/country/127.0.0.1"), row.fetched ? 1u : 0u);
        EXPECT_EQ(requestsTo("/api/v3/isp/lookup"), row.fetched ? 1u : 0u);
        EXPECT_EQ(countries_, QStringList{text(row.fetched ? "SG" : "JP")});
        EXPECT_EQ(vpn.currentIsp(), text(row.fetched ? "Loopback Net & Co" : "Cached Net"));
    }
}

TEST_F(PublicAddressTest, AFailedCountryLookUpAsksTheInformationServiceOnceAndReportsByTheSwitches)
{
    // Each value of switches is a JSON string whose text is itself JSON, not an object. Only the
    // third row expects a report; the values "false" and "0" in the last row silence it. The
    // look-ups themselves must go the same way in all four rows.
    const struct {
        const char* name;
        std::optional<Json> switches;
        bool reported;
    } rows[] = {
        {"no switches", std::nullopt, false},
        {"api_error missing", Json("{\"get_ip_geo_error\": \"on\"}"), false},
        {"api_error off", Json("{\"api_error\": \"off\"}"), true},
        {"both off", Json("{\"api_error\": \"false\", \"get_ip_geo_error\": \"0\"}"), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        backend().reset();
        reports_.clear();
        countries_.clear();
        if (row.switches)
            config_[text("new_relic_log_events")] = *row.switches;
        else
            config_.erase(text("new_relic_log_events"));
        backend().server->pushOverride("/v1/ip/country/127.0.0.1",
                                       overrideWith(500, std::string(R"({"error": {"reason": "overloaded"}})")));
        // Its "ip" is not taken while STUN gave one.
        backend().server->pushOverride(
            "/json", overrideWith(200, std::string(R"({"ip": "192.0.2.99", "country": "de", "org": "AS1 Far"})")));
        shutDown();
        // The row before stored a country for this address, which would answer without a request.
        // It is removed after shutDown(), when the old controller can no longer write it back.
        settings_->remove(text("ip_meta_cache"));
        VpnController& vpn = make(true);
        run(vpn.detectCountryOnce());

        EXPECT_EQ(requestsTo("/v1/ip/country/127.0.0.1"), 1u);
        EXPECT_EQ(requestsTo("/json"), 1u);
        // The service answered "de", so this also shows that the code is put in upper case before
        // it is handed on.
        EXPECT_EQ(countries_, QStringList{text("DE")});
        EXPECT_EQ(vpn.publicAddress().publicIp(), text("127.0.0.1"));
        EXPECT_EQ(reportedAttributes()["ip_metadata"]["org"], "AS1 Far");
        if (row.reported) {
            ASSERT_EQ(reports_.size(), 1u);
            EXPECT_EQ(reports_[0]["message"],
                      "Error fetching IP geo: " + backend().base().toStdString() + "/v1/ip/country/127.0.0.1");
            EXPECT_EQ(reports_[0]["reason"], "overloaded");
        } else {
            // The streamed part is evaluated only when the expectation fails, that is when
            // reports_ has an element, so the index is valid there.
            EXPECT_TRUE(reports_.empty()) << reports_[0].dump();
        }
    }
}

TEST_F(PublicAddressTest, CallersShareOneDetectionAndNoneRunsWhileTunneled)
{
    VpnController& vpn = make(true);
    // A QCoro task starts running when it is called, not when it is awaited, so the detection is
    // already under way when the second call arrives. Awaiting the second task first shows that it
    // does not depend on anyone awaiting the first.
    QCoro::Task<> first = vpn.detectCountryOnce();
    QCoro::Task<> second = vpn.detectCountryOnce();
    EXPECT_TRUE(vpn.publicAddress().detectionPending());
    run(std::move(second));
    run(std::move(first));
    EXPECT_FALSE(vpn.publicAddress().detectionPending());
    EXPECT_EQ(stun_.requests(), 1);
    EXPECT_EQ(countries_.size(), 1);

    run(vpn.detectCountryOnce());
    EXPECT_EQ(stun_.requests(), 2) << "a call after the first ended starts a new detection";

    vpn.setTunneledFlag(true);
    run(vpn.detectCountryOnce());
    EXPECT_FALSE(vpn.publicAddress().detectionPending());
    EXPECT_EQ(stun_.requests(), 2);
    // Three separate rounds of calls gave two countries: one for the shared detection, one for the
    // repeat, none for the call made while tunneled.
    EXPECT_EQ(countries_.size(), 2);
    vpn.setTunneledFlag(false);
}

TEST_F(PublicAddressTest, OnlyAPlainAddressFromTheEchoIsTaken)
{
    withoutStun();
    VpnController& vpn = make(true);
    const struct {
        const char* body;
        const char* ip;
    } rows[] = {
        {"192.0.2.10\n", "192.0.2.10"},
        {"  2001:db8::7 ", "2001:db8::7"},
        {"2001:DB8:0::8", "2001:db8::8"},
        {"<b>", ""},
        {"../../etc/passwd", ""},
        {"", ""},
        {"fe80::1%eth0", ""},
        {"192.0.2.10/v1", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.body);
        // One override answers one request, so each row uses up its own, and the fetch after the
        // loop gets the backend's normal answer.
        backend().server->pushOverride("/", overrideWith(200, std::string(row.body)));
        EXPECT_EQ(run(vpn.publicAddress().fetchPublicIp()), text(row.ip));
    }
    EXPECT_EQ(run(vpn.publicAddress().fetchPublicIp()), text("127.0.0.1")) << "the caller's own address";
}

TEST_F(PublicAddressTest, TheTunnelComingUpDuringARetryWaitEndsTheDetection)
{
    withoutStun();
    backend().server->pushOverride("/", overrideWith(500, std::string(R"({"error": {"reason": "down"}})")));
    backend().server->pushOverride("/json", overrideWith(500, std::string(R"({"error": {"reason": "down"}})")));
    VpnController& vpn = make(true);
    QCoro::Task<> detection = vpn.publicAddress().detectCountry(true);
    // Waits until the first attempt has failed and the detection sleeps its 2 seconds. The flag
    // must go up before the clock moves, so that the detection finds the tunnel up when it wakes.
    ASSERT_TRUE(pumpUntil([this] { return sleepsOf(std::chrono::seconds(2)) == 1; }));
    EXPECT_EQ(requestsTo("/"), 1u);
    EXPECT_EQ(requestsTo("/json"), 1u);
    vpn.setTunneledFlag(true);
    timer_->advance(2000);
    run(std::move(detection));
    EXPECT_EQ(requestsTo("/"), 1u) << "no further attempt";
    EXPECT_TRUE(countries_.isEmpty());
    EXPECT_EQ(vpn.currentIp(), QString());
    vpn.setTunneledFlag(false);
}

TEST_F(PublicAddressTest, RetriesWaitLongerEachTimeUntilAnAddressComes)
{
    withoutStun();
    // Both services have to fail, since an answer from either could supply the address. Two failed
    // rounds lead to waits of 2 and 4 seconds; the third round succeeds, which makes three echo
    // requests and no wait of 6 seconds.
    for (int failing = 0; failing < 2; ++failing) {
        backend().server->pushOverride("/", overrideWith(500, std::string(R"({"error": {"reason": "down"}})")));
        backend().server->pushOverride("/json", overrideWith(500, std::string(R"({"error": {"reason": "down"}})")));
    }
    VpnController& vpn = make(true);
    settle(vpn.publicAddress().detectCountry(true));
    EXPECT_EQ(sleepsOf(std::chrono::seconds(2)), 1);
    EXPECT_EQ(sleepsOf(std::chrono::seconds(4)), 1);
    EXPECT_EQ(sleepsOf(std::chrono::seconds(6)), 0);
    EXPECT_EQ(requestsTo("/"), 3u);
    EXPECT_EQ(countries_, QStringList{text("SG")});
    EXPECT_EQ(vpn.currentIp(), text("127.0.0.1"));
}

TEST_F(PublicAddressTest, ANewAddressClearsTheProviderAndKeepsTheLastKnownOne)
{
    VpnController& vpn = make(true);
    run(vpn.detectCountryOnce());
    run(vpn.refreshIpInfo());
    ASSERT_EQ(vpn.currentIsp(), text("Loopback Net & Co"));

    // The backend knows no provider for this address.
    run(vpn.publicAddress().setCurrentIp(text("192.0.2.77")));
    run(vpn.refreshIpInfo());
    const std::vector<Json> lookUps = backend().logOf("/api/v3/isp/lookup");
    ASSERT_GE(lookUps.size(), 2u);
    EXPECT_EQ(lookUps[1]["params"]["ip"], "192.0.2.77");
    // Two layers are compared: the public address object drops the provider along with the old
    // address, while the controller's getters go on giving the last provider that was known.
    EXPECT_EQ(vpn.publicAddress().ispName(), QString());
    EXPECT_EQ(vpn.currentIp(), text("192.0.2.77"));
    EXPECT_EQ(vpn.currentIsp(), text("Loopback Net & Co"));
    EXPECT_EQ(vpn.currentIspKeyword(), text("loopnet"));

    vpn.publicAddress().resetIpInfo();
    EXPECT_EQ(vpn.currentIp(), text("192.0.2.77")) << "the last non-empty address";

    vpn.setTunneledFlag(true);
    run(vpn.publicAddress().setCurrentIp(text("192.0.2.78")));
    EXPECT_EQ(vpn.currentIp(), text("192.0.2.77")) << "nothing changes while tunneled";
    vpn.setTunneledFlag(false);
}

TEST(PublicAddressValues, AddressesAndCountriesAreCheckedForm)
{
    EXPECT_EQ(checkedIp(text(" 192.0.2.1 ")), text("192.0.2.1"));
    EXPECT_EQ(checkedIp(text("::ffff:127.0.0.1")), text("::ffff:127.0.0.1"));
    // The last entry holds two valid addresses parted by a line break: only white space at the
    // ends is forgiven.
    for (const char* bad : {"", "host.example", "1.2.3.4:80", "fe80::1%2", "1.2.3.4\n5.6.7.8"})
        EXPECT_EQ(checkedIp(text(bad)), QString()) << bad;
    EXPECT_EQ(checkedCountry(text("sg\n")), text("SG"));
    // A country is two ASCII letters: "ÄÖ" has the right length and consists of letters but is
    // still turned down. The literal is read as UTF-8 so that it arrives as two characters.
    for (const char* bad : {"", "S", "SGP", "S_", "1A", "ÄÖ"})
        EXPECT_EQ(checkedCountry(QString::fromUtf8(bad)), QString()) << bad;
}

}  // namespace
}  // namespace app::testing
