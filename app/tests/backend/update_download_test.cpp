// The download dialog's work against testing/backend's /downloads/ over
// real HTTPS: a package signed at test time reaches "inAppUpdate"; bodies
// without a usable length keep the ring at 0; each failing step shows its
// own message, opens the browser once and hands nothing over.
#include "update_fixture.h"

#include "foundation/host_channel.h"

#include <QDir>
#include <QFile>

#include <openssl/evp.h>
#include <openssl/pem.h>

namespace app::testing {
namespace {

// A P-256 key of the test's own, signing as the provider does (SHA-256, DER).
class SigningKey {
public:
    SigningKey() : key_(EVP_EC_gen("P-256")) {}
    ~SigningKey() { EVP_PKEY_free(key_); }
    // Copying is off because the destructor frees key_; a copy would free the same key a second
    // time.
    SigningKey(const SigningKey&) = delete;
    SigningKey& operator=(const SigningKey&) = delete;

    QByteArray publicPem() const
    {
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_PUBKEY(bio, key_);
        char* data = nullptr;
        const long size = BIO_get_mem_data(bio, &data);
        // data points into the BIO's own buffer, so the bytes are copied into pem before BIO_free
        // releases that buffer.
        QByteArray pem(data, int(size));
        BIO_free(bio);
        return pem;
    }
    QByteArray sign(const QByteArray& bytes) const
    {
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        size_t size = 0;
        EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, key_);
        // With a null buffer this call only reports the largest size the signature can have; the
        // second call writes the signature and sets size to the length used.
        EVP_DigestSign(context, nullptr, &size, reinterpret_cast<const unsigned char*>(bytes.constData()),
                       bytes.size());
        QByteArray signature(int(size), '\0');
        EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &size,
                       reinterpret_cast<const unsigned char*>(bytes.constData()), bytes.size());
        EVP_MD_CTX_free(context);
        // The DER form of a P-256 signature varies in length: the maximum is 72 bytes, but the
        // result is often 70 or 71. Without the cut, the .sig file would end in stray zero bytes.
        signature.resize(int(size));
        return signature;
    }

private:
    EVP_PKEY* key_;
};

// ASSERT_TRUE ends only this function, so after a failed open the caller goes on with the test
// already marked as failed.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray readFile(const QString& path)
{
    // A file that cannot be opened reads the same as an empty one, so the cases that need a file
    // to be absent ask QFile::exists instead.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class UpdateDownloadTest : public UpdateFixture {
protected:
    void SetUp() override
    {
        UpdateFixture::SetUp();
        // Real timers: the dialog's 30-second wait never ends within a case.
        realTimer = std::make_shared<QtDelayTimer>();
        dependencies.timer = realTimer;
        // More than the loopback connection's socket buffers hold at once, so
        // the body arrives in parts even when the test's thread is slow to
        // read, and the ring shows a step below 100 before the end. Letters
        // from a fixed pseudo-random sequence, so that a gzip body is about
        // as long as the package (a repeating pattern reads as a bomb).
        constexpr int packageBytes = 16 << 20;
        package.resize(packageBytes);
        quint32 seed = 12345;
        for (int i = 0; i < packageBytes; ++i) {
            // The unsigned product wraps modulo 2^32, and the fixed start gives the same package
            // on each run. The letter comes from the top byte, because the low bits of such a
            // generator repeat after a few steps: a top byte of 27 gives 27 % 26 = 1, the letter
            // B.
            seed = seed * 1664525u + 1013904223u;
            package[i] = char('A' + (seed >> 24) % 26);
        }
        // Named after the test, since the backend and its folder are shared.
        name = QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name())
            + QStringLiteral(".pkg");
        signature = key.sign(package);
        publish(name, package, signature);
        const QDir folder(backend().downloads.path());
        writeFile(folder.filePath(QStringLiteral("unsigned-") + name), package);
        writeFile(rootPath(QStringLiteral("update_key.pem")), key.publicPem());
        dependencies.publicKeyFile = rootPath(QStringLiteral("update_key.pem"));
        // The base SetUp already built a service, from dependencies without the real timer and the
        // key file. This one replaces it once both are set.
        updates = std::make_unique<UpdateService>(dependencies);
    }

    // The signature is not checked against the bytes, so a case can publish a package with a
    // signature made for other content.
    static void publish(const QString& file, const QByteArray& bytes, const QByteArray& signature)
    {
        const QDir folder(backend().downloads.path());
        writeFile(folder.filePath(file), bytes);
        writeFile(folder.filePath(file + QStringLiteral(".sig")), signature);
    }
    QString url(const QString& file) const { return backend().base() + QStringLiteral("/downloads/") + file; }
    std::string path(const QString& file) const { return "/downloads/" + file.toStdString(); }
    QString downloaded(const QString& suffix = QString()) const
    {
        return rootPath(QStringLiteral("Downloads/brask_mac.pkg") + suffix);
    }

    // The dialog from its opening until it may be closed.
    std::shared_ptr<UpdateDownload> download(const QString& from)
    {
        // The work and the opener are set before run(), because showDownloadDialog starts the
        // download itself. The work reaches updates through this, so a service that a case swaps
        // in later is the one used.
        auto state = std::make_shared<UpdateDownload>(QStringLiteral("Update"), from, realTimer);
        state->setWork(
            [this](std::shared_ptr<UpdateDownload> running) { return updates->downloadAndInstall(running); });
        state->setBrowserOpener([this](const QString& link) { openedLinks.append(link); });
        run(screens->showDownloadDialog(state));
        return state;
    }

    std::shared_ptr<QtDelayTimer> realTimer;
    SigningKey key;
    QByteArray package;
    QByteArray signature;
    QString name;
};

TEST_F(UpdateDownloadTest, ASignedPackageIsHandedToTheDesktopProgram)
{
    const auto state = download(url(name) + QStringLiteral("?v=1.1.0"));
    EXPECT_TRUE(state->installed());
    EXPECT_EQ(state->messageKey(), QStringLiteral("update_ota_installed"));
    EXPECT_TRUE(state->canDismiss());
    ASSERT_EQ(channel->calls().size(), 1);
    EXPECT_EQ(channel->calls()[0].method, QStringLiteral("inAppUpdate"));
    EXPECT_EQ(channel->calls()[0].arguments, (Json{{"installerPath", downloaded().toStdString()}}));
    EXPECT_EQ(readFile(downloaded()), package);
    EXPECT_EQ(readFile(downloaded(QStringLiteral(".sig"))), signature);
    EXPECT_FALSE(QFile::exists(downloaded(QStringLiteral(".part"))));
    EXPECT_EQ(state->progressText(), QStringLiteral("100%"));
    // This has to stop the test when the list is empty, since first() needs at least one element.
    ASSERT_FALSE(screens->progressSeen.isEmpty());
    EXPECT_LT(screens->progressSeen.first(), 100.0);
    EXPECT_TRUE(openedLinks.isEmpty());
    // Both requests, the signature's with the query kept.
    const auto signatureRequests = backend().logOf(path(name + QStringLiteral(".sig")));
    // The suffix is added to the path and not after the query: a package at x.pkg?v=1.1.0 has its
    // signature requested at x.pkg.sig?v=1.1.0.
    ASSERT_EQ(signatureRequests.size(), 1u);
    EXPECT_EQ(signatureRequests[0]["params"]["v"], "1.1.0");
    EXPECT_FALSE(state->offersWebDownload()) << "nothing to download once installed";
}

// A chunked body carries no Content-Length, and with gzip a length would count compressed bytes,
// so neither gives a total to divide by. The package must still be installed.
TEST_F(UpdateDownloadTest, WithoutAUsableLengthTheRingStaysAtZero)
{
    for (const char* shape : {R"({"chunked": true})", R"({"gzip": true})"}) {
        SCOPED_TRACE(shape);
        screens->progressSeen.clear();
        channel->calls();
        backend().server->pushOverride(path(name), backend::Override::fromJson(shape));
        const auto state = download(url(name));
        EXPECT_TRUE(state->installed());
        EXPECT_EQ(readFile(downloaded()), package);
        for (double seen : std::as_const(screens->progressSeen))
            EXPECT_EQ(seen, 0.0);
        EXPECT_EQ(state->progressText(), QStringLiteral("0%"));
    }
    // The count runs over the whole loop: one hand-over for each of the two shapes.
    EXPECT_EQ(channel->calls().size(), 2);
}

TEST_F(UpdateDownloadTest, AFailedTransferOpensTheBrowserOnceAndHandsNothingOver)
{
    // shape is the backend's altered answer for the package; without one, the address in from is
    // enough to make the download fail.
    struct Row {
        const char* name;
        std::optional<std::string> shape;
        QString from;
    };
    // The limit of 512 MiB is 536870912 bytes, so a body of 600000000 is over it. The "no
    // signature" row can fetch its package and fails only at the .sig file, which SetUp did not
    // write for it.
    const std::vector<Row> rows = {
        {"cut short", R"({"truncate_after": 1000})", url(name)},
        {"missing", std::nullopt, url(QStringLiteral("missing.pkg"))},
        {"over 512 MiB", R"({"body_bytes": 600000000})", url(name)},
        {"not https", std::nullopt, QString(url(name)).replace(QStringLiteral("https:"), QStringLiteral("http:"))},
        {"no signature", std::nullopt, url(QStringLiteral("unsigned-") + name)},
        {"unreachable", std::nullopt, QStringLiteral("https://127.0.0.1:1/nothing.pkg")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Cleared for each row, so that the link counts below belong to one dialog.
        openedLinks.clear();
        if (row.shape)
            backend().server->pushOverride(path(name), backend::Override::fromJson(*row.shape));
        const auto state = download(row.from);
        EXPECT_TRUE(state->failed());
        EXPECT_EQ(state->messageKey(), QStringLiteral("update_ota_download_error"));
        EXPECT_EQ(openedLinks, QStringList{row.from});
        EXPECT_TRUE(state->offersWebDownload());
        EXPECT_FALSE(QFile::exists(downloaded(QStringLiteral(".part"))));
        // A second error in the same dialog opens nothing more.
        state->fail(QStringLiteral("update_ota_install_error"));
        EXPECT_EQ(openedLinks.size(), 1);
    }
    EXPECT_TRUE(channel->calls().isEmpty());
}

TEST_F(UpdateDownloadTest, APackageThatFailsTheCheckOrTheInstallationShowsTheInstallError)
{
    // The signature of another file.
    const QString forged = QStringLiteral("forged-") + name;
    // The signature is well formed and made with the right key, but over other bytes. The download
    // therefore succeeds and only the check of the package can fail.
    publish(forged, package, key.sign(QByteArray("something else")));
    auto state = download(url(forged));
    EXPECT_EQ(state->messageKey(), QStringLiteral("update_ota_install_error"));
    EXPECT_TRUE(channel->calls().isEmpty());
    EXPECT_FALSE(QFile::exists(downloaded()));
    EXPECT_EQ(openedLinks.size(), 1);

    // The desktop program refuses.
    channel->queueReply(QStringLiteral("inAppUpdate"),
                        HostReply::failure({QStringLiteral("INSTALL_FAILED"), QStringLiteral("Installer failed"),
                                            Json("update: the package's signature is not valid")}));
    state = download(url(name));
    EXPECT_EQ(state->messageKey(), QStringLiteral("update_ota_install_error"));
    // The forged package made no call, so this one is the hand-over that the desktop program
    // refused.
    EXPECT_EQ(channel->calls().size(), 1);
    EXPECT_FALSE(state->installed());

    // No downloads folder.
    dependencies.downloadsFolder = [] { return QString(); };
    updates = std::make_unique<UpdateService>(dependencies);
    state = download(url(name));
    EXPECT_EQ(state->messageKey(), QStringLiteral("update_ota_error"));
    // Still the one call from before: without a folder the work ends ahead of the hand-over, with
    // a message of its own.
    EXPECT_EQ(channel->calls().size(), 1);
}

TEST_F(UpdateDownloadTest, AfterTheInstallationAForcedCheckDoesNotOfferThatVersionAgain)
{
    // The app is at 1.0.0 from UpdateFixture::SetUp, below force_version 1.0.5, so the prompt is
    // forced.
    applyConfig({{"version", "1.1.0"}, {"force_version", "1.0.5"}, {"url", url(name).toStdString()}});
    backend::Override again;
    again.data =
        Json{{"status", "ok"},
             {"config", Json::object()},
             {"app_update", {{"version", "1.1.0"}, {"force_version", "1.0.5"}, {"url", url(name).toStdString()}}}}
            .dump();
    backend().server->pushOverride("/api/v3/configurations", again);
    screens->promptAnswers = {true};
    run(updates->checkForUpdate(false, false, true));
    // run() ends with the first check, while the one that follows the installation is still to
    // come. Both conditions are needed, because the configuration request is logged while that
    // second check is still running.
    ASSERT_TRUE(waitUntil(
        [&] { return backend().logOf("/api/v3/configurations").size() == 1 && !updates->isUpdating(); }, 20'000));
    settle();
    // The last three steps are the second check's. The backend still offers 1.1.0 and the app
    // still reports 1.0.0, yet the check ends in "no update".
    EXPECT_EQ(screens->steps,
              (QStringList{"loading", "hide loading", "prompt forced", "download", "update_ota_installed", "loading",
                           "hide loading", "no update"}));
    EXPECT_EQ(events(QStringLiteral("in_app_update")).size(), 1u);
}

}  // namespace
}  // namespace app::testing
