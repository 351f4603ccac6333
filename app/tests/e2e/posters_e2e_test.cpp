// The rewards a signed-in user meets on the home screen and the poster
// pages, through the built program on the end-to-end harness (Brask under
// Xvfb against testing/backend as a process, alice's stored user seeded,
// Downloads in the test's folder): the daily check-in with its pop-up, the
// footer's rotation, the referral poster saved, e-mailed and shared (the
// clipboard read with xclip), the gift poster saved with its texts on the
// server, a used card's status, and a link's card number that cannot leave
// Downloads. Screenshots in build/test-artifacts/posters_e2e/.
#include "e2e/brask_session.h"

#include <QDir>
#include <QFile>
#include <QImage>

#include <iostream>

namespace {

using app::Json;
using app::e2e::aliceRecord;
using app::e2e::BraskSession;
using app::e2e::ProbeEntry;
using app::e2e::ProbeMatch;

class PostersEndToEnd : public app::e2e::E2eTest {
protected:
    QString artifactName() const override { return QStringLiteral("posters_e2e"); }

    void launchAsAlice()
    {
        BraskSession& brask = session();
        brask.queueOverride("/api/v3/ping", {{"delay_ms", 5000}, {"port", brask.messagePort()}});
        // One-second banner ticks, so that the footer's rotation is seen.
        brask.patchConfiguration({{"config", {{"ads_banner_time_multiplier", "1"}}}});
        ASSERT_TRUE(QDir().mkpath(downloads()));
        ASSERT_TRUE(QDir().mkpath(brask.path(QStringLiteral("config"))));
        QFile dirs(brask.path(QStringLiteral("config/user-dirs.dirs")));
        ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
        dirs.write("XDG_DOWNLOAD_DIR=\"" + downloads().toLocal8Bit() + "\"\n");
        dirs.close();
        ASSERT_TRUE(QDir().mkpath(temporary()));
        brask.setBraskVariable(QStringLiteral("TMPDIR"), temporary());
        brask.seedPreferences({{"privacyPolicyAgreed", true}, {"langCode", "en"}});
        brask.seedSecure(QStringLiteral("user"), QString::fromLatin1(aliceRecord));
        ASSERT_NO_FATAL_FAILURE(brask.launch());
        ASSERT_TRUE(brask.waitFor(ProbeMatch::named(QStringLiteral("home")))) << brask.probeDump();
    }
    QString downloads() { return session().path(QStringLiteral("downloads")); }
    QString temporary() { return session().path(QStringLiteral("tmp")); }

    // A click on the entry, scrolled into the poster page first when it shows.
    void tap(const ProbeMatch& match)
    {
        const auto entry = session().reveal(match, {QStringLiteral("poster_scroll")});
        ASSERT_TRUE(entry) << match.describe() << "\n" << session().probeDump();
        ASSERT_TRUE(session().click(*entry));
    }
    void tap(const QString& name) { tap(ProbeMatch{name, {}, {}, true}); }
    void typeInto(const QString& name, const QString& text)
    {
        ASSERT_TRUE(session().typeInto(ProbeMatch::named(name), text, {QStringLiteral("poster_scroll")}))
            << name.toStdString() << "\n"
            << session().probeDump();
    }
    void open(const QString& link)
    {
        ASSERT_EQ(session().launchAgain({QStringLiteral("brask://app/open/") + link}), 0) << link.toStdString();
    }
    // A control-port document of the backend ("/outbox", "/cards").
    Json control(const QString& path)
    {
        QByteArray output;
        const int port = session().backendPorts().value("control", 0);
        session().runInClient({QStringLiteral("curl"), QStringLiteral("-sS"),
                               QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path)},
                              &output);
        return Json::parse(output.toStdString(), nullptr, false);
    }
    void closeDialog()
    {
        ASSERT_NO_FATAL_FAILURE(tap(QStringLiteral("popup_dismiss_button")));
        ASSERT_TRUE(session().waitUntilGone(ProbeMatch::named(QStringLiteral("popup_dismiss_button"))))
            << session().probeDump();
    }
    // The advertisement pop-up closed once its countdown has run out.
    void closeAdPopup()
    {
        ASSERT_TRUE(session().waitFor(ProbeMatch::named(QStringLiteral("ad_close")))) << session().probeDump();
        for (const char* count : {"3", "2", "1"})
            ASSERT_TRUE(session().waitUntilGone({QStringLiteral("ad_close"), QString::fromLatin1(count), {}, false}));
        ASSERT_NO_FATAL_FAILURE(tap(QStringLiteral("ad_close")));
        ASSERT_TRUE(session().waitUntilGone(ProbeMatch::named(QStringLiteral("ad_close")))) << session().probeDump();
    }
    std::vector<int> checkInValues()
    {
        std::vector<int> values;
        for (const Json& event : session().analyticsEvents("check_in"))
            values.push_back(event.value("parameters", Json::object()).value("value", -1));
        return values;
    }
    // Whether the saved picture holds a pixel of `colour`.
    static bool holdsColour(const QImage& picture, const QColor& colour)
    {
        for (int y = 0; y < picture.height(); y += 1)
            for (int x = 0; x < picture.width(); x += 1) {
                const QColor pixel = picture.pixelColor(x, y);
                if (std::abs(pixel.red() - colour.red()) < 30 && std::abs(pixel.green() - colour.green()) < 30
                    && std::abs(pixel.blue() - colour.blue()) < 30)
                    return true;
            }
        return false;
    }
};

TEST_F(PostersEndToEnd, CheckInFooterPostersAndGiftCards)
{
    BraskSession& brask = session();
    ASSERT_NO_FATAL_FAILURE(launchAsAlice());

    // The footer at one-second ticks: A twice, then B.
    ASSERT_TRUE(brask.waitFor({QStringLiteral("ad_text"), QStringLiteral("Footer A"), {}, false})) << brask.probeDump();
    ASSERT_TRUE(brask.waitFor({QStringLiteral("ad_text"), QStringLiteral("Footer B"), {}, false})) << brask.probeDump();
    keep(QStringLiteral("footer"));

    // A check-in: the "checkin" pop-up counts 3, 2, 1 and the success reads 1/5.
    ASSERT_NO_FATAL_FAILURE(tap(QStringLiteral("checkin_card")));
    for (const char* count : {"3", "2", "1"})
        ASSERT_TRUE(brask.waitFor({QStringLiteral("ad_close"), QString::fromLatin1(count), {}, false})) << count;
    ASSERT_TRUE(brask.waitFor(ProbeMatch::containing(QStringLiteral("1 of 5")))) << brask.probeDump();
    keep(QStringLiteral("checked_in"));
    ASSERT_NO_FATAL_FAILURE(closeDialog());
    ASSERT_NO_FATAL_FAILURE(closeAdPopup());

    // A second one the same day is refused with the next time.
    ASSERT_NO_FATAL_FAILURE(tap(QStringLiteral("checkin_card")));
    ASSERT_TRUE(brask.waitFor(ProbeMatch::containing(QStringLiteral("Already checked in")))) << brask.probeDump();
    ASSERT_TRUE(brask.waitFor(ProbeMatch::containing(QStringLiteral("Next check-in: 20")))) << brask.probeDump();
    keep(QStringLiteral("already_checked_in"));
    ASSERT_TRUE(app::e2e::waitUntil([&] { return checkInValues().size() == 2; }, 20'000));
    EXPECT_EQ(checkInValues(), (std::vector<int>{1, 0}));
    ASSERT_NO_FATAL_FAILURE(closeDialog());
    // Each tap prepares the "checkin" pop-up again; it covers the window until closed.
    if (brask.waitFor(ProbeMatch::named(QStringLiteral("ad_close")), 5000)) {
        ASSERT_NO_FATAL_FAILURE(closeAdPopup());
    }

    // The referral poster: personalised, saved, e-mailed and shared.
    ASSERT_NO_FATAL_FAILURE(open(QStringLiteral("sharePoster")));
    ASSERT_NO_FATAL_FAILURE(tap(QStringLiteral("poster_personalize_toggle")));
    ASSERT_NO_FATAL_FAILURE(typeInto(QStringLiteral("poster_message_field"), QStringLiteral("Come along")));
    ASSERT_NO_FATAL_FAILURE(typeInto(QStringLiteral("poster_signature_field"), QStringLiteral("Ann")));
    ASSERT_TRUE(brask.waitFor({QStringLiteral("poster_subtitle"), QStringLiteral("— Ann"), {}, false}))
        << brask.probeDump();
    ASSERT_NO_FATAL_FAILURE(tap(QStringLiteral("poster_save")));
    const QString saved = downloads() + QStringLiteral("/brask_poster.png");
    ASSERT_TRUE(app::e2e::waitUntil([&] { return !QImage(saved).isNull(); }, 20'000));
    const auto card = brask.waitFor(ProbeMatch::named(QStringLiteral("poster_card")));
    ASSERT_TRUE(card);
    EXPECT_EQ(QImage(saved).size(), card->rect.size());
    EXPECT_TRUE(holdsColour(QImage(saved), QColor(0, 255, 0))) << "the share poster's text is green";
    keep(QStringLiteral("share_poster"));

    ASSERT_NO_FATAL_FAILURE(typeInto(QStringLiteral("email_field"), QStringLiteral("bob@example.org")));
    ASSERT_NO_FATAL_FAILURE(tap(QStringLiteral("code_email_send")));
    ASSERT_TRUE(brask.waitFor(ProbeMatch::named(QStringLiteral("code_email_success_dialog")))) << brask.probeDump();
    const Json outbox = control(QStringLiteral("/outbox"));
    bool mailed = false;
    for (const Json& entry : outbox.is_array() ? outbox : Json::array())
        mailed =
            mailed || (entry.value("contact", "") == "bob@example.org" && entry.value("message", "") == "Come along");
    EXPECT_TRUE(mailed) << outbox.dump();
    ASSERT_NO_FATAL_FAILURE(closeDialog());

    ASSERT_NO_FATAL_FAILURE(tap(QStringLiteral("poster_share")));
    QByteArray targets;
    ASSERT_TRUE(app::e2e::waitUntil(
        [&] {
            targets.clear();
            brask.runInClient({QStringLiteral("env"), QStringLiteral("DISPLAY=") + brask.displayName(),
                               QStringLiteral("xclip"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                               QStringLiteral("-t"), QStringLiteral("TARGETS"), QStringLiteral("-o")},
                              &targets);
            return targets.contains("image/png");
        },
        20'000))
        << targets.toStdString();
    EXPECT_TRUE(QDir(temporary())
                    .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
                    .filter(QStringLiteral("brask"))
                    .isEmpty())
        << QDir(temporary()).entryList().join(QLatin1Char(' ')).toStdString();

    // The gift poster of alice's unused card: its /media background, saved with its texts on the server.
    ASSERT_NO_FATAL_FAILURE(open(QStringLiteral("giftCode?card_no=SC-ALICE-2")));
    ASSERT_TRUE(brask.waitForRequest("/media/gift_poster_bg.png")) << "the configured background";
    ASSERT_NO_FATAL_FAILURE(tap(QStringLiteral("poster_personalize_toggle")));
    ASSERT_NO_FATAL_FAILURE(typeInto(QStringLiteral("poster_signature_field"), QStringLiteral("Ann")));
    ASSERT_NO_FATAL_FAILURE(tap(QStringLiteral("poster_save")));
    ASSERT_TRUE(app::e2e::waitUntil(
        [&] { return QFile::exists(downloads() + QStringLiteral("/brask_gift_SC-ALICE-2.png")); }, 20'000));
    ASSERT_TRUE(app::e2e::waitUntil(
        [&] {
            const Json cards = control(QStringLiteral("/cards"));
            for (const Json& held : cards.is_array() ? cards : Json::array())
                if (held.value("number", "") == "SC-ALICE-2" && held.value("sender_name", "") == "Ann")
                    return true;
            return false;
        },
        20'000));
    keep(QStringLiteral("gift_poster"));

    // A used card shows only its poster and its status.
    ASSERT_NO_FATAL_FAILURE(open(QStringLiteral("giftCode?card_no=SC-ALICE-1")));
    ASSERT_TRUE(brask.waitFor(ProbeMatch::named(QStringLiteral("gift_used_box")))) << brask.probeDump();
    EXPECT_TRUE(brask.waitUntilGone(ProbeMatch::named(QStringLiteral("poster_save"))));
    keep(QStringLiteral("used_gift"));

    // A card number from a link stays inside Downloads.
    ASSERT_NO_FATAL_FAILURE(open(QStringLiteral("giftCode?custom=true&number=../../x&state=enable")));
    ASSERT_NO_FATAL_FAILURE(tap(QStringLiteral("poster_save")));
    ASSERT_TRUE(app::e2e::waitUntil(
        [&] { return QFile::exists(downloads() + QStringLiteral("/brask_gift_______x.png")); }, 20'000))
        << QDir(downloads()).entryList().join(QLatin1Char(' ')).toStdString();
    EXPECT_FALSE(QFile::exists(session().path(QStringLiteral("x.png"))));
}

}  // namespace
