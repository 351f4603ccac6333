// The in-app messages of the account model against testing/backend over
// real HTTPS: records newest first, read marks per user, a reply that comes
// after another user signed in, a refused fetch; and the texts the inbox
// shows.
#include "backend/in_app_messages.h"

#include "account_fixture.h"

#include "backend/api_client.h"

namespace app::testing {
namespace {

const std::string messagesPath = "/api/v3/in-app-message/get";

class InAppMessagesTest : public AccountFixture {
protected:
    void SetUp() override
    {
        AccountFixture::SetUp();
        messages = std::make_unique<InAppMessages>(client, settings, appContext());
        makeModel();
    }

    // The fixture owns the model; the fetch borrows it.
    std::shared_ptr<UserModel> borrowed()
    {
        return std::shared_ptr<UserModel>(model.get(), [](UserModel*) {});
    }
    void fetch() { await(messages->fetch(borrowed())); }
    QStringList shownIds() const
    {
        QStringList ids;
        for (const InAppMessage& message : appStateMessages(*model, appContext()->languageCode()))
            ids.append(message.idText());
        return ids;
    }

    std::unique_ptr<InAppMessages> messages;
};

TEST_F(InAppMessagesTest, TheUsersMessagesNewestFirstWithReadMarksPerUser)
{
    signInWithToken(QStringLiteral("test-token-alice-0001"));
    fetch();
    // The element whose "message" is a text is dropped; the undated-less
    // ones come by date.
    EXPECT_EQ(shownIds(), (QStringList{"11", "u-1001-1", "12", "1", "13"}));
    EXPECT_EQ(model->lists().unreadNotices, 5);
    const auto requests = backend().logOf(messagesPath);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["params"]["token"], "[redacted]");
    const InAppMessage first = appStateMessages(*model, appContext()->languageCode()).front();
    EXPECT_EQ(first.route, QStringLiteral("store"));
    EXPECT_EQ(first.date, QDateTime(QDate(2026, 12, 12), QTime(22, 30), Qt::UTC));

    // Read marks: the first two.
    Json read = Json::object();
    read["11"] = Json::object();
    read["u-1001-1"] = Json::object();
    messages->saveReadState(*model, read);
    EXPECT_EQ(model->lists().unreadNotices, 3);
    // Not fetched again without a newer server stamp.
    fetch();
    EXPECT_EQ(backend().logOf(messagesPath).size(), 1u);

    // Another user has marks of his own; the message store starts afresh.
    signInWithToken(QStringLiteral("test-token-bob-0002"));
    EXPECT_TRUE(shownIds().isEmpty());
    fetch();
    EXPECT_EQ(shownIds(), QStringList{"1"});
    EXPECT_EQ(model->lists().unreadNotices, 1);
    EXPECT_EQ(model->lists().noticeMeta, Json::object());

    // Alice again: her marks were kept.
    signInWithToken(QStringLiteral("test-token-alice-0001"));
    fetch();
    EXPECT_EQ(model->lists().unreadNotices, 3);
    const Json stored = messages->readStateMap();
    EXPECT_EQ(stored["1001"], read);
    EXPECT_FALSE(stored.contains("1002"));
}

TEST_F(InAppMessagesTest, AReplyForAUserWhoIsNoLongerCurrentIsDropped)
{
    signInWithToken(QStringLiteral("test-token-alice-0001"));
    backend().server->pushOverride(messagesPath, backend::Override::fromJson(R"({"delay_ms": 600})"));
    bool done = false;
    auto late = [](InAppMessages& service, std::shared_ptr<UserModel> user, bool& finished) -> QCoro::Task<> {
        co_await service.fetch(std::move(user));
        finished = true;
    }(*messages, borrowed(), done);
    signInWithToken(QStringLiteral("test-token-bob-0002"));
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_TRUE(shownIds().isEmpty());
    EXPECT_EQ(model->lists().unreadNotices, 0);
    // Bob's own fetch still loads: the late reply recorded nothing.
    fetch();
    EXPECT_EQ(shownIds(), QStringList{"1"});
}

TEST_F(InAppMessagesTest, ARefusedFetchKeepsWhatTheModelHad)
{
    signInWithToken(QStringLiteral("test-token-alice-0001"));
    backend().server->pushOverride(messagesPath,
                                   backend::Override::fromJson(R"({"data": {"status": "fail", "reason": "busy"}})"));
    fetch();
    EXPECT_TRUE(shownIds().isEmpty());
    EXPECT_TRUE(model->isSignedIn());
    fetch();
    EXPECT_EQ(shownIds().size(), 5);

    // A user without an id can read, but no mark is stored.
    model->setUser(std::nullopt);
    messages->saveReadState(*model, Json{{"1", Json::object()}});
    EXPECT_FALSE(messages->readStateMap().contains(""));
    EXPECT_EQ(messages->readStateMap().size(), 0u);
}

TEST(InAppMessageTextsTest, RecordsDatesAndPlainTexts)
{
    const Json raw = Json::parse(R"([
        {"id": 1, "created_at": "2026-03-01 23:30:00", "message": {"header": "A", "body": "b", "link": "faq"}},
        {"id": "x", "message": "not an object"},
        {"id": 2, "message": {}}])");
    const QList<InAppMessage> records = messageRecordsOf(raw);
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0].route, QStringLiteral("faq"));
    EXPECT_FALSE(records[1].date);
    EXPECT_EQ(records[1].title, QString());
    EXPECT_THROW(messageRecordsOf(Json::parse(R"([{"id": 3, "created_at": 5, "message": {}}])")),
                 std::invalid_argument);

    // A text without zone is UTC; the list shows it in local time.
    EXPECT_EQ(records[0].date->toUTC(), QDateTime(QDate(2026, 3, 1), QTime(23, 30), Qt::UTC));
    // Older than the account: the account's creation date.
    EXPECT_EQ(formatMessageDate(records[0].date, QDateTime(QDate(2026, 5, 1), QTime(12, 0), Qt::UTC)),
              QStringLiteral("2026-05-01"));
    EXPECT_EQ(formatMessageDate(std::nullopt, std::nullopt), QString());

    EXPECT_EQ(plainMessageText(QStringLiteral("<b>Winter</b>  <i>sale</i>")), QStringLiteral("Winter sale"));
    EXPECT_EQ(plainMessageText(QStringLiteral(" <p>one\n\ttwo</p> ")), QStringLiteral("one two"));
    EXPECT_EQ(collapsedText(QStringLiteral(" Line<br>  break ")), QStringLiteral("Line<br> break"));
}

}  // namespace
}  // namespace app::testing
