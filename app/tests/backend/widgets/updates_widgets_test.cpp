// The pages and dialogs of self-update and the in-app messages as widgets:
// the download dialog's buttons and texts, the version page's items, the
// inbox with its dots and the message page.
#include "backend/widgets/inbox_page.h"
#include "backend/widgets/notice_dialogs.h"
#include "backend/widgets/update_dialogs.h"
#include "backend/widgets/version_page.h"

#include "account/user_model.h"
#include "backend/update_services.h"
#include "foundation/analytics_service.h"
#include "foundation/app_models.h"
#include "foundation/config_values.h"
#include "foundation/locale_model.h"
#include "foundation/navigation_context.h"
#include "foundation/router.h"
#include "harness/app_test_fixture.h"
#include "harness/fake_navigation.h"
#include "harness/fake_platform.h"
#include "harness/fake_user_account.h"
#include "harness/recording_analytics.h"

#include <QCoreApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>

namespace app::testing {
namespace {

// Drives the update, version, inbox and notice widgets without a real window system or network: a
// test builds a widget, clicks its children by object name, and reads texts, visibility and
// recorded effects back. The base fixture supplies the clock and stores. This one adds the English
// text table, an analytics service that writes into a recorder, and the services handed to the
// version page. State changes reach a widget through its model object or a signal, often followed
// by settle() so that queued work runs before the checks. The inbox tests build on this fixture
// with a signed-in user and a message store.
class UpdatesWidgetsTest : public AppTestFixture {
protected:
    // The base set-up comes first because the settings and registrations build on it. The models
    // are reset before the English table is loaded, so the table lands in the models the test goes
    // on to use.
    void SetUp() override
    {
        AppTestFixture::SetUp();
        settings = readySettings();
        AppModels::instance().reset();
        AppModels::instance().locale().loadBuiltInTable(QStringLiteral(BRASK_L10N_SOURCE_DIR), QStringLiteral("en"));
        registerReady(analyticsService);
        // The lambda reads the member at call time through this, so pages built with these
        // services must not outlive the fixture.
        pageServices.analytics = [this] { return analyticsService; };
        completeStartup();
    }
    // Undoes the set-up in reverse: this class's own global state first, the base fixture last.
    void TearDown() override
    {
        resetStartupCompletion();
        AppModels::instance().reset();
        AppTestFixture::TearDown();
    }
    // Handling one event can queue another, so a single pass may stop halfway through a chain. Ten
    // passes are a fixed bound and do not wait for real time; delays are moved by the fake timer
    // instead.
    static void settle()
    {
        for (int turn = 0; turn < 10; ++turn)
            QCoreApplication::processEvents();
    }

    std::shared_ptr<SettingsStore> settings;
    std::shared_ptr<RecordingAnalytics> analytics = std::make_shared<RecordingAnalytics>();
    // Must stay below analytics: members are initialised in declaration order, and this one is
    // built from it.
    std::shared_ptr<AnalyticsService> analyticsService = std::make_shared<AnalyticsService>(analytics);
    UpdatePageServices pageServices;
    std::shared_ptr<FakeNavigationContext> context = std::make_shared<FakeNavigationContext>();
};

// isVisibleTo() asks whether the child would show if root were shown, so this also works on pages
// the tests never show. A child that does not exist counts as not visible, so a false result
// covers both hidden and never created.
bool visible(const QWidget& root, const char* name)
{
    const auto* child = root.findChild<QWidget*>(QString::fromLatin1(name));
    return child && child->isVisibleTo(&root);
}

// A missing label gives an empty string, so comparing with a non-empty text also proves that the
// label exists.
QString textOf(const QWidget& root, const char* name)
{
    const auto* label = root.findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text() : QString();
}

TEST_F(UpdatesWidgetsTest, TheDownloadDialogClosesOnlyThroughItsOwnButtons)
{
    // Lives on the stack and is lent to the download through a shared_ptr whose deleter does
    // nothing. It is declared before the download and the dialog so that it is destroyed after
    // them.
    FakeDelayTimer timer(*clock_);
    auto download = std::make_shared<UpdateDownload>(QStringLiteral("New version available"),
                                                     QStringLiteral("https://example.org/brask.pkg"),
                                                     std::shared_ptr<DelayTimer>(&timer, [](DelayTimer*) {}));
    bool started = false;
    // The work returns at once without reporting anything, which leaves the test free to drive the
    // dialog through setProgress() and fail().
    download->setWork([&started](std::shared_ptr<UpdateDownload>) -> QCoro::Task<> {
        started = true;
        co_return;
    });
    QStringList opened;
    download->setBrowserOpener([&opened](const QString& url) { opened.append(url); });
    UpdateDownloadDialog dialog(download);
    dialog.show();
    settle();
    EXPECT_TRUE(started) << "the work starts after the first frame";
    EXPECT_EQ(textOf(dialog, "update_download_title"), QStringLiteral("New version available"));
    EXPECT_FALSE(visible(dialog, "popup_dismiss_button"));
    EXPECT_FALSE(visible(dialog, "web_download_button"));
    EXPECT_FALSE(visible(dialog, "update_download_message"));

    // 424 of 1000 is 42.4 percent, and the text shows whole percents.
    download->setProgress(424, 1000);
    EXPECT_EQ(textOf(dialog, "update_progress_text"), QStringLiteral("42%"));
    // Moves the fake timer, not real time. After this delay the browser button is offered, while
    // the dialog still cannot be dismissed.
    timer.advance(30'000);
    settle();
    EXPECT_TRUE(visible(dialog, "web_download_button"));
    EXPECT_FALSE(visible(dialog, "popup_dismiss_button"));
    dialog.findChild<QPushButton*>(QStringLiteral("web_download_button"))->click();
    EXPECT_EQ(opened, QStringList{"https://example.org/brask.pkg"});

    // The click above opened the address once; the failure opens it again without a click, hence
    // two entries.
    download->fail(QStringLiteral("update_ota_download_error"));
    EXPECT_EQ(opened.size(), 2) << "the first error opens the browser";
    EXPECT_TRUE(visible(dialog, "popup_dismiss_button"));
    EXPECT_EQ(textOf(dialog, "update_download_message"), translated(QStringLiteral("update_ota_download_error")));
    std::optional<DialogAnswer> answer;
    // Connected before the click, as the signal would otherwise be missed. An answer that never
    // came leaves the optional empty, and the comparison below fails.
    QObject::connect(&dialog, &DialogPanel::answered, [&answer](const DialogAnswer& given) { answer = given; });
    dialog.findChild<QPushButton*>(QStringLiteral("popup_dismiss_button"))->click();
    EXPECT_EQ(answer, DialogAnswer(QString::fromLatin1(dismissAnswer)));
}

// Panels that name themselves.
class NamedPanels final : public VersionPagePanels {
public:
    QWidget* makeDiagnosticsPanel() override { return named("diagnostics"); }
    QWidget* makeDnsTestPanel() override { return named("dns"); }
    QWidget* makePortCheckButton() override { return named("ports"); }

private:
    // The prefix lets panelsOf() tell these labels from the page's own: "dns" becomes the object
    // name "panel_dns". The label has no parent, so whoever asked for it has to take it over.
    static QWidget* named(const char* name)
    {
        auto* panel = new QLabel(QString::fromLatin1(name));
        panel->setObjectName(QStringLiteral("panel_") + QString::fromLatin1(name));
        return panel;
    }
};

// Collects the labels made by NamedPanels and cuts off the six characters of "panel_". The names
// come in the order in which the search meets the children, so comparing lists checks the order of
// the panels as well as their presence.
QStringList panelsOf(const QWidget& page)
{
    QStringList names;
    for (const QLabel* label : page.findChildren<QLabel*>())
        if (label->objectName().startsWith(QStringLiteral("panel_")))
            names.append(label->objectName().mid(6));
    return names;
}

TEST_F(UpdatesWidgetsTest, TheVersionPageShowsTheItemsOfTheUsersRoles)
{
    const auto panels = std::make_shared<NamedPanels>();
    // Hands out the same object on every call, so the userChanged() emitted further down comes
    // from the very panels the open page was given.
    pageServices.panels = [panels] { return panels; };
    auto user = std::make_shared<FakeUserAccount>();
    // The explicit type registers the fake under the interface instead of its own class.
    registerReady<UserAccount>(user);
    struct Row {
        QStringList roles;
        QStringList panels;
    };
    for (const Row& row :
         std::vector<Row>{{{"admin"}, {"diagnostics", "dns", "ports"}}, {{"tester"}, {"dns", "ports"}}, {{}, {}}}) {
        SCOPED_TRACE(row.roles.join(",").toStdString());
        user->modelRoles = row.roles;
        // Built anew for each row, since the roles are set just before; the unique_ptr destroys
        // the page before the next row.
        std::unique_ptr<QWidget> page(makeVersionPage(pageServices));
        EXPECT_EQ(panelsOf(*page), row.panels);
        EXPECT_TRUE(textOf(*page, "version_current").startsWith(QStringLiteral("Version ")));
    }

    // A page already open follows the user who signs in.
    user->modelRoles = {};
    // Captured by reference, so flipping it later changes what the predicate answers to a page
    // that is already open.
    bool inReview = false;
    pageServices.featureEnabled = [&inReview](const QString& key) {
        return inReview && key == QLatin1String("app_review_switch");
    };
    pageServices.configChanges = std::make_shared<ConfigChanges>();
    std::unique_ptr<QWidget> page(makeVersionPage(pageServices));
    EXPECT_EQ(panelsOf(*page), QStringList());
    user->modelRoles = {QStringLiteral("tester")};
    // Assigning the roles is a plain write to the fake; this signal is what tells the open page to
    // look again.
    Q_EMIT panels->userChanged();
    settle();
    EXPECT_EQ(panelsOf(*page), (QStringList{"dns", "ports"}));

    EXPECT_TRUE(visible(*page, "update_check_button"));
    page->findChild<QPushButton*>(QStringLiteral("update_check_button"))->click();
    // The exact list also shows that building the four pages so far recorded no event.
    EXPECT_EQ(analytics->names(), QStringList{"check_update"});
    // Store review hides the button, as soon as the configuration says so.
    inReview = true;
    // Changing the flag alone tells the page nothing; the notification makes it ask for the
    // feature again.
    pageServices.configChanges->notify();
    settle();
    EXPECT_FALSE(visible(*page, "update_check_button"));
}

class InboxPageTest : public UpdatesWidgetsTest {
protected:
    // The base set-up must run first, because it fills the settings that the user model and the
    // messages share. The uid "1001" is the key under which the read marks are looked up later.
    void SetUp() override
    {
        UpdatesWidgetsTest::SetUp();
        UserModelServices services;
        services.clock = clock_.get();
        services.secure = secure_;
        services.settings = settings;
        model = std::make_shared<UserModel>(std::move(services));
        User alice;
        alice.uid = QStringLiteral("1001");
        alice.name = QStringLiteral("alice");
        alice.token = QStringLiteral("token");
        alice.data = Json{{"status", "ok"}};
        model->setUser(alice);
        messages = std::make_shared<InAppMessages>(nullptr, settings, appContext());
    }

    // Puts messages into the model as if they had been loaded. The read marks, keyed by message
    // id, are set first so that they are in place when the notices are counted; with the default
    // empty object nothing is marked as read.
    void store(const Json& raw, const Json& read = Json::object())
    {
        model->lists().noticeMeta = read;
        appStateSetNotices(*model, messageRecordsOf(raw), appContext()->languageCode());
    }

    std::shared_ptr<UserModel> model;
    std::shared_ptr<InAppMessages> messages;
};

TEST_F(InboxPageTest, CardsDotsAndTheMessagePage)
{
    // Message 11 has mark-up and a link; 12 has neither a link nor a mark-up body, uses the other
    // date form and is already marked read. Two messages less one mark leave one unread.
    store(Json::parse(R"([
        {"id": 11, "created_at": "2026-12-12 10:30:00",
         "message": {"header": "<b>Winter</b>  <i>sale</i>", "body": "<p>Half price</p>", "link": "store"}},
        {"id": 12, "created_at": "2026-12-05T08:00:00Z", "message": {"header": "Line<br>break", "body": "Plain"}}])"),
          Json{{"12", Json::object()}});
    EXPECT_EQ(model->lists().unreadNotices, 1);
    InboxPage page(model, messages, nullptr, context);
    page.resize(420, 720);
    page.show();
    settle();
    auto* card = page.findChild<QWidget*>(QStringLiteral("inbox_message_11"));
    ASSERT_TRUE(card);
    // The card drops the tags and folds the double space left between the two words into one.
    EXPECT_EQ(textOf(*card, "inbox_title"), QStringLiteral("Winter sale"));
    EXPECT_EQ(textOf(*card, "inbox_date"), QStringLiteral("2026-12-12"));
    EXPECT_TRUE(visible(*card, "inbox_unread_dot"));
    auto* read = page.findChild<QWidget*>(QStringLiteral("inbox_message_12"));
    ASSERT_TRUE(read);
    // A lone line-break tag does not make the header mark-up here, so it stays as literal text,
    // both on the card and later on the message page.
    EXPECT_EQ(textOf(*read, "inbox_title"), QStringLiteral("Line<br>break"));
    EXPECT_FALSE(visible(*read, "inbox_unread_dot"));

    // The card pointers are used again after the message is closed, so the page has to keep its
    // cards alive while a message is open.
    QTest::mouseClick(card, Qt::LeftButton);
    ASSERT_TRUE(page.showsMessage());
    auto* message = page.findChild<QWidget*>(QStringLiteral("message_page"));
    ASSERT_TRUE(message);
    EXPECT_TRUE(message->findChild<QWidget*>(QStringLiteral("message_title_html")));
    EXPECT_TRUE(message->findChild<QWidget*>(QStringLiteral("message_text_html")));
    EXPECT_EQ(textOf(*message, "more_label"), translated(QStringLiteral("more_label")));
    // A tap on the content opens the message's route.
    QTest::mouseClick(message->findChild<QWidget*>(QStringLiteral("message_more")), Qt::LeftButton);
    settle();
    EXPECT_EQ(context->summary(), QStringList{QStringLiteral("push store")});

    // Back: the dot goes at once, and the mark is kept for the user.
    message->findChild<QPushButton*>(QStringLiteral("message_back_button"))->click();
    settle();
    EXPECT_FALSE(page.showsMessage());
    EXPECT_FALSE(visible(*card, "inbox_unread_dot"));
    EXPECT_EQ(model->lists().unreadNotices, 0);
    // The new mark for 11 joins the existing one for 12 under the user's uid instead of replacing
    // it.
    EXPECT_EQ(messages->readStateMap()["1001"], (Json{{"12", Json::object()}, {"11", Json::object()}}));

    // A message without a route does not react to taps.
    QTest::mouseClick(read, Qt::LeftButton);
    // Looked up afresh, because this is the page of the second message; the title check confirms
    // that it is not the first one's.
    auto* plain = page.findChild<QWidget*>(QStringLiteral("message_page"));
    ASSERT_TRUE(plain);
    EXPECT_EQ(textOf(*plain, "message_title"), QStringLiteral("Line<br>break"));
    EXPECT_FALSE(plain->findChild<QWidget*>(QStringLiteral("message_more")));
    QTest::mouseClick(plain->findChild<QWidget*>(QStringLiteral("message_text")), Qt::LeftButton);
    settle();
    // Still the single push from the first message, so this tap added no navigation.
    EXPECT_EQ(context->summary().size(), 1);
}

TEST_F(InboxPageTest, WithoutMessagesOnlyTheLabel)
{
    InboxPage page(model, messages, nullptr, context);
    EXPECT_EQ(textOf(page, "in_app_message_no_msg_label"), translated(QStringLiteral("in_app_message_no_msg_label")));
    // The anchored pattern matches only card names and not the label's, which has "message"
    // further inside.
    EXPECT_TRUE(page.findChildren<QWidget*>(QRegularExpression(QStringLiteral("^inbox_message_"))).isEmpty());
}

TEST_F(UpdatesWidgetsTest, NoticeDialogs)
{
    NoticeDialog notice{
        QStringLiteral("Notice"),          QStringLiteral("<b>not mark-up</b>"), QStringLiteral("View"), true, false,
        QStringLiteral("Don't show again")};
    bool checked = false;
    const AppDialogOptions options = noticeDialogOptions(notice, [&checked](bool value) { checked = value; });
    EXPECT_TRUE(options.fullWidthButton);
    EXPECT_EQ(options.checkValue, false);
    EXPECT_FALSE(options.alignment);
    std::unique_ptr<AppDialog> dialog(AppDialog::create(options));
    const auto* line = dialog->findChild<QLabel*>(QStringLiteral("popup_line"));
    ASSERT_TRUE(line);
    // A QLabel detects rich text by default, so without the plain format the tags in this notice
    // would be rendered instead of shown.
    EXPECT_EQ(line->textFormat(), Qt::PlainText);

    // The flag picks the button's label: true gives the redirect text, here together with a close
    // button, and false gives the ordinary dismiss text.
    const AppDialogOptions store = storeNoticeDialog(QStringLiteral("Sale"), true);
    EXPECT_EQ(store.dismissLabel, translated(QStringLiteral("popup_redirect")));
    EXPECT_TRUE(store.showClose);
    EXPECT_EQ(storeNoticeDialog(QStringLiteral("Sale"), false).dismissLabel,
              translated(QStringLiteral("popup_dismiss")));
}

}  // namespace
}  // namespace app::testing
