/*
 * Checks how the JSON value a request ends with is turned into a typed result. One test runs a
 * table of error values through ApiResult::errorOf and compares the kind, code and flags read from
 * each. The other gives whole result maps to ApiResult::fromMap and reads them back through the
 * accessors and dataOrThrow, which either returns the data or raises an ApiException.
 */
#include "backend/api_result.h"

#include "backend/api_exception.h"

#include "harness/app_test_fixture.h"

namespace app {
namespace {

class ApiResultTest : public testing::AppTestFixture {};

// Every failure kind from the error map the client makes, and what callers
// ask of it: trying again (no connection), a time-out, no answer at all.
TEST_F(ApiResultTest, ErrorMapsReadAsTheirFailureKinds)
{
    // Near-identical rows mark the boundaries. With the same raw text, codes 6004 and 6008 give
    // MessageTransportTimeout while 6000 and 6003 give MessageTransport, so the code decides
    // there. 60001 stays Other: starting with the digits of a transport code is not enough.
    const struct {
        Json error;
        ApiFailure kind;
        // Compared as text: the JSON number 1001 reads as "1001", "error_9500" stays whole, and an
        // error without a code gives an empty string.
        const char* code;
        bool failedToConnect;
        // Not set for ConnectionTimeout: the 7408 row counts as a failed connection instead, so
        // the two flags are never both true in this table.
        bool timedOut;
        // True for each row built from a "raw" text, false for those with a server's "code" and
        // for the bare string.
        bool unanswered;
    } cases[] = {
        {Json{{"code", 1001}, {"reason", "invalid token"}, {"message", "signed out"}}, ApiFailure::Server, "1001",
         false, false, false},
        {Json{{"code", 502}, {"reason", "Bad Gateway"}, {"data", "<html>"}}, ApiFailure::Server, "502", false, false,
         false},
        {Json{{"raw", "ClientException: refused"}, {"error_code", "7400"}}, ApiFailure::Connection, "7400", true, false,
         true},
        {Json{{"raw", "ClientException with timed out"}}, ApiFailure::Connection, "", true, false, true},
        {Json{{"raw", "ClientException: timed out"}, {"error_code", "7408"}}, ApiFailure::ConnectionTimeout, "7408",
         true, false, true},
        {Json{{"raw", "TimeoutException after 30 s"}, {"error_code", "9408"}}, ApiFailure::Timeout, "9408", false, true,
         true},
        {Json{{"raw", "HandshakeException: x"}, {"error_code", "9502"}}, ApiFailure::Tls, "9502", false, false, true},
        {Json{{"raw", "KIVException: x"}, {"error_code", "6004"}}, ApiFailure::MessageTransportTimeout, "6004", false,
         true, true},
        {Json{{"raw", "KIVException: x"}, {"error_code", "6008"}}, ApiFailure::MessageTransportTimeout, "6008", false,
         true, true},
        {Json{{"raw", "KIVException: x"}, {"error_code", "6000"}}, ApiFailure::MessageTransport, "6000", false, false,
         true},
        {Json{{"raw", "KIVException: x"}, {"error_code", "6003"}}, ApiFailure::MessageTransport, "6003", false, false,
         true},
        {Json{{"raw", "Exception: Host changed"}, {"error_code", "9500"}}, ApiFailure::Other, "9500", false, false,
         true},
        {Json{{"raw", "FormatException: bad"}, {"error_code", "error_9500"}}, ApiFailure::Other, "error_9500", false,
         false, true},
        {Json{{"raw", "x"}, {"error_code", "60001"}}, ApiFailure::Other, "60001", false, false, true},
        {Json("a server's bare text"), ApiFailure::Server, "", false, false, false},
    };
    for (const auto& c : cases) {
        const ApiError error = ApiResult::errorOf(c.error);
        // EXPECT failures do not stop the loop, so the dumped input tells which row failed.
        const std::string shown = c.error.dump();
        EXPECT_EQ(error.kind, c.kind) << shown;
        EXPECT_EQ(error.code, QString::fromLatin1(c.code)) << shown;
        EXPECT_EQ(error.failedToConnect(), c.failedToConnect) << shown;
        EXPECT_EQ(error.timedOut(), c.timedOut) << shown;
        EXPECT_EQ(error.unanswered, c.unanswered) << shown;
        EXPECT_EQ(error.map, c.error) << shown;
    }
}

TEST_F(ApiResultTest, ResultMapsReadAsSuccessOrError)
{
    const ApiResult success = ApiResult::fromMap(Json{{"data", {{"status", "ok"}}}, {"last_modified", 1}});
    ASSERT_TRUE(success.ok());
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(success.dataOrThrow(RequestLocale()), (Json{{"status", "ok"}}));
    EXPECT_FALSE(success.hasRawResponse());
    EXPECT_EQ(success.map()["last_modified"], 1);

    const Json response{{"status", 404}, {"reason", "Not Found"}};
    const ApiResult status =
        ApiResult::fromMap(Json{{"error", {{"code", 404}, {"message", "gone"}}}, {"rawResponse", response}});
    // Must be an ASSERT, because the next line dereferences error().
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error()->serverCode, QStringLiteral("404"));
    EXPECT_EQ(status.rawResponse(), response);
    EXPECT_FALSE(status.hasData());
    try {
        status.dataOrThrow(RequestLocale());
        ADD_FAILURE() << "an error answer gave data";
    } catch (const ApiException& raised) {
        // The text comes from the error's "message", not from the raw response's "reason".
        EXPECT_EQ(raised.message(), QStringLiteral("gone"));
        EXPECT_EQ(raised.failure().serverCode, QStringLiteral("404"));
    }

    // A body with both keys is an error that still carries its data.
    const ApiResult both = ApiResult::fromMap(Json{{"error", "refused"}, {"data", "hosts"}});
    EXPECT_FALSE(both.ok());
    EXPECT_TRUE(both.hasData());
    EXPECT_EQ(both.data(), "hosts");
}

}  // namespace
}  // namespace app
