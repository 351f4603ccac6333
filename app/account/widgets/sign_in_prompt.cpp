/*
 * Checks a page for a signed-in user when it is put under watch and again at each change signalled
 * by the account model; the placeholder pages built here go under the same watch.
 */
#include "account/widgets/sign_in_prompt.h"

#include "account/user_model.h"
#include "account/widgets/account_dialogs.h"
#include "foundation/service_locator.h"
#include "foundation/user_account.h"
#include "foundation/widgets/app_root.h"

#include <QLabel>
#include <QStringList>
#include <QTimer>
#include <QVBoxLayout>

namespace app {

namespace {

void promptUnlessSignedIn(QWidget* page, const UserAccount* user)
{
    if (!user || !user->isSignedIn())
        promptSignIn(page);
}

QWidget* titledPromptPage(const QString& route)
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* title = new QLabel(route);
    title->setObjectName(QStringLiteral("page_title"));
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: bold;"));
    layout->addWidget(title);
    layout->addStretch();
    watchSignIn(page, currentUserAccount());
    return page;
}

}  // namespace

void watchSignIn(QWidget* page, UserAccount* user)
{
    promptUnlessSignedIn(page, user);
    // The change signal belongs to `UserModel`, so a null `user` or another account type gets the
    // first check alone. `page` as the context object lets Qt drop the connection when the page is
    // destroyed.
    if (auto* model = dynamic_cast<UserModel*>(user))
        QObject::connect(model, &UserModel::changed, page, [page, model] { promptUnlessSignedIn(page, model); });
}

const QStringList& accountRequiredRoutes()
{
    static const QStringList routes{QStringLiteral("couponCenter"), QStringLiteral("planUpgrade"),
                                    QStringLiteral("shareHistory")};
    return routes;
}

void registerSignInPromptPages(AppRoot& root)
{
    // A builder set earlier for a route is kept, so the title page only fills gaps.
    for (const QString& route : accountRequiredRoutes())
        if (!root.hasPageBuilder(route))
            root.setPageBuilder(route, [route](const PageRequest&) { return titledPromptPage(route); });
}

}  // namespace app
