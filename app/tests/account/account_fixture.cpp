/*
 * Builds the account models over the shared backend for each test and takes them down again.
 * makeModel gives the access model and the user model the same client, and signInWithToken
 * refreshes through that user model, so makeModel has to run first. On the way out a busy model is
 * given time to finish before it is destroyed, and the base fixture closes last.
 */
#include "account_fixture.h"

#include "foundation/locale_model.h"

namespace app::testing {

void AccountFixture::SetUp()
{
    // The shared backend's reset also puts its ledger back to the seed.
    BackendFixture::SetUp();
    requestLocale = std::shared_ptr<LocaleModel>(
        LocaleModel::create({std::nullopt, QStringLiteral("en_US"), QStringLiteral(BRASK_L10N_SOURCE_DIR), {}}));
    registerReady(requestLocale);
}

void AccountFixture::TearDown()
{
    // Work a case started without awaiting it ends before its model goes.
    if (model)
        waitUntil([this] { return !model->statusBusy(); });
    model.reset();
    access.reset();
    BackendFixture::TearDown();
}

UserModel& AccountFixture::makeModel()
{
    // The old model goes before the access model it shares is replaced. A reference from an
    // earlier call is dead from here on.
    model.reset();
    access = std::make_shared<AccessModel>(client);
    UserModelServices services;
    services.clock = clock_.get();
    services.secure = secure_;
    services.client = client;
    services.settings = settings;
    services.access = access;
    services.vpn = vpn;
    services.analytics = [this] { return analytics; };
    services.hooks = hooks;
    model = std::make_unique<UserModel>(std::move(services));
    return *model;
}

void AccountFixture::signInWithToken(const QString& token)
{
    RefreshUserOptions options;
    options.token = token;
    options.devices = true;
    bool done = false;
    options.onSuccess = [&done](const User&) { done = true; };
    options.onError = [](std::exception_ptr error) {
        ADD_FAILURE() << errorMessageOf(error).value_or(QString()).toStdString();
    };
    await(model->refreshUser(std::move(options)));
    ASSERT_TRUE(done);
}

// Matches parts of the path, so "/api/v3/users/contact/verify/send" is kept as well, while
// "/api/v3/send_verification/signup" is left out.
QStringList AccountFixture::accountPaths() const
{
    QStringList paths;
    for (const Json& line : backend().log()) {
        const QString path = QString::fromStdString(line.value("path", std::string()));
        if (path.contains(QStringLiteral("/user")) || path.contains(QStringLiteral("/guest")))
            paths.append(path);
    }
    return paths;
}

}  // namespace app::testing
