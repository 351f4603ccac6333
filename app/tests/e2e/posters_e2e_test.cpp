// The rewards a signed-in user meets on the home screen and the poster
// pages, through the built program on the end-to-end harness (Brask under
// Xvfb against testing/backend as a process, alice's stored user seeded,
// Downloads in the test's folder): the daily check-in with its pop-up, the
// footer's rotation, the referral poster saved, e-mailed and shared (the
// clipboard read with xclip), the gift poster of a coupon-centre card saved
// with its texts on the server, a used card's status, and a link's card
// number that cannot leave Downloads. Screenshots in
// build/test-artifacts/posters_e2e/.
#include "e2e/brask_session.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>

#include <functional>
#include <iostream>
#include <map>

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
    QStringList temporaryEntries()
    {
        return QDir(temporary()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    // A click on the entry, scrolled into the poster page or the card list first when it shows.
    void tap(const ProbeMatch& match)
    {
        const auto entry = session().reveal(match, {QStringLiteral("poster_scroll"), QStringLiteral("credit_scroll")});
        ASSERT_TRUE(entry) << match.describe() << "\n" << session().probeDump();
        ASSERT_TRUE(session().click(*entry));
    }
    void tap(const QString& name) { tap(ProbeMatch{name, {}, {}, true}); }
    // Taps `name` until `done` holds: a page can still move under the
    // pointer after the probe showed it (a poster page rebuilds its cards
    // when its account data arrives), so one tap may miss.
    void tapUntil(const QString& name, const std::function<bool()>& done)
    {
        for (int attempt = 0; attempt < 4; ++attempt) {
            ASSERT_NO_FATAL_FAILURE(tap(name));
            if (app::e2e::waitUntil(done, 5000))
                return;
        }
        FAIL() << name.toStdString() << " did not take\n" << session().probeDump();
    }
    bool shown(const QString& name) { return session().waitFor(ProbeMatch::named(name), 0).has_value(); }
    void typeInto(const QString& name, const QString& text)
    {
        ASSERT_TRUE(session().typeInto(ProbeMatch::named(name), text, {QStringLiteral("poster_scroll")}))
            << name.toStdString() << "\n"
            << session().probeDump();
    }
    // The field emptied with its clear button, then `text` typed into it.
    void replaceText(const QString& field, const QString& clear, const QString& text)
    {
        if (shown(clear)) {
            ASSERT_NO_FATAL_FAILURE(tapUntil(clear, [&] {
                const auto entry = session().waitFor(ProbeMatch::named(field), 0);
                return entry && entry->text.isEmpty();
            }));
        }
        ASSERT_NO_FATAL_FAILURE(typeInto(field, text));
        ASSERT_TRUE(session().waitFor({field, text, {}, false})) << session().probeDump();
    }
    void open(const QString& link)
    {
        ASSERT_EQ(session().launchAgain({QStringLiteral("brask://app/open/") + link}), 0) << link.toStdString();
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
    // How long the footer showed each text over `rounds` whole rounds of its
    // rotation, each from one start of "Footer B" to the next; empty when
    // the rounds did not come round.
    std::map<QString, qint64> footerTimes(int rounds)
    {
        QElapsedTimer clock;
        clock.start();
        std::map<QString, qint64> times;
        QString shown;
        qint64 since = 0;
        int started = -1;
        const bool done = app::e2e::waitUntil(
            [&] {
                const auto entry = session().waitFor(ProbeMatch::named(QStringLiteral("ad_text")), 0);
                const QString now = entry ? entry->text : QString();
                if (now == shown)
                    return false;
                const qint64 at = clock.elapsed();
                if (started >= 0)
                    times[shown] += at - since;
                if (now == QLatin1String("Footer B"))
                    ++started;
                shown = now;
                since = at;
                return started == rounds;
            },
            rounds * 20'000);
        return done ? times : std::map<QString, qint64>();
    }
    // The clipboard's content as `target`, read with xclip on Brask's display.
    QByteArray clipboard(const QString& target)
    {
        QByteArray output;
        session().runInClient({QStringLiteral("env"), QStringLiteral("DISPLAY=") + session().displayName(),
                               QStringLiteral("xclip"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                               QStringLiteral("-t"), target, QStringLiteral("-o")},
                              &output);
        return output;
    }
    std::optional<Json> cardOnServer(const std::string& number)
    {
        for (const Json& card : session().controlGet(QStringLiteral("/cards")))
            if (card.value("number", "") == number)
                return card;
        return std::nullopt;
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

    // (2) The footer at one-second ticks: A (weight 2) stays for two
    // displays of a tick each, then B for one. Over four rounds A's share of
    // the time is two thirds; equal turns would give a half.
    ASSERT_TRUE(brask.waitFor({QStringLiteral("ad_text"), QStringLiteral("Footer A"), {}, false})) << brask.probeDump();
    keep(QStringLiteral("footer"));
    const std::map<QString, qint64> times = footerTimes(4);
    ASSERT_EQ(times.size(), 2u) << brask.probeDump();
    std::cout << "footer: " << times.at(QStringLiteral("Footer A")) << " ms of A, "
              << times.at(QStringLiteral("Footer B")) << " ms of B" << std::endl;
    const double shareOfA = double(times.at(QStringLiteral("Footer A")))
        / double(times.at(QStringLiteral("Footer A")) + times.at(QStringLiteral("Footer B")));
    EXPECT_GT(shareOfA, 0.58);
    EXPECT_LT(shareOfA, 0.75);

    // (1) A check-in: the "checkin" pop-up counts 3, 2, 1 and the success reads 1 of 5.
    ASSERT_NO_FATAL_FAILURE(tap(QStringLiteral("checkin_card")));
    for (const char* count : {"3", "2", "1"})
        ASSERT_TRUE(brask.waitFor({QStringLiteral("ad_close"), QString::fromLatin1(count), {}, false})) << count;
    ASSERT_TRUE(brask.waitFor(ProbeMatch::containing(QStringLiteral("1 of 5")))) << brask.probeDump();
    keep(QStringLiteral("checked_in"));
    ASSERT_NO_FATAL_FAILURE(closeDialog());
    ASSERT_NO_FATAL_FAILURE(closeAdPopup());
    ASSERT_TRUE(brask.waitFor({QStringLiteral("checkin_card_status"), QStringLiteral("1/5"), {}, false}))
        << brask.probeDump();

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

    // (3) The referral poster: personalised, saved, e-mailed and shared.
    ASSERT_NO_FATAL_FAILURE(open(QStringLiteral("sharePoster")));
    ASSERT_TRUE(brask.waitFor(ProbeMatch::named(QStringLiteral("poster_qr")))) << brask.probeDump();
    keep(QStringLiteral("share_poster_top"));
    ASSERT_NO_FATAL_FAILURE(tapUntil(QStringLiteral("poster_personalize_toggle"),
                                     [&] { return shown(QStringLiteral("poster_message_field")); }));
    // The message starts as the default one, the signature empty.
    ASSERT_TRUE(brask.waitFor(ProbeMatch::named(QStringLiteral("poster_message_field")))) << brask.probeDump();
    ASSERT_NO_FATAL_FAILURE(replaceText(QStringLiteral("poster_message_field"), QStringLiteral("poster_message_clear"),
                                        QStringLiteral("Come along")));
    ASSERT_NO_FATAL_FAILURE(replaceText(QStringLiteral("poster_signature_field"),
                                        QStringLiteral("poster_signature_clear"), QStringLiteral("Ann")));
    ASSERT_TRUE(brask.waitFor({QStringLiteral("poster_subtitle"), QStringLiteral("— Ann"), {}, false}))
        << brask.probeDump();
    ASSERT_TRUE(brask.waitFor({QStringLiteral("poster_title"), QStringLiteral("Come along"), {}, false}))
        << brask.probeDump();
    const QString saved = downloads() + QStringLiteral("/brask_poster.png");
    ASSERT_NO_FATAL_FAILURE(tapUntil(QStringLiteral("poster_save"), [&] { return !QImage(saved).isNull(); }));
    const auto card = brask.waitFor(ProbeMatch::named(QStringLiteral("poster_card")));
    ASSERT_TRUE(card);
    EXPECT_EQ(QImage(saved).size(), card->rect.size());
    EXPECT_TRUE(holdsColour(QImage(saved), QColor(0, 255, 0))) << "the share poster's text is green";
    ASSERT_TRUE(brask.waitFor(ProbeMatch::withText(QStringLiteral("Saved to Downloads as brask_poster.png"))))
        << brask.probeDump();
    keep(QStringLiteral("share_poster"));

    ASSERT_NO_FATAL_FAILURE(typeInto(QStringLiteral("email_field"), QStringLiteral("bob@example.org")));
    ASSERT_NO_FATAL_FAILURE(tap(QStringLiteral("code_email_send")));
    ASSERT_TRUE(brask.waitFor(ProbeMatch::named(QStringLiteral("code_email_success_dialog")))) << brask.probeDump();
    keep(QStringLiteral("poster_mailed"));
    const Json mailed = brask.outbox(QStringLiteral("bob@example.org"));
    ASSERT_EQ(mailed.size(), 1u) << mailed.dump();
    EXPECT_EQ(mailed[0].value("flow", ""), "poster");
    EXPECT_EQ(mailed[0].value("kind", ""), "share");
    EXPECT_EQ(mailed[0].value("redeem_code", ""), "1001");
    EXPECT_EQ(mailed[0].value("sender_name", ""), "Ann");
    EXPECT_EQ(mailed[0].value("message", ""), "Come along");
    EXPECT_EQ(mailed[0].value("qr_link", ""), "https://www.example.org/r?u=1001");
    ASSERT_NO_FATAL_FAILURE(closeDialog());

    // Linux has no share sheet: the poster goes onto the clipboard as a
    // PNG, from a private folder that is gone afterwards.
    const QStringList before = temporaryEntries();
    ASSERT_NO_FATAL_FAILURE(tap(QStringLiteral("poster_share")));
    QByteArray targets;
    ASSERT_TRUE(app::e2e::waitUntil(
        [&] {
            targets = clipboard(QStringLiteral("TARGETS"));
            return targets.contains("image/png");
        },
        20'000))
        << targets.toStdString();
    EXPECT_EQ(QImage::fromData(clipboard(QStringLiteral("image/png")), "PNG").size(), card->rect.size());
    EXPECT_TRUE(app::e2e::waitUntil([&] { return temporaryEntries() == before; }, 10'000))
        << temporaryEntries().join(QLatin1Char(' ')).toStdString();

    // (4) The gift poster of alice's unused card, from its row in the
    // coupon centre: its background from /media; the signature typed on the
    // referral poster is its starting one; saved with its texts on the server.
    ASSERT_NO_FATAL_FAILURE(open(QStringLiteral("redeem")));
    ASSERT_NO_FATAL_FAILURE(
        tapUntil(QStringLiteral("store_credit_card_SC-ALICE-2"), [&] { return shown(QStringLiteral("giftCode")); }));
    ASSERT_TRUE(brask.waitForRequest("/media/gift_poster_bg.png")) << "the configured background";
    ASSERT_NO_FATAL_FAILURE(tapUntil(QStringLiteral("poster_personalize_toggle"),
                                     [&] { return shown(QStringLiteral("poster_message_field")); }));
    ASSERT_TRUE(brask.waitFor({QStringLiteral("poster_signature_field"), QStringLiteral("Ann"), {}, false}))
        << brask.probeDump();
    ASSERT_NO_FATAL_FAILURE(replaceText(QStringLiteral("poster_message_field"), QStringLiteral("poster_message_clear"),
                                        QStringLiteral("Happy birthday")));
    const QString gift = downloads() + QStringLiteral("/brask_gift_SC-ALICE-2.png");
    ASSERT_NO_FATAL_FAILURE(tapUntil(QStringLiteral("poster_save"), [&] { return !QImage(gift).isNull(); }));
    EXPECT_TRUE(holdsColour(QImage(gift), QColor(255, 0, 0))) << "the gift poster's text is red";
    ASSERT_TRUE(app::e2e::waitUntil(
        [&] {
            const std::optional<Json> held = cardOnServer("SC-ALICE-2");
            return held && held->value("sender_name", "") == "Ann" && held->value("message", "") == "Happy birthday";
        },
        20'000))
        << (cardOnServer("SC-ALICE-2") ? cardOnServer("SC-ALICE-2")->dump() : std::string("no card"));
    keep(QStringLiteral("gift_poster"));

    // A used card shows only its poster and its status.
    ASSERT_NO_FATAL_FAILURE(open(QStringLiteral("giftCode?card_no=SC-ALICE-1")));
    ASSERT_TRUE(brask.waitFor(ProbeMatch::named(QStringLiteral("gift_used_box")))) << brask.probeDump();
    EXPECT_TRUE(brask.waitUntilGone(ProbeMatch::named(QStringLiteral("poster_save"))));
    EXPECT_TRUE(brask.waitUntilGone(ProbeMatch::named(QStringLiteral("poster_personalize_card"))));
    keep(QStringLiteral("used_gift"));

    // (5) A card number from a link stays inside Downloads.
    ASSERT_NO_FATAL_FAILURE(open(QStringLiteral("giftCode?custom=true&number=../../x&state=enable")));
    ASSERT_TRUE(brask.waitFor({QStringLiteral("poster_code"), QStringLiteral("../../x"), {}, false}))
        << brask.probeDump();
    const QString custom = downloads() + QStringLiteral("/brask_gift_______x.png");
    ASSERT_NO_FATAL_FAILURE(tapUntil(QStringLiteral("poster_save"), [&] { return !QImage(custom).isNull(); }))
        << QDir(downloads()).entryList().join(QLatin1Char(' ')).toStdString();
    EXPECT_FALSE(QFile::exists(session().path(QStringLiteral("x.png"))));
    EXPECT_FALSE(QFile::exists(downloads() + QStringLiteral("/../../x.png")));
    keep(QStringLiteral("custom_gift"));
}

}  // namespace
