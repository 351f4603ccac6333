// The user record's three readers, its stored form and its derived values.
#include "account/user.h"

#include "harness/app_test_fixture.h"

#include <cmath>

namespace app {
namespace {

using testing::AppTestFixture;

// The session list is empty unless a test passes one, which matters because the device count is
// taken from it. The id 4101 is what sessionId() later returns as text.
Json signInData(Json user, Json tokens = Json::array())
{
    return Json{{"status", "ok"},
                {"token", {{"token", "tok-1"}, {"id", 4101}}},
                {"user", std::move(user)},
                {"tokens", std::move(tokens)}};
}

struct SignInCase {
    const char* name;
    Json user;
    // An absent value means unlimited traffic and 0.0 means none, so the two must not be confused.
    std::optional<double> flow;
    QString dataText;
    int point;
    QStringList roles;
};

class UserRecordTest : public AppTestFixture {};

class UserSignInTest : public AppTestFixture, public ::testing::WithParamInterface<SignInCase> {};

// Every row is read from a sign-in answer and then sent through the stored form and back, so a new
// row covers both readers.
TEST_P(UserSignInTest, ReadsTheAnswerAndSurvivesTheStoredForm)
{
    const SignInCase& c = GetParam();
    const User read = User::fromSignIn(signInData(c.user));
    EXPECT_EQ(read.flow, c.flow);
    EXPECT_EQ(remainingDataText(&read), c.dataText);
    EXPECT_EQ(read.point, c.point);
    EXPECT_EQ(read.roles, c.roles);
    EXPECT_EQ(read.token, QStringLiteral("tok-1"));

    const User back = User::fromJson(read.toJson());
    // Comparing the two stored forms covers every stored field at once. The flow is checked
    // separately because an absent value must come back absent, not as zero.
    EXPECT_EQ(back.toJson(), read.toJson());
    EXPECT_EQ(back.flow, c.flow);
    EXPECT_EQ(back.endTime, read.endTime);
}

// The text "true" for flow_infinite wins over the allflow of 5. 1610612736 bytes are 1.5 times
// 1024 cubed and round up to 2 GB. Points are the score divided by ten and cut toward zero: 125
// gives 12, "9" gives 0 and "-15" gives -1, not -2. The trailing comma in the roles adds no empty
// role. The names become test names, so they may hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Answers, UserSignInTest,
    ::testing::Values(
        SignInCase{"Unlimited", {{"uid", "7"}, {"flow_infinite", "true"}, {"allflow", 5}}, std::nullopt, "∞", 0, {}},
        SignInCase{"NoTrafficField", {{"uid", "7"}}, 0.0, "0 B", 0, {}},
        SignInCase{"GigaBytes", {{"uid", "7"}, {"allflow", "1610612736"}}, 1610612736.0, "2 GB", 0, {}},
        SignInCase{"ScoreIsTenPointsEach", {{"uid", "7"}, {"score", 125}}, 0.0, "0 B", 12, {}},
        SignInCase{"ScoreTextBelowTen", {{"uid", "7"}, {"score", "9"}}, 0.0, "0 B", 0, {}},
        SignInCase{"NegativeScoreTowardZero", {{"uid", "7"}, {"score", "-15"}}, 0.0, "0 B", -1, {}},
        SignInCase{"RolesLowerAndTrimmed",
                   {{"uid", "7"}, {"roles", " Admin , TESTER,"}},
                   0.0,
                   "0 B",
                   0,
                   {QStringLiteral("admin"), QStringLiteral("tester")}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UserRecordTest, SignInAnswerEdgeCases)
{
    const User noEmail =
        User::fromSignIn(signInData({{"uid", "7"}, {"name", "a"}, {"endtime", "2027-01-01 00:00:00"}}));
    EXPECT_EQ(noEmail.email, std::nullopt);
    // The server's time has no zone and is read as UTC, then turned into local time; the expected
    // value is built the same way so that the test holds in every time zone.
    EXPECT_EQ(noEmail.endTime, QDateTime(QDate(2027, 1, 1), QTime(0, 0), Qt::UTC).toLocalTime());
    EXPECT_EQ(noEmail.deviceCount, std::nullopt) << "an empty session list leaves the count to the model";
    EXPECT_EQ(noEmail.sessionId(), QStringLiteral("4101"));

    const User two = User::fromSignIn(signInData({{"uid", "7"}}, Json::array({Json{{"id", 1}}, Json{{"id", 2}}})));
    EXPECT_EQ(two.deviceCount, 2);

    // A user entry of the wrong kind stops the reading: the token stays,
    // everything after it keeps its default.
    const User broken = User::fromSignIn(Json{{"status", "ok"}, {"token", {{"token", "t"}}}, {"user", "oops"}});
    // The token is read before the user entry, which is why it survives while the uid and even the
    // data keep their defaults.
    EXPECT_EQ(broken.token, QStringLiteral("t"));
    EXPECT_EQ(broken.uid, std::nullopt);
    EXPECT_EQ(broken.data, User().data);
}

TEST_F(UserRecordTest, StoredFormEdgeCases)
{
    // The older stored form keeps the roles as one text.
    const User older = User::fromJson(Json{{"data", {{"status", "ok"}}}, {"roles", "Admin, Tester"}, {"uid", 5}});
    EXPECT_EQ(older.roles, (QStringList{QStringLiteral("admin"), QStringLiteral("tester")}));
    // A numeric uid is accepted and becomes text.
    EXPECT_EQ(older.uid, QStringLiteral("5"));

    // Here the data is checked first, so a value of the wrong kind rejects the whole record: the
    // valid token is not taken and the type stays at its default "free" instead of "vip".
    const User notAMap = User::fromJson(Json{{"data", "x"}, {"token", "t"}, {"type", "vip"}});
    EXPECT_EQ(notAMap.token, QString());
    EXPECT_EQ(notAMap.type, QStringLiteral("free"));

    User counted = User::fromSignIn(signInData({{"uid", "7"}}));
    // Set by hand because the sign-in answer above carries no check-in values. They are written
    // out, as the stored 3 shows, but not read back.
    counted.checkedInCount = 3;
    counted.checkInLimit = 5;
    const Json stored = counted.toJson();
    EXPECT_EQ(stored["checkedInCount"], 3);
    const User back = User::fromJson(stored);
    EXPECT_EQ(back.checkedInCount, std::nullopt) << "check-ins come back only with the next refresh";

    // Collects the keys in the order the Json object yields them. The expected order is not
    // alphabetical, so it holds only while Json keeps the order of insertion.
    const QStringList keys = [&stored] {
        QStringList names;
        for (const auto& [key, value] : stored.items())
            names.append(QString::fromStdString(key));
        return names;
    }();
    // Pins the names and their order, so adding, renaming or moving a stored field has to be
    // matched here.
    EXPECT_EQ(keys.join(','),
              QStringLiteral("data,token,tokens,app,uid,oid,name,email,phone,type,roles,point,endTime,"
                             "flow,init,deviceCount,checkedInCount,checkInLimit"));
}

// A guest answer nests its values differently: uid, roles and the creation time come from the
// token entry, the order id from the access entry. The missing traffic value has to read as 0.0,
// since an absent flow would mean unlimited. The missing name is what keeps the record from
// counting as an account.
TEST_F(UserRecordTest, GuestAnswerIsNeverAnAccountAndHasNoUnlimitedTraffic)
{
    const Json data{{"status", "ok"},
                    {"guest",
                     {{"token",
                       {{"token", "g-tok"},
                        {"app", "brask"},
                        {"uid", "g1"},
                        {"created", "2026-12-01 00:00:00"},
                        {"roles", "Guest"}}},
                      {"access", {{"oid", "go1"}, {"type", "free"}, {"end", "2026-12-02 00:00:00"}}}}}};
    const User guest = User::fromGuest(data);
    EXPECT_EQ(guest.token, QStringLiteral("g-tok"));
    EXPECT_EQ(guest.uid, QStringLiteral("g1"));
    EXPECT_EQ(guest.oid, QStringLiteral("go1"));
    EXPECT_EQ(guest.flow, 0.0) << "a guest without a traffic value has none";
    EXPECT_EQ(guest.name, std::nullopt);
    EXPECT_EQ(guest.roles, QStringList{QStringLiteral("guest")});
    EXPECT_EQ(guest.data, data);
    // The creation time is also read as UTC and held in local time.
    EXPECT_EQ(guest.init, QDateTime(QDate(2026, 12, 1), QTime(0, 0), Qt::UTC).toLocalTime());
}

TEST_F(UserRecordTest, TextFormNeverShowsATokenAndTimesRoundDown)
{
    const User user = User::fromSignIn(signInData({{"uid", "7"}, {"name", "alice"}}));
    const QString text = user.text();
    // Only the token's text is replaced; the session id beside it stays readable. The check after
    // this one covers the rest of the text, beyond the prefix compared here.
    EXPECT_TRUE(text.startsWith(QStringLiteral("User { data: {status: ok, token: {token: [redacted], id: 4101}")))
        << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("tok-1")));

    // The current time is passed in, so the results do not depend on when the test runs.
    const QDateTime now(QDate(2026, 12, 10), QTime(9, 0), Qt::UTC);
    User halfSecond = user;
    halfSecond.endTime = now.addMSecs(500);
    // 500 ms hold no whole second, so a plan in its last half second counts as over. A missing end
    // time and a missing user also give zero rather than a failure.
    EXPECT_EQ(remainingPlanTime(&halfSecond, now).count(), 0);
    halfSecond.endTime.reset();
    EXPECT_EQ(remainingPlanTime(&halfSecond, now).count(), 0);
    halfSecond.endTime = now.addSecs(90);
    EXPECT_EQ(remainingPlanTime(&halfSecond, now).count(), 90);
    EXPECT_EQ(remainingPlanTime(nullptr, now).count(), 0);
    EXPECT_EQ(remainingDataText(nullptr), QStringLiteral("0 B"));
}

// The unit is chosen before rounding, so 1048575 bytes are still below one MB and show as 1024 KB,
// not 1 MB. 1536 bytes are 1.5 KB and round up to 2 KB. Amounts under one byte fit no unit, and
// neither does 1024 to the ninth power, which is 1024 YB, so both read "0 B".
TEST(FormatByteSizeTest, TheLargestFittingUnitRoundedHalvesAwayFromZero)
{
    const std::pair<double, const char*> cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1 KB"},
        {1536, "2 KB"},
        {2.5, "3 B"},
        {1048575, "1024 KB"},
        {1073741824, "1 GB"},
        // No unit fits: the amount reads as nothing left.
        {0.5, "0 B"},
        {-3, "0 B"},
        {std::pow(1024.0, 9), "0 B"},
        {std::pow(1024.0, 8) * 3, "3 YB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(formatByteSize(bytes), QString::fromLatin1(text)) << bytes;
}

}  // namespace
}  // namespace app
