// Dialogs fit the window: shown at the window's size, in both languages and
// both themes, every line of their text lies inside the visible panel or is
// reachable by its scroll bar, and their buttons wear the theme's style even
// on a host outside the app root.
#include "foundation/locale_model.h"
#include "foundation/widgets/app_dialog.h"
#include "foundation/widgets/modal_overlay.h"
#include "foundation/widgets/startup_page.h"

#include "widget_test_support.h"

#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include <climits>

namespace app::testing {
namespace {

// One pairing of language and theme. The name ends up in the screenshot files and, with its dashes
// replaced, in the test's name.
struct FitCase {
    const char* name;
    const char* language;
    const char* theme;  // the app id that selects it
};

// Shows real dialogs on a bare host widget and measures their labels and buttons, once for each
// FitCase.
class DialogFitTest : public WidgetTest, public ::testing::WithParamInterface<FitCase> {
protected:
    void SetUp() override
    {
        WidgetTest::SetUp();
        settings_ = readySettings();
        settings_->setString(QStringLiteral("app"), QString::fromLatin1(GetParam().theme));
        // The theme is chosen by the app id, so the reset has to follow the line that stores it.
        resetTheme();
        LocaleModel& model = AppModels::instance().locale();
        for (const QString& code : LocaleModel::supportedLanguages())
            model.loadBuiltInTable(QStringLiteral(BRASK_ASSET_SOURCE_DIR "/lib/l10n"), code);
        model.setLanguageCode(QString::fromLatin1(GetParam().language));
        // The window's fixed size.
        host_.resize(420, 720);
        host_.show();
    }

    // A reason as long as a server may send, in the language shown.
    static QString longServerReason()
    {
        const bool chinese = QLatin1String(GetParam().language) == QLatin1String("zh_hans");
        const QString sentence = chinese ? QStringLiteral("您的账户因多次异常登录已被暂时限制，请稍后再试或联系客服。")
                                         : QStringLiteral("Your account was limited for now after several unusual "
                                                          "sign-ins; please try again later or contact support. ");
        QString reason;
        // The sentences are numbered 1 to 30 and a closing line follows, so a screenshot tells how
        // far the text was scrolled.
        for (int i = 0; i < 30; ++i)
            reason += QString::number(i + 1) + QStringLiteral(". ") + sentence;
        return reason + (chinese ? QStringLiteral("最后一行。") : QStringLiteral("Last line."));
    }

    // Opens the dialog on the host and returns it once its layout has settled, ready to be
    // measured.
    QWidget* show(DialogPanel* dialog)
    {
        // The task is not awaited, so the test goes on with the dialog on screen. Host and dialog
        // are passed as parameters, which the coroutine keeps in its own frame; captures would be
        // gone with the temporary lambda after the first suspension.
        [](QWidget* host, DialogPanel* shown) -> QCoro::Task<> { co_await showDialog(host, shown); }(&host_, dialog);
        settle();
        return dialog;
    }

    // Every label shows all of its lines: its rectangle is as tall as its
    // text needs at its width, and it lies inside the panel, or inside the
    // scrolled content, all of which the scroll bar reaches.
    void expectAllTextReachable(QWidget* panel, const QString& shot)
    {
        EXPECT_TRUE(host_.grab().save(shot)) << shot.toStdString();
        // The panel's rectangle in the host's coordinates, so the two can be compared.
        const QRect panelArea(panel->mapTo(&host_, QPoint()), panel->size());
        EXPECT_TRUE(host_.rect().contains(panelArea)) << "the panel stays inside the window";
        auto* body = panel->findChild<QScrollArea*>(QStringLiteral("dialog_body"));
        // A failed ASSERT leaves only this helper, not the calling test, and needs a function that
        // returns void.
        ASSERT_TRUE(body);
        QWidget* content = body->widget();
        // The height that does not fit the viewport. With content 900 high and a viewport of 500,
        // 400 is hidden and the bar must reach at least 400; zero or less means that everything
        // fits and no bar is needed.
        const int hidden = content->height() - body->viewport()->height();
        if (hidden > 0) {
            EXPECT_TRUE(body->verticalScrollBar()->isVisible()) << "long content shows its scroll bar";
            EXPECT_GE(body->verticalScrollBar()->maximum(), hidden) << "the scroll bar reaches the last line";
        }
        // Counted so that a panel without a single measurable label fails instead of passing with
        // nothing checked.
        int texts = 0;
        for (QLabel* label : panel->findChildren<QLabel*>()) {
            // isVisibleTo leaves out labels that were hidden on purpose but keeps those merely
            // scrolled out of sight. Single-character labels are left out too.
            if (!label->isVisibleTo(panel) || label->text().isEmpty() || label->text().size() < 2)
                continue;
            ++texts;
            const QString name = label->objectName();
            const int width = label->contentsRect().width();
            EXPECT_GE(label->height(), label->heightForWidth(label->width())) << name.toStdString();
            // Only for labels set to plain text, since font metrics would measure markup as if it
            // were words.
            if (label->textFormat() == Qt::PlainText) {
                // The height is practically unlimited, so only the label's width decides where
                // lines break; half of INT_MAX leaves room for sums on the rectangle's edges.
                const QRect drawn = label->fontMetrics().boundingRect(
                    QRect(0, 0, width, INT_MAX / 2), Qt::TextWordWrap | label->alignment(), label->text());
                EXPECT_LE(label->contentsRect().top() + drawn.height(), label->height()) << name.toStdString();
                // A word wider than the label cannot be wrapped and makes the measured text wider
                // than the space given.
                EXPECT_LE(drawn.width(), width) << name.toStdString();
            }
            // Text in the scroll area is held against the whole content, not the viewport, because
            // the bar brings the rest into view; other labels must lie in the panel itself.
            QWidget* within = content->isAncestorOf(label) ? content : panel;
            const QRect area(label->mapTo(within, QPoint()), label->size());
            EXPECT_TRUE(within->rect().contains(area)) << name.toStdString();
        }
        EXPECT_GT(texts, 0);
        for (QPushButton* button : panel->findChildren<QPushButton*>()) {
            // The close icon is a glyph on the panel itself, not a button face.
            if (button->objectName() == QLatin1String("popup_close_button"))
                continue;
            const QRect area(button->mapTo(panel, QPoint()), button->size());
            EXPECT_TRUE(panel->rect().contains(area)) << button->objectName().toStdString();
            EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text()), button->contentsRect().width())
                << button->objectName().toStdString();
            // The theme's button: filled with its primary colour, not the platform's grey.
            const QImage face = button->grab().toImage();
            // Taken near the left edge at half height, beside the label rather than on it.
            const QColor fill = face.pixelColor(10, face.height() / 2);
            const QColor primary = currentTheme().colours().primary;
            // The differences of the three channels are added up: a fill off by 5 in each gives 15
            // and passes, one off by 10 in each gives 30 and fails.
            EXPECT_LE(std::abs(fill.red() - primary.red()) + std::abs(fill.green() - primary.green())
                          + std::abs(fill.blue() - primary.blue()),
                      24)
                << button->objectName().toStdString() << " " << fill.name().toStdString();
            // Its label, in the middle of the face, stands out from the fill.
            int labelPixels = 0;
            // Looks at the middle half in both directions: for a face of 200 by 40, columns 50 to
            // 149 and rows 10 to 29.
            for (int y = face.height() / 4; y < face.height() * 3 / 4; ++y)
                for (int x = face.width() / 4; x < face.width() * 3 / 4; ++x) {
                    const QColor pixel = face.pixelColor(x, y);
                    // The sum is compared first, so each pixel adds 1 or 0. The limit of 200 is
                    // far above the 24 allowed for the fill, so slight shading does not count as
                    // label.
                    labelPixels += std::abs(pixel.red() - fill.red()) + std::abs(pixel.green() - fill.green())
                            + std::abs(pixel.blue() - fill.blue())
                        > 200;
                }
            EXPECT_GT(labelPixels, 10) << button->objectName().toStdString();
        }
    }

    // The dialog's name and the case's name keep the pictures apart: "privacy" under "en-brask"
    // gives dialog-privacy-en-brask.png.
    QString shotName(const char* dialog) const
    {
        return QStringLiteral(SCREENSHOT_DIR "/dialog-%1-%2.png")
            .arg(QLatin1String(dialog), QLatin1String(GetParam().name));
    }

    std::shared_ptr<SettingsStore> settings_;
    QWidget host_;
};

TEST_P(DialogFitTest, ThePrivacyDialogShowsEveryLine)
{
    QWidget* panel = show(makePrivacyPolicyDialog({}));
    expectAllTextReachable(panel, shotName("privacy"));
}

TEST_P(DialogFitTest, ALongServerReasonScrollsToItsLastLine)
{
    AppDialogOptions options = deviceUnbindFailureDialog(longServerReason(), assets_);
    // Adds the close icon, so the long text is also measured with it in the panel.
    options.showClose = true;
    QWidget* panel = show(AppDialog::create(options));
    auto* body = panel->findChild<QScrollArea*>(QStringLiteral("dialog_body"));
    ASSERT_TRUE(body);
    // Has to hold for the test to mean anything: if the reason fitted, the scroll bar checks in
    // expectAllTextReachable would be skipped.
    EXPECT_GT(body->widget()->height(), body->viewport()->height()) << "the reason is longer than the window";
    // Half of the host is 360, so the panel may not start scrolling while it is still small.
    EXPECT_GT(panel->height(), host_.height() / 2) << "the panel grows to most of the window first";
    expectAllTextReachable(panel, shotName("long-reason"));
    // Scrolled only after the measuring, and settled again so that the second picture shows the
    // closing line.
    body->verticalScrollBar()->setValue(body->verticalScrollBar()->maximum());
    settle();
    EXPECT_TRUE(host_.grab().save(shotName("long-reason-end")));
}

TEST_P(DialogFitTest, AShortMessageKeepsTheDialogSmall)
{
    AppDialogOptions options;
    options.title = translated(QStringLiteral("popup_dismiss"));
    // Two characters are the shortest text that expectAllTextReachable still measures.
    options.message = QStringLiteral("OK");
    QWidget* panel = show(AppDialog::create(options));
    EXPECT_LT(panel->height(), host_.height() / 2);
    auto* body = panel->findChild<QScrollArea*>(QStringLiteral("dialog_body"));
    EXPECT_FALSE(body->verticalScrollBar()->isVisible());
    expectAllTextReachable(panel, shotName("short"));
}

// Both languages under both themes, so each of the three tests runs four times.
INSTANTIATE_TEST_SUITE_P(LanguagesAndThemes, DialogFitTest,
                         ::testing::Values(FitCase{"en-brask", "en", "brask"},
                                           FitCase{"zh_hans-brask", "zh_hans", "brask"},
                                           FitCase{"en-kivrun", "en", "kivrun"},
                                           FitCase{"zh_hans-kivrun", "zh_hans", "kivrun"}),
                         [](const ::testing::TestParamInfo<FitCase>& info) {
                             // GoogleTest takes only letters, digits and underscores in these
                             // names, so "zh_hans-brask" becomes "zh_hans_brask".
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (c == '-')
                                     c = '_';
                             return name;
                         });

}  // namespace
}  // namespace app::testing
