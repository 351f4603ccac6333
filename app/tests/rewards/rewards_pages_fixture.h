#pragma once

// The rewards pages' fixture: the signed-in ground with the store model and
// the rewards pages registered, and helpers for the dialog on top.

#include "foundation/widgets/modal_overlay.h"
#include "rewards/pages/rewards_pages.h"

#include "rewards_signed_in_fixture.h"

#include <QLabel>
#include <QPushButton>

namespace app::testing {

class RewardsPagesTest : public RewardsSignedInFixture {
protected:
    void addModels() override
    {
        access->attach(user.get());
        StoreModelServices storeServices;
        storeServices.client = client;
        storeServices.token = [this] { return user->token(); };
        storeServices.sessionEnd = [] { return static_cast<SessionEnd*>(nullptr); };
        store = std::make_shared<StoreModel>(std::move(storeServices));
        AppModels::instance().setStoreFactory([this] { return store; });
    }
    void registerPages(AppRoot& shown) override { registerRewardsPages(shown, {}, pageServices()); }

    // Pushes `route` and answers its page once it is on top.
    template <typename Page>
    Page* openPage(const QString& route, QVariantMap extra = {})
    {
        root->router().push(route, extra);
        EXPECT_TRUE(waitUntil([this] {
            QWidget* top = root->currentPage();
            return top && top == root->pageFor(root->router().top().key) && qobject_cast<Page*>(top);
        }));
        return qobject_cast<Page*>(root->currentPage());
    }
    // The title and lines of the dialog on top; empty without one.
    QStringList dialogTexts() const
    {
        QStringList texts;
        const QList<ModalOverlay*> shown = ModalOverlay::openOn(root.get());
        if (shown.isEmpty())
            return texts;
        for (const QLabel* label : shown.last()->findChildren<QLabel*>())
            if (label->objectName() == QLatin1String("popup_title")
                || label->objectName() == QLatin1String("popup_line"))
                texts.append(label->text());
        return texts;
    }
    // Presses the main button of the dialog on top.
    void closeDialog()
    {
        const QList<ModalOverlay*> shown = ModalOverlay::openOn(root.get());
        ASSERT_FALSE(shown.isEmpty());
        auto* dismiss = shown.last()->findChild<QPushButton*>(QStringLiteral("popup_dismiss_button"));
        ASSERT_NE(dismiss, nullptr);
        dismiss->click();
        ASSERT_TRUE(waitUntil([this] { return ModalOverlay::openOn(root.get()).isEmpty(); }))
            << dialogTexts().join(QLatin1Char('|')).toStdString() << " over "
            << ModalOverlay::openOn(root.get()).size();
    }
};

}  // namespace app::testing
