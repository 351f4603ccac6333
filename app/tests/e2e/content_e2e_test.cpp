// The content pages in the built program (the end-to-end harness, see
// brask_session.h): the help page with the remote groups, the FAQ opened at
// one question by a link with its image and its link button, the Chinese
// FAQ under its underscore code, and the contact page's guided tour driven
// by keys, chaining home and remembered across a restart.
#include "e2e/brask_session.h"

#include <QDir>
#include <QFile>

#include <iostream>

namespace {

using app::Json;
using app::e2e::BraskSession;
using app::e2e::ProbeEntry;
using app::e2e::ProbeMatch;

const std::string contentsPath = "/api/v3/web-contents";

class ContentEndToEnd : public app::e2e::E2eTest {
protected:
    QString artifactName() const override { return QStringLiteral("content_e2e"); }

    // Brask up at its first screen. The message host answers its first
    // heartbeat late, so that discovery settles on the HTTPS host (whose
    // not-found answers the App reads as such).
    void launchAtFirstScreen(const QStringList& arguments = {QStringLiteral("--lang=en")},
                             const QString& firstScreen = QStringLiteral("home"))
    {
        BraskSession& brask = session();
        brask.queueOverride("/api/v3/ping", {{"delay_ms", 5000}, {"port", brask.messagePort()}});
        brask.seedPreferences({{"privacyPolicyAgreed", true}});
        ASSERT_NO_FATAL_FAILURE(brask.launch(arguments));
        ASSERT_TRUE(brask.waitFor(ProbeMatch::named(firstScreen))) << brask.probeDump();
    }

    void open(const QString& route)
    {
        ASSERT_EQ(session().launchAgain({QStringLiteral("brask://app/open/") + route}), 0) << route.toStdString();
    }

    std::vector<ProbeEntry> named(const QString& name)
    {
        std::vector<ProbeEntry> found;
        for (const ProbeEntry& entry : session().probeEntries())
            if (entry.name == name)
                found.push_back(entry);
        return found;
    }

    // The web-contents requests of one type, by the language each asked for.
    std::vector<std::string> languagesAsked(const std::string& type)
    {
        std::vector<std::string> languages;
        for (const Json& request : session().requests(contentsPath)) {
            const Json params = request.value("params", Json::object());
            if (params.value("content_type", std::string()) == type)
                languages.push_back(params.value("content_language", std::string()));
        }
        return languages;
    }
};

TEST_F(ContentEndToEnd, TheHelpPageShowsTheRemoteGroupsAndTheFaqOpensAtOneQuestion)
{
    BraskSession& brask = session();
    // Qt hands web links to xdg-open, which hands them to $BROWSER here: a
    // script that writes down each one.
    const QString browser = brask.path(QStringLiteral("browser.sh"));
    const QString launched = brask.path(QStringLiteral("launched.txt"));
    {
        QFile script(browser);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(QStringLiteral("#!/bin/sh\necho \"$1\" >> '%1'\n").arg(launched).toUtf8());
    }
    QFile::setPermissions(browser, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("BROWSER", browser.toLocal8Bit());
    ASSERT_NO_FATAL_FAILURE(launchAtFirstScreen());

    // The configured help groups: the FAQ and the manual link, whose "ftp:"
    // the system cannot open (shown, without action), the group whose items
    // all exclude this platform gone, and the tours' reset.
    ASSERT_NO_FATAL_FAILURE(open(QStringLiteral("helpMenu")));
    const auto manual = brask.waitFor(ProbeMatch::named(QStringLiteral("help_ftp://files.example.org/manual")));
    ASSERT_TRUE(manual) << brask.probeDump();
    EXPECT_FALSE(manual->enabled);
    EXPECT_TRUE(brask.waitFor(ProbeMatch::named(QStringLiteral("help_faq"))));
    EXPECT_TRUE(brask.waitFor(ProbeMatch::named(QStringLiteral("help_toursReset"))));
    EXPECT_TRUE(named(QStringLiteral("help_bugReport")).empty()) << brask.probeDump();
    EXPECT_EQ(named(QStringLiteral("menu_section")).size(), 2u) << brask.probeDump();
    keep(QStringLiteral("help_menu"));

    // The FAQ opened at the question titled "Refund", and only that one.
    ASSERT_NO_FATAL_FAILURE(open(QStringLiteral("faq?title=refund&contain=false")));
    const auto answer = brask.waitFor(ProbeMatch::named(QStringLiteral("faq_answer")));
    ASSERT_TRUE(answer) << brask.probeDump();
    EXPECT_EQ(answer->text, QStringLiteral("Ask for a refund within 7 days."));
    EXPECT_EQ(named(QStringLiteral("faq_answer")).size(), 1u);
    EXPECT_EQ(named(QStringLiteral("faq_question")).size(), 4u) << "the other app's entry is left out";
    // Its image comes from the backend's content proxy.
    EXPECT_TRUE(brask.waitForRequest("/proxy/web-content/en/refund.png")) << "the answer's image was never fetched";
    keep(QStringLiteral("faq_refund"));

    // Its one link button hands the rewritten link to the system.
    const auto link = brask.waitFor(ProbeMatch::named(QStringLiteral("faq_link")));
    ASSERT_TRUE(link) << brask.probeDump();
    EXPECT_EQ(link->text, QStringLiteral("Refund policy"));
    ASSERT_TRUE(brask.click(*link));
    EXPECT_TRUE(app::e2e::waitUntil(
        [&] {
            QFile file(launched);
            return file.open(QIODevice::ReadOnly) && file.readAll().contains("https://www.example.org/refund");
        },
        app::e2e::defaultWaitMs))
        << "nothing reached the browser";
    EXPECT_TRUE(
        app::e2e::waitUntil([&] { return !brask.analyticsEvents("launch_url_faq").empty(); }, app::e2e::defaultWaitMs));
    qunsetenv("BROWSER");
}

TEST_F(ContentEndToEnd, TheChineseFaqIsAskedUnderItsUnderscoreCodeAfterANotFound)
{
    BraskSession& brask = session();
    ASSERT_NO_FATAL_FAILURE(launchAtFirstScreen({QStringLiteral("--lang=zh_hans")}));
    ASSERT_NO_FATAL_FAILURE(open(QStringLiteral("faq")));
    const auto question = brask.waitFor(ProbeMatch::withText(QStringLiteral("如何连接？")));
    ASSERT_TRUE(question) << brask.probeDump();
    EXPECT_EQ(question->name, QStringLiteral("faq_question"));
    // The backend has no "zh-hans" FAQ: one not-found, then one request
    // under "zh_hans".
    EXPECT_EQ(languagesAsked("faq"), (std::vector<std::string>{"zh-hans", "zh_hans"}));
    for (const Json& request : brask.requests(contentsPath))
        EXPECT_NE(request.value("transport", std::string()), "kiv") << request.dump();
    keep(QStringLiteral("faq_zh_hans"));
}

TEST_F(ContentEndToEnd, TheContactTourStepsByKeysChainsHomeAndIsRemembered)
{
    BraskSession& brask = session();
    // A new user who opens the app through a link to the contact page: the
    // contact page is the first screen, and the home tour, not seen yet, is
    // where the contact tour leads.
    brask.showHomeTour();
    ASSERT_NO_FATAL_FAILURE(launchAtFirstScreen(
        {QStringLiteral("--lang=en"), QStringLiteral("brask://app/open/contact")}, QStringLiteral("contact")));
    const auto overlay = brask.waitFor(ProbeMatch::named(QStringLiteral("coach_mark_overlay")));
    ASSERT_TRUE(overlay) << brask.probeDump();
    EXPECT_TRUE(brask.waitFor(ProbeMatch::named(QStringLiteral("contact"))));
    // The tour's three images come from the backend's content proxy.
    EXPECT_TRUE(brask.waitForRequest("/proxy/web-content/en/tour/contact1.png"));
    const auto first = brask.waitFor(ProbeMatch::named(QStringLiteral("tour_next")));
    ASSERT_TRUE(first) << brask.probeDump();
    EXPECT_TRUE(named(QStringLiteral("tour_previous")).empty()) << "no way back from the first step";
    keep(QStringLiteral("contact_tour_first"));

    // A click on the shadow gives the window the keyboard; the forward
    // button keeps the focus.
    ASSERT_TRUE(brask.click(*overlay));
    EXPECT_TRUE(app::e2e::waitUntil(
        [&] {
            const auto next = named(QStringLiteral("tour_next"));
            return !next.empty() && next.front().focus;
        },
        app::e2e::defaultWaitMs))
        << brask.probeDump();
    ASSERT_TRUE(brask.key(QStringLiteral("Return")));
    ASSERT_TRUE(brask.waitFor(ProbeMatch::named(QStringLiteral("tour_previous")))) << brask.probeDump();
    ASSERT_TRUE(brask.key(QStringLiteral("Left")));
    EXPECT_TRUE(app::e2e::waitUntil(
        [&] {
            const auto previous = named(QStringLiteral("tour_previous"));
            return !previous.empty() && previous.front().focus;
        },
        app::e2e::defaultWaitMs))
        << brask.probeDump();
    ASSERT_TRUE(brask.key(QStringLiteral("Right")));
    ASSERT_TRUE(brask.key(QStringLiteral("Return")));
    // The last step's forward button carries the tour's next-step label.
    const auto last = brask.waitFor({QStringLiteral("tour_next"), QStringLiteral("Go home"), {}, false});
    ASSERT_TRUE(last) << brask.probeDump();
    keep(QStringLiteral("contact_tour_last"));
    ASSERT_TRUE(brask.key(QStringLiteral("Return")));

    // The tour goes on at "home" with the home tour, and both of the
    // contact tour's items are remembered.
    EXPECT_TRUE(brask.waitUntilGone(ProbeMatch::named(QStringLiteral("contact")))) << brask.probeDump();
    EXPECT_TRUE(brask.waitFor(ProbeMatch::named(QStringLiteral("home"))));
    const auto skip = brask.waitFor(ProbeMatch::named(QStringLiteral("tour_skip")));
    ASSERT_TRUE(skip) << "the home tour follows\n" << brask.probeDump();
    keep(QStringLiteral("contact_tour_home"));
    ASSERT_TRUE(brask.click(*skip));
    EXPECT_TRUE(brask.waitUntilGone(ProbeMatch::named(QStringLiteral("coach_mark_overlay")))) << brask.probeDump();
    const auto seenTours = [&] {
        const Json stored = brask.preferences();
        return stored.contains("tours") ? Json::parse(stored["tours"].get<std::string>(), nullptr, false) : Json();
    };
    ASSERT_TRUE(app::e2e::waitUntil([&] { return seenTours().contains("home"); }, app::e2e::defaultWaitMs))
        << seenTours().dump();
    EXPECT_EQ(seenTours().value("contact", Json()), Json::parse(R"(["301", "302"])")) << seenTours().dump();

    // After a restart the contact page shows no tour. The probe's document
    // of the first run goes first, so that only the new run's widgets count.
    const size_t tourLoads = languagesAsked("tour").size();
    brask.stopBrask();
    QFile::remove(brask.path(QStringLiteral("probe.json")));
    ASSERT_NO_FATAL_FAILURE(brask.launch());
    ASSERT_TRUE(brask.waitFor(ProbeMatch::named(QStringLiteral("home")))) << brask.probeDump();
    // The new run asks for the tours before the contact page opens; their
    // small answer is in long before two further launches have handed over
    // their links.
    ASSERT_TRUE(
        app::e2e::waitUntil([&] { return languagesAsked("tour").size() > tourLoads; }, app::e2e::defaultWaitMs));
    ASSERT_NO_FATAL_FAILURE(open(QStringLiteral("contact")));
    ASSERT_TRUE(brask.waitFor(ProbeMatch::named(QStringLiteral("contact")))) << brask.probeDump();
    // A tour of the contact page would be over it well before a later link
    // opens the FAQ above it.
    ASSERT_NO_FATAL_FAILURE(open(QStringLiteral("faq")));
    ASSERT_TRUE(brask.waitFor(ProbeMatch::named(QStringLiteral("faq")))) << brask.probeDump();
    EXPECT_TRUE(named(QStringLiteral("coach_mark_overlay")).empty()) << brask.probeDump();
    keep(QStringLiteral("contact_after_restart"));
}

}  // namespace
