// Site logos against testing/backend over real HTTPS: what each wrapper
// reports for a logo, a reply without one, a refusal and a slow backend, and
// what of the site's address is sent.
#include "backend/web_logo.h"

#include "backend_fixture.h"

#include "backend/message_exception.h"
#include "foundation/locale_model.h"

#include <QBuffer>

namespace app {
namespace {

const std::string logoPath = "/api/v3/web-logo";

TEST(WebLogoSite, OnlySchemeAndHostAreSent)
{
    const struct {
        const char* url;
        const char* sent;
    } cases[] = {
        {"https://user:secret@www.example.org:8443/path?q=1#f", "https://www.example.org"},
        {"HTTP://Example.ORG/a", "http://example.org"},
        {"example.org/news", "https://example.org"},
        {"", ""},
        {"::", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(webLogoSite(QString::fromLatin1(c.url)), QString::fromLatin1(c.sent)) << c.url;
}

TEST(LogoImageFromText, TakesTheTextAfterTheCommaElseAll)
{
    QImage pixel(2, 3, QImage::Format_RGB32);
    pixel.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    pixel.save(&buffer, "PNG");
    const QString base64 = QString::fromLatin1(png.toBase64());
    EXPECT_EQ(logoImageFromText(QStringLiteral("data:image/png;base64,") + base64).size(), QSize(2, 3));
    EXPECT_EQ(logoImageFromText(base64).size(), QSize(2, 3));
    EXPECT_TRUE(logoImageFromText(QStringLiteral("data:,not base64!")).isNull());
    EXPECT_TRUE(logoImageFromText(QString()).isNull());
}

class WebLogoTest : public testing::BackendFixture {
protected:
    struct Reported {
        QStringList logos;
        std::vector<std::exception_ptr> errors;
    };

    Reported request(const QString& url)
    {
        Reported reported;
        run(WebLogo::request(
            *client, model, {}, [&](std::exception_ptr error) { reported.errors.push_back(error); },
            [&](const QString& logo) { reported.logos.append(logo); }, url));
        return reported;
    }

    QList<std::pair<QString, int>> fetch(const QString& url, int index)
    {
        QList<std::pair<QString, int>> answers;
        run(WebLogo::fetch(client, model, {}, index, url, [&](const QString& logo, int at) {
            answers.append({logo, at});
        }));
        return answers;
    }

    LocaleModel model;
};

TEST_F(WebLogoTest, ALogoIsReportedAndOnlyTheSiteIsSent)
{
    const Reported reported = request(QStringLiteral("https://me:pw@www.example.org/private/page?token=1"));
    ASSERT_EQ(reported.logos.size(), 1);
    EXPECT_TRUE(reported.logos[0].startsWith(QStringLiteral("iVBOR")));
    EXPECT_TRUE(reported.errors.empty());
    EXPECT_EQ(backend().logOf(logoPath).at(0)["params"]["url"], "https://www.example.org");
    EXPECT_FALSE(logoImageFromText(reported.logos[0]).isNull());
}

TEST_F(WebLogoTest, AReplyWithoutALogoCallsNothingAndFetchAnswersEmpty)
{
    const Reported reported = request(QStringLiteral("https://nologo.example.org/"));
    EXPECT_TRUE(reported.logos.isEmpty());
    EXPECT_TRUE(reported.errors.empty());
    EXPECT_EQ(fetch(QStringLiteral("https://nologo.example.org/"), 4),
              (QList<std::pair<QString, int>>{{QString(), 4}}));
}

TEST_F(WebLogoTest, ARefusalReachesOnErrorWithItsReason)
{
    const Reported reported = request(QStringLiteral("https://broken.example.org/"));
    EXPECT_TRUE(reported.logos.isEmpty());
    ASSERT_EQ(reported.errors.size(), 1u);
    try {
        std::rethrow_exception(reported.errors[0]);
    } catch (const MessageException& refusal) {
        EXPECT_EQ(refusal.message(), QStringLiteral("logo unavailable"));
    } catch (...) {
        ADD_FAILURE() << "not a MessageException";
    }
    EXPECT_EQ(fetch(QStringLiteral("https://broken.example.org/"), 1),
              (QList<std::pair<QString, int>>{{QString(), 1}}));
}

TEST_F(WebLogoTest, ALogoAboveTheLimitCountsAsMissing)
{
    backend::Override large;
    large.data = Json{{"status", "ok"}, {"base64_logo", std::string(maxWebLogoSize + 1, 'A')}}.dump();
    backend().server->pushOverride(logoPath, large);
    EXPECT_TRUE(request(QStringLiteral("https://www.example.org/")).logos.isEmpty());
}

TEST_F(WebLogoTest, ASlowBackendGivesOneEmptyAnswerWithTheIndexAtTheLimit)
{
    backend().server->pushOverride(logoPath, testing::overrideWith(0, std::nullopt, 4000));
    // The backend would answer with the site's logo, but only after the
    // 3-second limit: the one answer is the empty text, with the index.
    EXPECT_EQ(fetch(QStringLiteral("https://www.example.org/"), 7), (QList<std::pair<QString, int>>{{QString(), 7}}));
    EXPECT_EQ(backend().logOf(logoPath).size(), 1u);
}

}  // namespace
}  // namespace app
