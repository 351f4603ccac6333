// The posters: their style keys and colours, the capture and its spaces,
// the file names, saving and sharing (through a recording share sheet), the
// two requests against testing/backend in-process, and the poster pages and
// cards as a user meets them.
#include "backend/api_client.h"
#include "foundation/asset_paths.h"
#include "foundation/route_records.h"
#include "foundation/settings_store.h"
#include "foundation/share_sheet.h"
#include "foundation/widgets/rendered_image.h"
#include "account/widgets/email_suggest_field.h"
#include "rewards/model/rewards_model.h"
#include "rewards/posters/poster_pages.h"
#include "rewards/posters/poster_panels.h"
#include "rewards/posters/poster_requests.h"
#include "rewards/posters/poster_view.h"

#include "harness/fake_ui_timers.h"
#include "harness/recording_share_sheet.h"
#include "rewards_widget_fixture.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTest>

namespace app::testing {
namespace {

class PostersTest : public RewardsWidgetFixture {
protected:
    // The base SetUp has to run first, because root and pageServices() are used right after it.
    // The timer factory reads fakeTimers each time it is called, not here, so a test can still set
    // the pointer in its body, provided it does so before it opens a page.
    void SetUp() override
    {
        RewardsWidgetFixture::SetUp();
        registerPosterPages(
            *root, {}, sheet, [this] { return fakeTimers ? fakeTimers->make() : makeQtUiTimer(); }, pageServices());
    }
    // Goes to the location and polls until the current page has the requested type. The result is
    // null when the wait ends without such a page, so callers assert on it before use. A page that
    // already has the type satisfies the wait as well, which is why tests that open several pages
    // in a loop go home in between.
    template <typename Page>
    Page* open(const QString& location)
    {
        root->router().goLocation(location);
        Page* page = nullptr;
        waitUntil([&] {
            page = qobject_cast<Page*>(root->currentPage());
            return page != nullptr;
        });
        return page;
    }
    // Collects the text of each message label still under root, earlier ones included. Tests
    // therefore look for a text with contains() and do not compare the whole list.
    QStringList messages() const
    {
        QStringList texts;
        for (const QLabel* label : root->findChildren<QLabel*>(QStringLiteral("transient_message")))
            texts.append(label->text());
        return texts;
    }
    // Whether a pixel of `colour` (within a small tolerance) lies inside `area` of the captured poster.
    static bool holdsColour(const QImage& picture, const QRect& area, const QColor& colour)
    {
        // QRect's bottom() and right() are the last row and column inside the rectangle, so both
        // loops include them.
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) {
                const QColor pixel = picture.pixelColor(x, y);
                // Text edges are blended with the background, so an exact match would be too
                // strict. A difference of up to 39 in each channel passes, which still keeps pure
                // red and pure green well apart.
                if (std::abs(pixel.red() - colour.red()) < 40 && std::abs(pixel.green() - colour.green()) < 40
                    && std::abs(pixel.blue() - colour.blue()) < 40)
                    return true;
            }
        return false;
    }
    // Renders what the page registered under drawKey and decodes the bytes again. A failed render
    // and bytes that do not decode both give a null image, so one isNull() check covers both.
    static QImage capture(QWidget* page)
    {
        const std::optional<QByteArray> bytes = getRenderedImage(page, QString::fromLatin1(PosterPage::drawKey));
        return bytes ? QImage::fromData(*bytes) : QImage();
    }

    // Handed to the pages in SetUp and also passed directly to sharePosterImage(), so both ways of
    // sharing are recorded in the same object.
    std::shared_ptr<RecordingShareSheet> sheet = std::make_shared<RecordingShareSheet>();
    // The timers of the pages a test opens; QTimer ones when it names none.
    FakeUiTimers* fakeTimers = nullptr;
};

TEST_F(PostersTest, StyleKeysAndColours)
{
    // The order of the keys is the order of precedence: the kind's own keys come first and the
    // common "poster_" key last. A store credit has two keys of its own, the gift one ahead of the
    // store_credit one.
    EXPECT_EQ(posterKeys(QStringLiteral("share"), QStringLiteral("bg_url")),
              (QStringList{QStringLiteral("share_poster_bg_url"), QStringLiteral("poster_bg_url")}));
    EXPECT_EQ(posterKeys(QStringLiteral("store_credit"), QStringLiteral("bg_url")),
              (QStringList{QStringLiteral("gift_poster_bg_url"), QStringLiteral("store_credit_poster_bg_url"),
                           QStringLiteral("poster_bg_url")}));
    const QColor fallback(0xFF123456);
    // Values are read as ARGB numbers. "0x00FF00" has zero in its alpha byte and so gives a fully
    // transparent green, which is why that row is built with fromRgba(), which keeps alpha. The
    // decimal 4294901760 equals 0xFFFF0000, opaque red. "#00FF00" and the empty string are not
    // numbers and give the fallback.
    const struct {
        const char* value;
        QColor colour;
    } cases[] = {
        {"0xFF00FF00", QColor(0, 255, 0)},
        {"0x00FF00", QColor::fromRgba(0x0000FF00)},
        {"#00FF00", fallback},
        {"", fallback},
        {"4294901760", QColor(255, 0, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        config.insert(QStringLiteral("poster_text_color"), QString::fromLatin1(c.value));
        // Comparing rgba() includes the alpha channel, so the transparent green cannot pass for an
        // opaque one.
        EXPECT_EQ(posterColor(configValues, QStringLiteral("share"), QStringLiteral("text_color"), fallback).rgba(),
                  c.colour.rgba());
    }
    // The kind's own key wins; "share" never reads the gift keys.
    config.insert(QStringLiteral("gift_poster_text_color"), QStringLiteral("0xFF0000FF"));
    EXPECT_EQ(posterColor(configValues, QStringLiteral("store_credit"), QStringLiteral("text_color"), fallback),
              QColor(0, 0, 255));
    // The last row of the loop left red under poster_text_color, and that is what "share" still
    // finds although a gift colour is now set.
    EXPECT_EQ(posterColor(configValues, QStringLiteral("share"), QStringLiteral("text_color"), fallback),
              QColor(255, 0, 0));
}

TEST_F(PostersTest, FileNamesStayInsideTheirFolder)
{
    // Letters, digits, "-" and "_" stay; other characters in these codes become one underscore
    // each. For "../x/Q1" the two dots and the slash give three, which follow the underscore of
    // the prefix, hence four in a row. An empty code uses the word "poster" in its place.
    const struct {
        const char* code;
        const char* file;
    } cases[] = {{"Q1", "brask_gift_Q1.png"},
                 {"", "brask_gift_poster.png"},
                 {"../x/Q1", "brask_gift____x_Q1.png"},
                 {"a b&c", "brask_gift_a_b_c.png"},
                 {"GIFT-0001_x", "brask_gift_GIFT-0001_x.png"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(giftPosterFileName(QString::fromUtf8(c.code)), QString::fromLatin1(c.file));
    }
}

TEST_F(PostersTest, ThePosterKeepsItsSpacesAndItsColours)
{
    config.insert(QStringLiteral("share_poster_text_color"), QStringLiteral("0xFF00FF00"));
    config.insert(QStringLiteral("poster_text_color"), QStringLiteral("0xFFFF0000"));
    // Both text colours are configured. The share page has to take its own green, and the gift
    // page, for which no key of its own is set, has to fall back to the common red.
    const struct {
        const char* location;
        QColor text;
    } pages[] = {{"/sharePoster", QColor(0, 255, 0)},
                 {"/giftCode?custom=true&number=Q1&state=enable", QColor(255, 0, 0)}};
    for (const auto& each : pages) {
        SCOPED_TRACE(each.location);
        QWidget* page = open<PosterPage>(QString::fromLatin1(each.location));
        ASSERT_NE(page, nullptr);
        auto* poster = page->findChild<PosterView*>();
        ASSERT_NE(poster, nullptr);
        // Lets pending layout and paint events run, so the card has its final size before it is
        // captured.
        QCoreApplication::processEvents();
        const QImage picture = capture(page);
        ASSERT_FALSE(picture.isNull());
        // The picture has one pixel for each widget pixel. The title's rectangle, mapped into the
        // card's coordinates below, can therefore be used on the picture without scaling.
        EXPECT_EQ(picture.size(), poster->card()->size());
        EXPECT_EQ(picture.pixelColor(0, 0).alpha(), 0) << "the rounded corner is transparent";
        const auto* title = poster->findChild<QLabel*>(QStringLiteral("poster_title"));
        ASSERT_NE(title, nullptr);
        const QRect area(title->mapTo(poster->card(), QPoint(0, 0)), title->size());
        EXPECT_TRUE(holdsColour(picture, area, each.text));
    }

    // Without a code and a QR link the poster keeps their places empty.
    PosterInputs bare;
    bare.drawKey = QStringLiteral("bare");
    bare.kind = QStringLiteral("share");
    PosterView view(bare, nullptr, configValues, std::make_shared<AssetResolver>());
    // The height of these two places is fixed, so a poster without a code or QR link keeps the
    // same layout as a full one.
    EXPECT_EQ(view.findChild<QWidget*>(QStringLiteral("poster_code_space"))->height(), 80);
    EXPECT_EQ(view.findChild<QWidget*>(QStringLiteral("poster_qr_space"))->height(), 92);
    EXPECT_GE(view.findChild<QWidget*>(QStringLiteral("poster_texts"))->minimumHeight(), 120);
}

TEST_F(PostersTest, SharingLeavesNothingBehindAndSavingNeedsDownloads)
{
    auto* page = open<SharePosterPage>(QStringLiteral("/sharePoster"));
    ASSERT_NE(page, nullptr);
    QCoreApplication::processEvents();
    // One pass where the sheet succeeds and one where it fails with "no sheet". The cleanup checks
    // are the same for both, since a failed share must not leave its file behind either.
    for (const std::optional<std::string>& failure :
         {std::optional<std::string>(), std::optional<std::string>("no sheet")}) {
        sheet->failure = failure;
        sheet->shares.clear();
        run(sharePosterImage(page, QString::fromLatin1(PosterPage::drawKey), QStringLiteral("brask_poster.png"),
                             sheet));
        ASSERT_EQ(sheet->shares.size(), 1);
        const RecordingShareSheet::Share& shared = sheet->shares[0];
        EXPECT_EQ(shared.mime, QStringLiteral("image/png"));
        // The recording sheet read the file while it was being called. By now the file is deleted,
        // so its content can only be checked through this copy.
        ASSERT_TRUE(shared.bytes);
        EXPECT_FALSE(QImage::fromData(*shared.bytes).isNull()) << "the file was there during the call";
        EXPECT_EQ(QFileInfo(shared.path).fileName(), QStringLiteral("brask_poster.png"));
        EXPECT_FALSE(QFileInfo::exists(QFileInfo(shared.path).path())) << "the private folder is gone";
        // The file must sit in a folder of its own below the temporary one. The whole folder is
        // removed after sharing, which could not be done with the shared temporary folder.
        EXPECT_NE(QFileInfo(shared.path).path(), QDir::tempPath());
    }
    EXPECT_TRUE(messages().contains(translateKey(AppModels::instance().locale(), QStringLiteral("share_fail_msg"),
                                                 std::nullopt, nullptr, Json{{"detail", "no sheet"}})));

    // Off screen there is nothing to capture.
    page->hide();
    sheet->shares.clear();
    run(sharePosterImage(page, QString::fromLatin1(PosterPage::drawKey), QStringLiteral("brask_poster.png"), sheet));
    // The failure comes before the sheet is reached: no share is recorded, and the message carries
    // the render's own detail instead of the sheet's.
    EXPECT_TRUE(sheet->shares.isEmpty());
    EXPECT_TRUE(messages().contains(translateKey(AppModels::instance().locale(), QStringLiteral("share_fail_msg"),
                                                 std::nullopt, nullptr, Json{{"detail", "render returned null"}})));
    // Saving captures the poster as well, so the page has to be visible again for the checks
    // below.
    page->show();

    // An ordinary file stands where a parent folder would be needed, so "blocker/Downloads" cannot
    // be created. This makes saving fail whatever rights the user running the test has.
    QFile blocker(rootPath(QStringLiteral("blocker")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    setDownloadsFolder(rootPath(QStringLiteral("blocker/Downloads")));
    page->findChild<QPushButton*>(QStringLiteral("poster_save"))->click();
    EXPECT_TRUE(messages().contains(text("image_save_fail_msg")));
    setDownloadsFolder(rootPath(QStringLiteral("downloads")));
    page->findChild<QPushButton*>(QStringLiteral("poster_save"))->click();
    // Loading the file back proves that a readable picture was written and not merely a file with
    // the right name. A null image would have an empty size and fail the comparison.
    const QImage saved(rootPath(QStringLiteral("downloads/brask_poster.png")));
    EXPECT_EQ(saved.size(), page->poster()->card()->size());
}

TEST_F(PostersTest, ALinkCannotSaveOutsideDownloads)
{
    // The number comes straight from the link and holds "../../x". Its six dots and slashes become
    // six underscores after the prefix's own one, so the picture stays in the downloads folder;
    // the second check looks where the path would have led.
    auto* page = open<GiftPosterPage>(QStringLiteral("/giftCode?custom=true&number=../../x&state=enable"));
    ASSERT_NE(page, nullptr);
    QCoreApplication::processEvents();
    page->findChild<QPushButton*>(QStringLiteral("poster_save"))->click();
    EXPECT_TRUE(QFileInfo::exists(rootPath(QStringLiteral("downloads/brask_gift_______x.png"))));
    EXPECT_FALSE(QFileInfo::exists(rootPath(QStringLiteral("x.png"))));
}

TEST_F(PostersTest, TheRequestsSendTheirFieldsInOrderAndReplaceTheCard)
{
    auto& model = *user;
    run(refreshStoreCredits(model, *client, std::nullopt));
    ASSERT_FALSE(model.lists().storeCredits.isEmpty());
    const StoreCredit first = model.lists().storeCredits.first();
    const qsizetype count = model.lists().storeCredits.size();
    // The outer optional tells whether onDone ran, the inner one whether it was given a card. A
    // single optional could not separate "called without a card" from "not called", and both cases
    // occur below.
    std::optional<std::optional<StoreCredit>> done;
    run(updateStoreCreditPoster(model, *client, first.number, QStringLiteral("Hi"), QStringLiteral("Ann"),
                                [&done](std::optional<StoreCredit> card) { done = card; }));
    ASSERT_TRUE(done && *done);
    EXPECT_EQ((*done)->message, std::optional<QString>(QStringLiteral("Hi")));
    // The size is unchanged, so the updated card took the place of the old one and was not added
    // next to it.
    EXPECT_EQ(model.lists().storeCredits.size(), count);
    EXPECT_EQ(model.lists().storeCredits.first().senderName, std::optional<QString>(QStringLiteral("Ann")));
    const Json sent = backend().logOf("/api/v3/store_credit/poster/update").back()["params"];
    QStringList keys;
    // Other parameters may be sent along, so only the four of interest are kept, in the order they
    // were logged. That order is not alphabetical, so the check relies on Json keeping its keys in
    // insertion order.
    for (const auto& [key, value] : sent.items())
        if (key == "token" || key == "cardno" || key == "sender_name" || key == "message")
            keys.append(QString::fromStdString(key));
    EXPECT_EQ(keys, (QStringList{"token", "cardno", "sender_name", "message"}));

    // A card the list no longer holds gives none; another's card is refused.
    done.reset();
    // Only the local list is emptied. The backend still knows the card and accepts the update, so
    // onDone runs, but there is no entry left to replace and hand over.
    model.lists().storeCredits.clear();
    run(updateStoreCreditPoster(model, *client, first.number, QStringLiteral("Hi"), QStringLiteral("Ann"),
                                [&done](std::optional<StoreCredit> card) { done = card; }));
    ASSERT_TRUE(done);
    EXPECT_FALSE(*done);
    // Without this reset the result of the previous call would still be there and the check that
    // onDone stays silent would fail.
    done.reset();
    run(updateStoreCreditPoster(model, *client, QStringLiteral("GIFT-0001"), QStringLiteral("x"), QStringLiteral("y"),
                                [&done](std::optional<StoreCredit> card) { done = card; }));
    EXPECT_FALSE(done) << "\"record not found\" calls no onDone";

    // redeem_code and qr_link are optional and must be left out altogether when unset, not sent
    // empty. sender_name and message are not set in either pass and are sent all the same.
    for (const bool full : {true, false}) {
        PosterEmail email;
        email.to = QStringLiteral("bob@example.org");
        email.passType = QStringLiteral("share");
        if (full) {
            email.redeemCode = QStringLiteral("1001");
            email.qrLink = QStringLiteral("https://www.example.org/r?u=1001");
        }
        bool sentOk = false;
        run(sendPoster(model, *client, email, [&sentOk] { sentOk = true; }, {}));
        EXPECT_TRUE(sentOk);
        QStringList order;
        const Json mailed = backend().logOf("/api/v3/email/poster").back()["params"];
        for (const auto& [key, value] : mailed.items())
            if (QStringList{"token", "to", "pass_type", "redeem_code", "sender_name", "message", "qr_link"}.contains(
                    QString::fromStdString(key)))
                order.append(QString::fromStdString(key));
        const QStringList expected = full
            ? QStringList{"token", "to", "pass_type", "redeem_code", "sender_name", "message", "qr_link"}
            : QStringList{"token", "to", "pass_type", "sender_name", "message"};
        EXPECT_EQ(order, expected);
    }
}

TEST_F(PostersTest, ThePanelOffersDomainsAndShowsFailures)
{
    auto* page = open<SharePosterPage>(QStringLiteral("/sharePoster"));
    ASSERT_NE(page, nullptr);
    auto* panel = page->findChild<PosterLinkPanel*>();
    ASSERT_NE(panel, nullptr);
    QLineEdit* field = panel->emailField()->input();
    // Suggestions open once there is an "@" with no domain after it. They stay closed without an
    // "@", and also once a domain is complete, even when it is typed in capitals.
    const struct {
        const char* typed;
        bool offers;
    } cases[] = {{"ann@", true}, {"ann@GMAIL.COM", false}, {"ann", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        field->setText(QString::fromLatin1(c.typed));
        EXPECT_EQ(panel->emailField()->suggestionsOpen(), c.offers);
    }
    // A refusal with an empty reason shows "error_503", one without any
    // reason "unexpected_error"; the address stays for another try.
    const struct {
        // Each row sets either data or error, the other being null: data replaces the content of a
        // reply, error turns the reply into an error. In the last row the reason is "x" and the
        // code 500, yet the empty message still leads to the "error_503" text.
        const char* name;
        const char* data;
        const char* error;
        QString shown;
    } failures[] = {
        {"empty reason", R"({"status": "fail", "reason": ""})", nullptr, text("error_503")},
        {"no reason", R"({"status": "fail"})", nullptr, text("unexpected_error")},
        {"empty message", nullptr, R"({"code": 500, "reason": "x", "message": ""})", text("error_503")},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.name);
        backend::Override refusal;
        if (f.data)
            refusal.data = f.data;
        if (f.error)
            refusal.error = f.error;
        backend().server->pushOverride("/api/v3/email/poster", refusal);
        // The surrounding spaces are trimmed for the request only. The field keeps what was typed,
        // spaces included, as the check after the error text confirms.
        field->setText(QStringLiteral("  ann@example.org "));
        run(panel->sendEmail());
        EXPECT_EQ(backend().logOf("/api/v3/email/poster").back()["params"]["to"], "ann@example.org");
        auto* error = panel->findChild<QLabel*>(QStringLiteral("email_field_error"));
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->text(), f.shown);
        EXPECT_EQ(field->text(), QStringLiteral("  ann@example.org "));
        // The panel must leave its sending state after a failure too, or the user could not try
        // again.
        EXPECT_FALSE(panel->sending());
    }

    // No override is pushed for this address, so the refusal and its reason come from the
    // backend's own handling, and a reason that is not empty is shown as it is.
    field->setText(QStringLiteral("ann@refused.example"));
    run(panel->sendEmail());
    EXPECT_EQ(panel->findChild<QLabel*>(QStringLiteral("email_field_error"))->text(),
              QStringLiteral("email domain not supported"));
}

TEST_F(PostersTest, ClearingTheSignatureChangesOnceAndResetRestoresTheDefaults)
{
    auto* page = open<SharePosterPage>(QStringLiteral("/sharePoster"));
    ASSERT_NE(page, nullptr);
    page->signatureField()->setText(QStringLiteral("Ann"));
    // The card under test is built separately from the page, with a counter as its first callback
    // and the other two left empty.
    int changes = 0;
    // The card takes the fields into its layout, as a page's.
    auto* signature = new QLineEdit(QStringLiteral("Ann"));
    PosterPersonalizeCard card(signature, new QPlainTextEdit, {[&changes] { ++changes; }, {}, {}},
                               QStringLiteral("share"));
    card.findChild<QPushButton*>(QStringLiteral("poster_signature_clear"))->click();
    // Clearing the field must be reported once, not once for the button and again for the text
    // change it causes.
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(signature->text().isEmpty());
    // This share card, built without its other callbacks, offers no button for saving the texts.
    EXPECT_EQ(card.findChild<QPushButton*>(QStringLiteral("poster_texts_save")), nullptr);

    auto* messageField = page->messageField();
    // The limit also holds for text set from code, not only for single keystrokes: 600 characters
    // are cut to posterTextLimit.
    messageField->setPlainText(QString(600, QLatin1Char('x')));
    EXPECT_EQ(messageField->toPlainText().size(), posterTextLimit);
    page->reset();
    EXPECT_EQ(messageField->toPlainText(), SharePosterPage::defaultMessage());
    // Nothing may remain stored under this key after the reset. The gift page differs: its reset
    // leaves the stored message alone, as a later test shows.
    EXPECT_FALSE(settings->getString(QStringLiteral("share_poster_msg")));
}

// Every settings write rewrites the preferences file: the texts go there
// half a second after the last keystroke, and at once when the page closes.
TEST_F(PostersTest, TypedTextsReachTheSettingsAfterAPauseAndWhenThePageCloses)
{
    // The fake clock has to be in place before the page opens, because the page gets its timers
    // from the factory registered in SetUp.
    FakeUiTimers timers;
    fakeTimers = &timers;
    QPointer<SharePosterPage> page = open<SharePosterPage>(QStringLiteral("/sharePoster"));
    ASSERT_NE(page, nullptr);
    const auto stored = [this] { return settings->getString(QStringLiteral("share_poster_msg")); };
    page->messageField()->setPlainText(QStringLiteral("Come"));
    EXPECT_EQ(page->poster()->inputs().title, QStringLiteral("Come")) << "the poster follows at once";
    // The first edit waits 499 ms, then the second starts the pause again. After another 499 ms,
    // 998 ms have passed since the first edit but only 499 since the last, so nothing is stored
    // yet. One more millisecond completes the 500.
    timers.advance(std::chrono::milliseconds(499));
    page->messageField()->setPlainText(QStringLiteral("Come along"));
    timers.advance(std::chrono::milliseconds(499));
    EXPECT_FALSE(stored()) << "the last keystroke starts the half second again";
    timers.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(stored(), std::optional<QString>(QStringLiteral("Come along")));

    // The fake clock is not advanced after these two edits. If their texts reach the settings, the
    // closing page wrote them and not the timer.
    page->messageField()->setPlainText(QStringLiteral("Come along!"));
    QTest::keyClicks(page->signatureField(), QStringLiteral("Ann"));
    root->router().go(QStringLiteral("home"));
    ASSERT_TRUE(waitUntil([&] {
        // A page removed with deleteLater() is destroyed only when its DeferredDelete event is
        // delivered. Sending these events explicitly makes that happen inside the test, and the
        // QPointer turns null once the page is gone.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return page.isNull();
    }));
    EXPECT_EQ(stored(), std::optional<QString>(QStringLiteral("Come along!")));
    EXPECT_EQ(settings->getString(QStringLiteral("poster_sender_name")), std::optional<QString>(QStringLiteral("Ann")));
}

TEST_F(PostersTest, TheTextFieldsSitInThePersonaliseCard)
{
    for (const char* location : {"/sharePoster", "/giftCode?custom=true&number=Q1&state=enable"}) {
        SCOPED_TRACE(location);
        auto* page = open<PosterPage>(QString::fromLatin1(location));
        ASSERT_NE(page, nullptr);
        const auto* card = page->findChild<PosterPersonalizeCard*>();
        ASSERT_NE(card, nullptr);
        // The page creates the fields but the card holds them in its layout, which makes them its
        // descendants. Both kinds of page are checked through their common base type.
        EXPECT_TRUE(card->isAncestorOf(page->signatureField()));
        EXPECT_TRUE(card->isAncestorOf(page->messageField()));
        root->router().go(QStringLiteral("home"));
    }
}

TEST_F(PostersTest, TheSharePosterFallsBackToTheConfiguredLink)
{
    config.insert(QStringLiteral("share_poster_link"), QStringLiteral("https://www.example.org/get"));
    config.insert(QStringLiteral("referral_link"), QStringLiteral("https://www.example.org/r"));
    // Without parameters the page uses the user's id, 1001, as code and in the referral link. An
    // empty uid removes both, and share_poster_link takes over with the other label. An empty
    // referral_link as well means no link at all: the configured fallback is then not used either.
    const struct {
        const char* location;
        std::optional<QString> qr;
        std::optional<QString> code;
        QString qrLabel;
    } cases[] = {
        {"/sharePoster", QStringLiteral("https://www.example.org/r?u=1001"), QStringLiteral("1001"),
         QStringLiteral("poster_qr_label")},
        {"/sharePoster?uid=", QStringLiteral("https://www.example.org/get"), std::nullopt,
         QStringLiteral("poster_qr_alt_label")},
        {"/sharePoster?uid=&referral_link=", std::nullopt, std::nullopt, QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        auto* page = open<SharePosterPage>(QString::fromLatin1(c.location));
        ASSERT_NE(page, nullptr);
        const PosterInputs& inputs = page->poster()->inputs();
        EXPECT_EQ(inputs.qrLink, c.qr);
        EXPECT_EQ(inputs.code, c.code);
        if (c.qr) {
            const auto* label = page->poster()->findChild<QLabel*>(QStringLiteral("poster_qr_label"));
            ASSERT_NE(label, nullptr);
            EXPECT_EQ(label->text(), translated(c.qrLabel));
        } else
            EXPECT_NE(page->poster()->findChild<QWidget*>(QStringLiteral("poster_qr_space")), nullptr);
        // open() accepts a current page of the requested type, so the page of this row has to be
        // left before the next one is opened.
        root->router().go(QStringLiteral("home"));
    }
}

TEST_F(PostersTest, GiftPagesOfACustomCardALookedUpCardAndAUsedCard)
{
    config.insert(QStringLiteral("store_credit_link"), QStringLiteral("https://www.example.org/gift"));
    auto* custom = open<GiftPosterPage>(QStringLiteral("/giftCode?custom=true&number=Q1&state=enable"));
    ASSERT_NE(custom, nullptr);
    // Checked with ASSERT because the link is dereferenced below.
    ASSERT_TRUE(custom->poster()->inputs().qrLink);
    EXPECT_NE(custom->findChild<PosterLinkPanel*>(), nullptr);
    EXPECT_NE(custom->findChild<PosterPersonalizeCard*>(), nullptr);
    EXPECT_TRUE(custom->poster()->inputs().qrLink->contains(QStringLiteral("sc=Q1")));
    EXPECT_EQ(custom->fileName(), QStringLiteral("brask_gift_Q1.png"));

    // A number that is not listed yet is looked up with one refresh.
    backend().server->clearRequestLog();
    run(refreshStoreCredits(*user, *client, std::nullopt));
    ASSERT_FALSE(user->lists().storeCredits.isEmpty());
    // A copy, not a reference: the list is cleared on the next line, and the number and state are
    // still needed afterwards.
    const StoreCredit listed = user->lists().storeCredits.first();
    user->lists().storeCredits.clear();
    client->markFetched(QStringLiteral("store_credits"), true);
    auto* looked = open<GiftPosterPage>(QStringLiteral("/giftCode?card_no=") + listed.number);
    ASSERT_NE(looked, nullptr);
    // The link carries just the number, so a matching state shows that the card's data has arrived
    // from the refresh.
    EXPECT_TRUE(waitUntil([&] { return looked->shownCard() && looked->shownCard()->state == listed.state; }));
    EXPECT_EQ(backend().logOf("/api/v3/store_credit/get").size(), 2u) << "the list, then the page's one refresh";

    // Reset keeps a card's own message and the stored default.
    StoreCredit card;
    card.number = QStringLiteral("Q2");
    card.state = QStringLiteral("enable");
    card.message = QStringLiteral("From the card");
    // The card has a message of its own and the settings hold another. The card's must win, both
    // when the page opens and after the reset.
    settings->setString(QStringLiteral("store_credit_poster_msg"), QStringLiteral("Stored"));
    root->router().push(QStringLiteral("giftCode"), QVariantMap{{QStringLiteral("card"), QVariant::fromValue(card)}});
    GiftPosterPage* own = nullptr;
    // The previous page is a GiftPosterPage too, so the type alone would not show that the new one
    // is current. The wait therefore also checks the card's number, and does the same for Q3
    // below.
    ASSERT_TRUE(waitUntil([&] {
        own = qobject_cast<GiftPosterPage*>(root->currentPage());
        return own && own->shownCard() && own->shownCard()->number == QLatin1String("Q2");
    }));
    EXPECT_EQ(own->messageField()->toPlainText(), QStringLiteral("From the card"));
    own->messageField()->setPlainText(QStringLiteral("Edited"));
    own->resetTexts();
    EXPECT_EQ(own->messageField()->toPlainText(), QStringLiteral("From the card"));
    EXPECT_EQ(settings->getString(QStringLiteral("store_credit_poster_msg")),
              std::optional<QString>(QStringLiteral("Stored")));

    // A used card shows only the poster and its status.
    StoreCredit used = card;
    used.number = QStringLiteral("Q3");
    used.state = QStringLiteral("used");
    used.redeemer = QStringLiteral("bob");
    root->router().push(QStringLiteral("giftCode"), QVariantMap{{QStringLiteral("card"), QVariant::fromValue(used)}});
    GiftPosterPage* usedPage = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        usedPage = qobject_cast<GiftPosterPage*>(root->currentPage());
        return usedPage && usedPage->shownCard() && usedPage->shownCard()->number == QLatin1String("Q3");
    }));
    EXPECT_EQ(usedPage->findChild<PosterLinkPanel*>(), nullptr);
    EXPECT_NE(usedPage->findChild<QWidget*>(QStringLiteral("gift_used_box")), nullptr);
    EXPECT_EQ(usedPage->findChild<QLabel*>(QStringLiteral("gift_redeemer"))->text(), QStringLiteral("bob"));
}

}  // namespace
}  // namespace app::testing
