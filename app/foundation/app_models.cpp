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
        locale_ = LocaleModel::create();
    return *locale_;
}

void AppModels::reset() { locale_.reset(); }

QString translated(const QString& key) { return translateKey(AppModels::instance().locale(), key); }

}  // namespace app
