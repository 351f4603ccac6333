/*
 * Builds the about page as one scrolled column inside a page frame. The constructor creates the
 * widgets, mostly without text, and ends with `retranslate`, which fills in the words for the
 * current locale. After that a configuration change decides again whether the check button shows,
 * and `userChanged` rebuilds the developer items. The update, analytics and panel services come
 * through functions that may be unset or answer null, and the part of the page that needs a
 * missing one is skipped.
 */
#include "backend/widgets/version_page.h"

#include "backend/config_service.h"
#include "backend/update_service.h"
#include "backend/update_services.h"
#include "foundation/analytics_service.h"
#include "foundation/app_context.h"
#include "foundation/app_models.h"
#include "foundation/asset_paths.h"
#include "foundation/config_values.h"
#include "foundation/locale_model.h"
#include "foundation/page_guard.h"
#include "foundation/user_account.h"
#include "foundation/widgets/app_page.h"
#include "foundation/widgets/async_asset_image.h"
#include "foundation/widgets/page_frame.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace app {

namespace {

// The label has no parent yet; the layout it is added to gives it one.
QLabel* pageText(const QString& name, bool bold)
{
    auto* label = new QLabel;
    label->setObjectName(name);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    // Plain text keeps Qt from guessing the format, so a translation that contains markup
    // characters is shown literally.
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(bold ? QStringLiteral("font-weight: bold; font-size: 16px;")
                              : QStringLiteral("font-size: 14px;"));
    return label;
}

// An unset function gives null just as a service that is not there does, so callers need one test;
// calling an empty std::function would throw instead.
template <typename T>
std::shared_ptr<T> asked(const std::function<std::shared_ptr<T>()>& service)
{
    return service ? service() : nullptr;
}

// The check and the event do not depend on each other: a missing update service still logs the
// press, and missing analytics still lets the check run. The check is detached, so the click
// handler returns without waiting for its result.
void startManualCheck(const UpdatePageServices& services)
{
    if (const auto updates = asked(services.updates))
        startDetached(updates->checkForUpdate(false, true, true), QStringLiteral("[update] manual check"));
    if (const auto analytics = asked(services.analytics))
        analytics->logEvent(QStringLiteral("check_update"));
}

class VersionPage final : public AppPage {
public:
    // `services` has been moved from once the body runs, so everything below reads the member
    // `services_`. Its `assets` and `appContext` are used without a test and must be set.
    explicit VersionPage(UpdatePageServices services) : services_(std::move(services))
    {
        auto* body = new QWidget;
        auto* column = new QVBoxLayout(body);
        column->setContentsMargins(20, 30, 20, 20);
        column->setSpacing(12);
        AsyncAssetImage::Options logo;
        logo.width = 150;
        const std::shared_ptr<AssetResolver>& assets = services_.assets;
        auto* image = asyncAssetImage(
            assets, assets->pendingAssetPath(QStringLiteral("assets/images/alias/{{source}}/logo{{lang}}.png")), logo);
        image->setObjectName(QStringLiteral("version_logo"));
        column->addWidget(image, 0, Qt::AlignHCenter);
        version_ = pageText(QStringLiteral("version_current"), true);
        column->addWidget(version_);
        intent_ = pageText(QStringLiteral("app_intent"), false);
        column->addWidget(intent_);
        check_ = new QPushButton;
        check_->setObjectName(QStringLiteral("update_check_button"));
        check_->setCursor(Qt::PointingHandCursor);
        // Passing the page as the connection's context ends the connection with the page, so the
        // lambda never reads the services of a deleted one.
        connect(check_, &QPushButton::clicked, this, [this] { startManualCheck(services_); });
        column->addWidget(check_, 0, Qt::AlignHCenter);
        // The developer items get a container of their own, so a rebuild can empty its layout
        // without touching the rest of the column.
        developer_ = new QWidget;
        developer_->setObjectName(QStringLiteral("version_developer_items"));
        auto* items = new QVBoxLayout(developer_);
        items->setContentsMargins(0, 10, 0, 0);
        addDeveloperItems();
        if (const auto panels = asked(services_.panels))
            connect(panels.get(), &VersionPagePanels::userChanged, this, &VersionPage::addDeveloperItems);
        column->addWidget(developer_);
        // The stretch takes the spare height, which keeps the items at the top of a tall window.
        column->addStretch();

        auto* scroll = new QScrollArea;
        // The body follows the width of the viewport, so the word-wrapped labels break their lines
        // to fit it instead of scrolling sideways.
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidget(body);
        PageFrameOptions frame;
        frame.title = translated(QStringLiteral("menu_about"));
        frame.hostActions = services_.hostActions;
        frame.assets = assets;
        frame_ = new PageFrame(scroll, std::move(frame));
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(frame_);
        if (services_.configChanges)
            connect(services_.configChanges.get(), &ConfigChanges::changed, this, [this] { showCheckButton(); });
        // This has to come last: `retranslate` uses the frame, both labels and the button, which
        // must all exist by then.
        retranslate();
    }

    void retranslate() override
    {
        const LocaleModel& model = AppModels::instance().locale();
        frame_->setTitle(translateKey(model, QStringLiteral("menu_about")));
        version_->setText(translateKey(model, QStringLiteral("version_current"), std::nullopt, nullptr,
                                       Json{{"version", services_.appContext->version().toStdString()}}));
        intent_->setText(translateKey(model, QStringLiteral("app_intent")));
        check_->setText(translateKey(model, QStringLiteral("update_check")));
        showCheckButton();
    }

private:
    // Without a `featureEnabled` function the switch counts as off and the button shows.
    void showCheckButton()
    {
        const bool review = services_.featureEnabled && services_.featureEnabled(QStringLiteral("app_review_switch"));
        check_->setVisible(!review);
    }

    // The developer items by the roles of the user now signed in; the
    // previous user's items go first.
    void addDeveloperItems()
    {
        QLayout* items = developer_->layout();
        // Taking index 0 until the layout answers null empties it without tracking shifting
        // indexes. On the first call, from the constructor, there is nothing to take.
        while (QLayoutItem* item = items->takeAt(0)) {
            if (QWidget* widget = item->widget()) {
                retirePage(widget);
                // Deletion waits for the event loop, so a panel whose own code led to the
                // `userChanged` signal is not destroyed while that code is still running.
                widget->deleteLater();
            }
            // `takeAt` hands over the layout item, and deleting it does not delete the widget it
            // stands for, so the two are released separately.
            delete item;
        }
        // The service is asked for again at each rebuild, after the old items have gone, so a
        // missing service leaves the section empty.
        const std::shared_ptr<VersionPagePanels> panels = asked(services_.panels);
        if (!panels)
            return;
        for (const DeveloperItem item : developerItemsFor(currentUserAccount())) {
            switch (item) {
            case DeveloperItem::diagnostics:
                items->addWidget(panels->makeDiagnosticsPanel());
                break;
            case DeveloperItem::dnsTest:
                items->addWidget(panels->makeDnsTestPanel());
                break;
            case DeveloperItem::portCheck:
                items->addWidget(panels->makePortCheckButton());
                break;
            }
        }
    }

    // The page keeps its own copy of the services for its whole life; the raw pointers below it
    // are owned by the Qt parent chain.
    UpdatePageServices services_;
    PageFrame* frame_;
    QLabel* version_;
    QLabel* intent_;
    QPushButton* check_;
    QWidget* developer_;
};

}  // namespace

// The result order is the page order. An admin gets diagnostics, dnsTest, portCheck; a tester gets
// dnsTest, portCheck; a user with both roles gets the admin's three without repeats, since the
// second test joins the roles with "or".
QList<DeveloperItem> developerItemsFor(const UserAccount* user)
{
    if (!user)
        return {};
    const bool admin = user->hasRole(QStringLiteral("admin"));
    QList<DeveloperItem> items;
    if (admin)
        items.append(DeveloperItem::diagnostics);
    if (admin || user->hasRole(QStringLiteral("tester")))
        items.append({DeveloperItem::dnsTest, DeveloperItem::portCheck});
    return items;
}

QWidget* makeVersionPage(UpdatePageServices services)
{
    return new VersionPage(std::move(services));
}

}  // namespace app
