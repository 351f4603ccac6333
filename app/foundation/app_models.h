#pragma once

#include <QString>

#include <functional>
#include <memory>

namespace app {

class AccessModel;
class CountrySelection;
class LocaleModel;
class NodeStore;
class StoreModel;
class UserAccount;

// The shared models the app root provides to every screen, each created on
// first use: the locale model here, the account, node, store and access
// models by the factories their subsystems install (with their defaults;
// the node store also restores its saved selection and masked-node table).
// A model whose factory is not installed yet is missing (null).
class AppModels {
public:
    static AppModels& instance();

    // The language choice and the built-in tables.
    LocaleModel& locale();
    std::shared_ptr<UserAccount> user();
    std::shared_ptr<NodeStore> nodes();
    // The country the node list is loaded for.
    std::shared_ptr<CountrySelection> country();
    std::shared_ptr<StoreModel> store();
    std::shared_ptr<AccessModel> access();

    // What makes the locale model at its first use: the one the program
    // runs with hands it the session's values. Setting one drops the model
    // made so far, so the next use makes it afresh; without one the model
    // has no session values.
    using LocaleFactory = std::function<std::unique_ptr<LocaleModel>()>;
    void setLocaleFactory(LocaleFactory factory);

    template <typename Model>
    using Factory = std::function<std::shared_ptr<Model>()>;
    void setUserFactory(Factory<UserAccount> factory) { userFactory_ = std::move(factory); }
    void setNodeStoreFactory(Factory<NodeStore> factory) { nodesFactory_ = std::move(factory); }
    void setCountryFactory(Factory<CountrySelection> factory) { countryFactory_ = std::move(factory); }
    void setStoreFactory(Factory<StoreModel> factory) { storeFactory_ = std::move(factory); }
    void setAccessFactory(Factory<AccessModel> factory) { accessFactory_ = std::move(factory); }

    // Tests: forget every model, so the next use creates it afresh.
    void reset();

private:
    template <typename Model>
    static std::shared_ptr<Model> made(std::shared_ptr<Model>& slot, const Factory<Model>& factory)
    {
        if (!slot && factory)
            slot = factory();
        return slot;
    }

    LocaleFactory localeFactory_;
    std::unique_ptr<LocaleModel> locale_;
    std::shared_ptr<UserAccount> user_;
    std::shared_ptr<NodeStore> nodes_;
    std::shared_ptr<StoreModel> store_;
    std::shared_ptr<CountrySelection> country_;
    std::shared_ptr<AccessModel> access_;
    Factory<UserAccount> userFactory_;
    Factory<NodeStore> nodesFactory_;
    Factory<StoreModel> storeFactory_;
    Factory<CountrySelection> countryFactory_;
    Factory<AccessModel> accessFactory_;
};

// The translation of `key` in the app's current language.
QString translated(const QString& key);

}  // namespace app
