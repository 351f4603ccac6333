// The rewards pages fit their 420 x 720 window, in both languages and both
// themes: no page scrolls sideways, every text, field and button lies
// within its page's visible width, a label is never clipped (a button's
// label too long for its face is cut with an ellipsis instead), every text
// stands out from what it is drawn on, and the action buttons show their
// labels against their fill. A screenshot of each state is kept under
// test-artifacts/rewards_page_fit.
#include "rewards/pages/agent_page.h"
#include "rewards/pages/coupon_centre.h"
#include "rewards/pages/referral_centre.h"
#include "rewards/pages/refer_app_page.h"
#include "rewards/pages/reward_button.h"
#include "rewards/pages/share_history_page.h"

#include "rewards_pages_fixture.h"

#include "foundation/theme.h"

#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QTabBar>

#include <climits>
#include <tuple>

namespace app::testing {
namespace {

// The language of the texts and the app id that selects the theme.
using Look = std::tuple<const char*, const char*>;

QString languageOf(const Look& look)
{
    return QString::fromLatin1(std::get<0>(look));
}
QString themeOf(const Look& look)
{
    return QString::fromLatin1(std::get<1>(look));
}
QString nameOf(const Look& look)
{
    return languageOf(look) + '_' + themeOf(look);
}

class PageFitTest : public RewardsPagesTest, public ::testing::WithParamInterface<Look> {
protected:
    void SetUp() override
    {
        RewardsPagesTest::SetUp();
        settings->setString(QStringLiteral("app"), themeOf(GetParam()));
        themeChanges->rebuild();
        LocaleModel& locale = AppModels::instance().locale();
        locale.loadBuiltInTable(QStringLiteral(BRASK_L10N_SOURCE_DIR), QStringLiteral("zh_hans"));
        locale.setLanguageCode(languageOf(GetParam()));
        locale.notifyChanged();
        configValues = [](const QString& key) -> std::optional<Json> {
            if (key == QLatin1String("referral_link"))
                return Json("https://www.example.org/r");
            if (key == QLatin1String("refer_app_link"))
                return Json("https://www.example.org/app?from=desktop");
            return std::nullopt;
        };
    }
    void TearDown() override
    {
        RewardsPagesTest::TearDown();
        settings->remove(QStringLiteral("app"));
        resetTheme();
    }

    QWidget* open(const char* route, QVariantMap extra = {})
    {
        root->router().go(QStringLiteral("home"));
        root->router().push(QString::fromLatin1(route), extra);
        EXPECT_TRUE(waitUntil([this] {
            QWidget* top = root->currentPage();
            return top && top == root->pageFor(root->router().top().key) && top->isVisible();
        }));
        settle();
        return root->currentPage();
    }
    // Lets the loads answer and the layouts settle.
    void settle()
    {
        waitUntil([this] { return client->registry().loading.key(true).isEmpty(); });
        for (int turn = 0; turn < 20; ++turn)
            QCoreApplication::processEvents();
    }

    // The visible width a widget of `page` lies in: its scroll area's
    // viewport, or the page itself.
    static QWidget* visibleArea(QWidget* widget, QWidget* page)
    {
        for (QWidget* above = widget->parentWidget(); above && above != page; above = above->parentWidget())
            if (auto* area = qobject_cast<QScrollArea*>(above->parentWidget()); area && area->viewport() == above)
                return above;
        return page;
    }

    void expectFits(QWidget* page, const QString& state)
    {
        SCOPED_TRACE(state.toStdString());
        const QString shots = QStringLiteral(BRASK_TEST_ARTIFACTS_DIR "/rewards_page_fit");
        QDir().mkpath(shots);
        EXPECT_TRUE(root->grab().save(QStringLiteral("%1/%2-%3.png").arg(shots, state, nameOf(GetParam()))));
        expectLegible(page);

        for (QScrollArea* area : page->findChildren<QScrollArea*>()) {
            if (!area->isVisibleTo(page) || !area->widget())
                continue;
            EXPECT_LE(area->widget()->width(), area->viewport()->width()) << area->objectName().toStdString();
            EXPECT_EQ(area->horizontalScrollBar()->maximum(), 0) << area->objectName().toStdString();
        }
        int checked = 0;
        for (QWidget* widget : page->findChildren<QWidget*>()) {
            const bool shown = qobject_cast<QLabel*>(widget) || qobject_cast<QAbstractButton*>(widget)
                || qobject_cast<QComboBox*>(widget) || qobject_cast<QLineEdit*>(widget)
                || qobject_cast<QTabBar*>(widget);
            if (!shown || !widget->isVisibleTo(page) || widget->objectName().isEmpty())
                continue;
            ++checked;
            const std::string name = widget->objectName().toStdString();
            QWidget* area = visibleArea(widget, page);
            const int left = widget->mapTo(area, QPoint()).x();
            EXPECT_GE(left, 0) << name;
            EXPECT_LE(left + widget->width(), area->width()) << name;
            if (auto* label = qobject_cast<QLabel*>(widget); label && !label->text().isEmpty())
                expectWhole(label);
            if (auto* tabs = qobject_cast<QTabBar*>(widget)) {
                for (int tab = 0; tab < tabs->count(); ++tab)
                    EXPECT_LE(tabs->tabRect(tab).right(), tabs->width()) << name << " tab " << tab;
            }
            if (auto* button = qobject_cast<QPushButton*>(widget); button && !button->text().isEmpty())
                expectReadable(button);
        }
        EXPECT_GT(checked, 3);
    }
    // The colour most of `area` of `image` has: the ground a text stands on.
    static QRgb groundOf(const QImage& image, const QRect& area)
    {
        QHash<QRgb, int> counts;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                ++counts[image.pixel(x, y)];
        QRgb ground = 0;
        for (auto count = counts.cbegin(); count != counts.cend(); ++count)
            if (count.value() > counts.value(ground))
                ground = count.key();
        return ground;
    }
    // The pixels of `area` that differ from `ground` by more than `contrast`
    // (the sum over the three channels).
    static int inkOf(const QImage& image, const QRect& area, QRgb ground, int contrast)
    {
        int ink = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) {
                const QRgb pixel = image.pixel(x, y);
                ink += std::abs(qRed(pixel) - qRed(ground)) + std::abs(qGreen(pixel) - qGreen(ground))
                        + std::abs(qBlue(pixel) - qBlue(ground))
                    > contrast;
            }
        return ink;
    }
    // A text of `area` stands out from its ground: white on a light grey
    // (a difference near 50) does not, the accent on its own tint (near 150) does.
    static void expectInk(const QImage& shot, const QRect& area, const QString& what)
    {
        const QRgb ground = groundOf(shot, area);
        EXPECT_GT(inkOf(shot, area, ground, 120), 10)
            << what.toStdString() << " on " << QColor(ground).name().toStdString();
    }
    // Every text of the page stands out from what it is drawn on, at every
    // scroll position of the page's scroll areas.
    void expectLegible(QWidget* page)
    {
        QSet<QWidget*> seen;
        // Once per widget, at the first position that shows all of it.
        const auto firstSight = [&](QWidget* widget) {
            if (!widget->isVisibleTo(page) || seen.contains(widget))
                return false;
            QWidget* area = visibleArea(widget, page);
            if (!QRect(area->mapTo(root.get(), QPoint()), area->size())
                     .contains(QRect(widget->mapTo(root.get(), QPoint()), widget->size())))
                return false;
            seen.insert(widget);
            return true;
        };
        const auto check = [&] {
            settle();
            const QImage shot = root->grab().toImage();
            for (QWidget* widget : page->findChildren<QWidget*>()) {
                auto* label = qobject_cast<QLabel*>(widget);
                auto* field = qobject_cast<QLineEdit*>(widget);
                auto* list = qobject_cast<QComboBox*>(widget);
                const QString text = label ? label->text()
                    : field                ? field->text()
                    : list                 ? list->currentText()
                                           : QString();
                if (text.trimmed().isEmpty() || (label && !label->pixmap().isNull()) || !firstSight(widget))
                    continue;
                const QRect place(widget->mapTo(root.get(), QPoint()), widget->size());
                expectInk(shot, place.adjusted(2, 2, -2, -2),
                          widget->objectName() + QStringLiteral(" \"") + text + '"');
            }
            for (QTabBar* tabs : page->findChildren<QTabBar*>()) {
                if (!firstSight(tabs))
                    continue;
                // Inside the tab's frame lines and its underline.
                for (int tab = 0; tab < tabs->count(); ++tab)
                    expectInk(shot,
                              QRect(tabs->mapTo(root.get(), tabs->tabRect(tab).topLeft()), tabs->tabRect(tab).size())
                                  .adjusted(4, 4, -4, -6),
                              tabs->objectName() + QStringLiteral(" \"") + tabs->tabText(tab) + '"');
            }
        };
        check();
        for (QScrollArea* scroll : page->findChildren<QScrollArea*>()) {
            if (!scroll->isVisibleTo(page))
                continue;
            QScrollBar* bar = scroll->verticalScrollBar();
            const int start = bar->value();
            for (int value = bar->minimum(); value <= bar->maximum(); value += std::max(1, bar->pageStep() / 2)) {
                bar->setValue(value);
                check();
            }
            bar->setValue(start);
        }
    }
    // A label shows all of its text: one line as wide as it needs, or
    // wrapped lines as tall as they need.
    static void expectWhole(QLabel* label)
    {
        const std::string name = label->objectName().toStdString();
        if (label->wordWrap()) {
            EXPECT_GE(label->height(), label->heightForWidth(label->width())) << name;
            if (label->textFormat() == Qt::PlainText) {
                const QRect drawn = label->fontMetrics().boundingRect(
                    QRect(0, 0, label->contentsRect().width(), INT_MAX / 2), Qt::TextWordWrap, label->text());
                EXPECT_LE(drawn.width(), label->contentsRect().width()) << name;
            }
        } else {
            EXPECT_GE(label->width(), label->minimumSizeHint().width()) << name;
        }
    }
    // The whole label on the face, and it stands out from the fill (the
    // colour most of the face has).
    static void expectReadable(QPushButton* button)
    {
        const std::string name = button->objectName().toStdString();
        if (auto* cut = qobject_cast<RewardButton*>(button)) {
            EXPECT_EQ(cut->shownText(), cut->text()) << name;
        }
        EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text()), button->contentsRect().width()) << name;
        const QImage face = button->grab().toImage();
        const QRgb fill = groundOf(face, face.rect());
        const QRect middle(face.width() / 4, face.height() / 4, face.width() / 2, face.height() / 2);
        EXPECT_GT(inkOf(face, middle, fill, 200), 10) << name << " on " << QColor(fill).name().toStdString();
    }
};

TEST_P(PageFitTest, TheReferralCentreInEachTab)
{
    auto* page = qobject_cast<ReferralCentre*>(open("share"));
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitUntil([page] { return page->selectedPlan() && page->selectedWithdrawalOption(); }));
    ASSERT_NE(page->findChild<QLabel*>("share_qr_code"), nullptr);
    auto* pointsTabs = page->findChild<QTabBar*>("points_tabs");
    auto* rulesTabs = page->findChild<QTabBar*>("rules_tabs");
    ASSERT_TRUE(rulesTabs->isVisibleTo(page)) << "both languages have agent rules";
    for (int points = 0; points < pointsTabs->count(); ++points)
        for (int rules = 0; rules < rulesTabs->count(); ++rules) {
            pointsTabs->setCurrentIndex(points);
            rulesTabs->setCurrentIndex(rules);
            settle();
            expectFits(page, QStringLiteral("share-points%1-rules%2").arg(points).arg(rules));
        }
}

TEST_P(PageFitTest, TheOtherRewardsPages)
{
    struct Case {
        const char* route;
        QVariantMap extra;
    };
    const Case cases[] = {
        {"couponCenter", {}}, {"redeem", {{"code", "GIFT-0001"}}}, {"agentPage", {}}, {"shareHistory", {}},
        {"refer", {}},
    };
    for (const Case& c : cases) {
        QWidget* page = open(c.route, c.extra);
        ASSERT_NE(page, nullptr) << c.route;
        expectFits(page, QString::fromLatin1(c.route));
    }
    // The states that put a button's face together from an icon and a label.
    QWidget* history = open("shareHistory");
    EXPECT_NE(history->findChild<QPushButton*>("history_card_0"), nullptr);
    QWidget* refer = open("refer");
    EXPECT_NE(refer->findChild<QPushButton*>("refer_copy"), nullptr);
}

TEST_P(PageFitTest, ALongTranslationIsCutNotWidened)
{
    const QString longText = languageOf(GetParam()) == QLatin1String("zh_hans")
        ? QStringLiteral("把这张礼品卡连同一段很长很长的留言一起送给您最好的朋友和家人，让他们也能免费使用我们的服务")
        : QStringLiteral("Send this gift card with a very long personal message to a friend");
    LocaleModel& locale = AppModels::instance().locale();
    locale.mergeTable(languageOf(GetParam()),
                      {{QStringLiteral("send_to_friend"), longText}, {QStringLiteral("history_button"), longText}});
    locale.notifyChanged();
    auto* page = qobject_cast<ReferralCentre*>(open("share"));
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitUntil([page] { return page->selectedPlan().has_value(); }));
    settle();
    auto* scroll = page->findChild<QScrollArea*>("share_scroll");
    EXPECT_LE(scroll->widget()->width(), scroll->viewport()->width());
    for (const char* name : {"send_to_friend", "history_button"}) {
        auto* button = page->findChild<RewardButton*>(name);
        ASSERT_NE(button, nullptr) << name;
        EXPECT_EQ(button->text(), longText) << "the whole text stays the button's";
        EXPECT_TRUE(button->shownText().endsWith(QChar(0x2026))) << name << " " << button->shownText().toStdString();
        EXPECT_LE(button->mapTo(scroll->viewport(), QPoint()).x() + button->width(), scroll->viewport()->width())
            << name;
    }
}

INSTANTIATE_TEST_SUITE_P(LanguagesAndThemes, PageFitTest,
                         ::testing::Combine(::testing::Values("en", "zh_hans"), ::testing::Values("brask", "kivrun")),
                         [](const ::testing::TestParamInfo<Look>& info) { return nameOf(info.param).toStdString(); });

}  // namespace
}  // namespace app::testing
