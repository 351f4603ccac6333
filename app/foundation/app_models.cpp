/*
 * Creates the shared models on first request and hands out the same object until it is dropped.
 * The locale model comes from its factory or, lacking one, from its own create function; the
 * others stay null until a factory is set, and each later request tries again.
 */
#include "foundation/app_models.h"

#include "foundation/locale_model.h"

namespace app {

AppModels& AppModels::instance()
{
    static AppModels models;
    return models;
}

LocaleModel& AppModels::locale()
{
    if (!locale_)
        locale_ = localeFactory_ ? localeFactory_() : LocaleModel::create();
    return *locale_;
}

void AppModels::setLocaleFactory(LocaleFactory factory)
{
    localeFactory_ = std::move(factory);
    // This destroys the model, so a reference obtained earlier from locale() must not be used
    // afterwards.
    locale_.reset();
}

std::shared_ptr<UserAccount> AppModels::user()
{
    return made(user_, userFactory_);
}

std::shared_ptr<NodeStore> AppModels::nodes()
{
    return made(nodes_, nodesFactory_);
}

std::shared_ptr<CountrySelection> AppModels::country()
{
    return made(country_, countryFactory_);
}

std::shared_ptr<StoreModel> AppModels::store()
{
    return made(store_, storeFactory_);
}

std::shared_ptr<AccessModel> AppModels::access()
{
    return made(access_, accessFactory_);
}

// The factories stay: they belong to the subsystems, not to one run of a test.
void AppModels::reset()
{
    locale_.reset();
    // Callers still holding one of these shared pointers keep the old model alive beside the new
    // one.
    user_.reset();
    nodes_.reset();
    store_.reset();
    country_.reset();
    access_.reset();
}

QString translated(const QString& key)
{
    return translateKey(AppModels::instance().locale(), key);
}

}  // namespace app
