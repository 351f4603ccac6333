#pragma once

#include "foundation/config_values.h"
#include "foundation/route_records.h"

#include <QStringList>
#include <QWidget>

#include <QPointer>

#include <memory>

class QLabel;
class QLineEdit;
class QListWidget;
class QToolButton;

namespace app {

class AssetResolver;
class ModalOverlay;

// The phone input of the account forms ("phone_field"): a country button
// ("phone_country_button": flag and dial code) that opens the country
// selector over the window ("phone_country_selector": a search box
// "phone_country_search" and the list "phone_country_list" with flags, names
// in the app language and dial codes), the number input
// ("phone_number_input", digits only once a change is handled) and, under
// it, the number as libphonenumber formats it while typed.
//
// Every edit and every change of country is read as a `PhoneNumber`, which
// the field handles as `phoneFieldStep` says: the input keeps the national
// digits (the caret stays after the part that did not change) and `changed`
// tells the page the remembered number. A number typed with "+" and a dial
// code switches the country. Enter runs `submitted`. The countries offered
// and the one it starts on come from the configuration `values` it is made
// with.
class PhoneCountryField final : public QWidget {
    Q_OBJECT

public:
    // The countries' flags are the files `assets` names.
    PhoneCountryField(const ConfigValueSource& values, std::shared_ptr<const AssetResolver> assets,
                      QWidget* parent = nullptr);

    QLineEdit* input() const { return input_; }
    QToolButton* countryButton() const { return country_; }
    // The number last reported (country and dial code even without digits).
    const PhoneNumber& phoneNumber() const { return remembered_; }

    // The countries offered, in this order; empty or unknown offers all.
    void setAllowedCountries(const QStringList& allowed);
    // Starts on the number's country and dial code with its national digits;
    // the page is not told.
    void setPhoneNumber(const PhoneNumber& phone);
    void setHint(const QString& hint);
    void setSearchHint(const QString& hint);

    // The selector; the choice of `iso` as a click on its row would make it.
    void openSelector();
    QPointer<ModalOverlay> selector() const { return selector_; }
    void chooseCountry(const QString& iso);

Q_SIGNALS:
    void changed(const PhoneNumber& phone);
    void submitted();

private:
    void onEdited();
    void handle(const PhoneNumber& reported);
    void showCountry();
    void filterSelector(const QString& text);

    std::shared_ptr<const AssetResolver> assets_;
    QToolButton* country_;
    QLineEdit* input_;
    QLabel* preview_;
    QStringList allowed_;
    QString iso_;
    PhoneNumber remembered_;
    QString searchHint_;
    QPointer<ModalOverlay> selector_;
    QPointer<QListWidget> list_;
};

}  // namespace app
