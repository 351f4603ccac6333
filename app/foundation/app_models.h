#pragma once

#include <QString>

#include <memory>

namespace app {

class LocaleModel;

// The shared models the app root provides to every screen, each created on
// first use. The user, node, store and access models of the feature
// subsystems join here as they are built.
class AppModels {
public:
    static AppModels& instance();

    // The language choice and the built-in tables.
    LocaleModel& locale();
    // Tests: forget every model, so the next use creates it afresh.
    void reset();

private:
    std::unique_ptr<LocaleModel> locale_;
};

// The translation of `key` in the app's current language.
QString translated(const QString& key);

}  // namespace app
