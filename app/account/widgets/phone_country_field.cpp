/*
 * Combines a country button, a number input and a formatted preview into one phone input. Typing
 * and choosing a country both end in handle(), which corrects the input, stores the number,
 * refreshes the display and then tells the page. setPhoneNumber bypasses it and so stays silent.
 * iso_ and remembered_ have to be current before showCountry() runs, because the button and the
 * preview are drawn from them. The selector is built anew at each opening, and the field follows
 * it through QPointers that turn null once it is gone.
 */
#include "account/widgets/phone_country_field.h"

#include "account/phone_country.h"
#include "foundation/app_models.h"
#include "foundation/asset_paths.h"
#include "foundation/locale_model.h"
#include "foundation/widgets/modal_overlay.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QToolButton>
#include <QVBoxLayout>

namespace app {

namespace {

// The file name is the lower-case code, so "DE" loads de.png; a flag that can't be loaded gives an
// empty icon. Scaling keeps the proportions within 24 by 18: a 48 by 24 picture becomes 24 by 12.
QIcon flagOf(const AssetResolver& assets, const QString& iso)
{
    const QPixmap flag(
        assets.assetFilePath(QStringLiteral("assets/images/flag/") + iso.toLower() + QStringLiteral(".png")));
    return flag.isNull() ? QIcon() : QIcon(flag.scaled(24, 18, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

}  // namespace

// `assets` must not be null, since the constructor already draws the first flag through it.
PhoneCountryField::PhoneCountryField(const ConfigValueSource& values, std::shared_ptr<const AssetResolver> assets,
                                     QWidget* parent)
    : QWidget(parent), assets_(std::move(assets)), country_(new QToolButton), input_(new QLineEdit),
      preview_(new QLabel), allowed_(allowedPhoneCountries(values))
{
    setObjectName(QStringLiteral("phone_field"));
    country_->setObjectName(QStringLiteral("phone_country_button"));
    country_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    country_->setCursor(Qt::PointingHandCursor);
    country_->setIconSize(QSize(24, 18));
    input_->setObjectName(QStringLiteral("phone_number_input"));
    input_->setInputMethodHints(Qt::ImhDialableCharactersOnly);
    input_->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid black; border-radius: 4px;"
                                         " background: rgba(255, 255, 255, 26); padding: 6px; }"));
    preview_->setObjectName(QStringLiteral("phone_format_preview"));
    preview_->setTextFormat(Qt::PlainText);
    preview_->setStyleSheet(QStringLiteral("font-size: 12px; color: #757575;"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* row = new QHBoxLayout;
    row->addWidget(country_);
    row->addWidget(input_, 1);
    column->addLayout(row);
    column->addWidget(preview_);
    // textEdited fires for the user's edits but not for setText, so the corrections made in
    // handle() do not call it again.
    connect(input_, &QLineEdit::textEdited, this, &PhoneCountryField::onEdited);
    connect(input_, &QLineEdit::returnPressed, this, &PhoneCountryField::submitted);
    connect(country_, &QToolButton::clicked, this, &PhoneCountryField::openSelector);
    // Comes last because it fills the input, the button and the preview, which must exist by then.
    setPhoneNumber(emptyPhoneNumber(startingPhoneCountry(values, systemLocaleRegion())));
}

void PhoneCountryField::setAllowedCountries(const QStringList& allowed)
{
    // A selector that is already open keeps its rows; the new list counts from the next opening.
    allowed_ = allowed;
}

void PhoneCountryField::setPhoneNumber(const PhoneNumber& phone)
{
    remembered_ = phone;
    iso_ = phone.isoCode.value_or(QString());
    input_->setText(phone.phoneNumber ? phone.nationalNumber() : QString());
    showCountry();
}

void PhoneCountryField::setHint(const QString& hint)
{
    input_->setPlaceholderText(hint);
}

void PhoneCountryField::setSearchHint(const QString& hint)
{
    searchHint_ = hint;
}

void PhoneCountryField::showCountry()
{
    country_->setIcon(flagOf(*assets_, iso_));
    // The button shows the number's own dial code, else the one known for the country, and falls
    // back to the country code if that text is empty.
    const QString dial = remembered_.dialCode.value_or(dialCodeOf(iso_));
    country_->setText(dial.isEmpty() ? iso_ : dial);
    country_->setToolTip(iso_);
    preview_->setText(formatAsTyped(iso_, input_->text()));
}

void PhoneCountryField::onEdited()
{
    handle(reportedPhoneNumber(iso_, input_->text()));
}

void PhoneCountryField::handle(const PhoneNumber& reported)
{
    // A report without a country keeps the current one.
    iso_ = reported.isoCode.value_or(iso_);
    const PhoneFieldStep step = phoneFieldStep(input_->text(), input_->cursorPosition(), reported);
    // setText moves the caret to the end, so it is called only when the text differs, and the
    // caret is then put back. A negative caret leaves it at the end.
    if (step.text != input_->text()) {
        input_->setText(step.text);
        if (step.caret >= 0)
            input_->setCursorPosition(step.caret);
    }
    remembered_ = step.remembered;
    showCountry();
    // The signal goes out last, so a page that calls phoneNumber() in its handler already gets the
    // new value.
    if (step.tellPage)
        Q_EMIT changed(remembered_);
}

// Also works with no selector open. The plus sign is dropped before the text is read again,
// because a number with "+" and a dial code would switch the country: "+4930" is read as "4930" in
// the chosen country.
void PhoneCountryField::chooseCountry(const QString& iso)
{
    if (selector_)
        selector_->close(true);
    iso_ = iso;
    // A new country keeps the digits typed so far.
    handle(reportedPhoneNumber(iso, input_->text().remove(QLatin1Char('+'))));
}

void PhoneCountryField::openSelector()
{
    // One selector at a time: a second press does nothing while the first still exists.
    if (selector_ || !window())
        return;
    const QList<PhoneCountry> all = phoneCountries(allowed_, AppModels::instance().locale().language());
    QList<PhoneCountry> offered;
    for (const PhoneCountry& country : all)
        if (allowed_.contains(country.iso))
            offered.append(country);
    // An allowed list that is empty or holds only unknown codes leaves no match, and the user
    // would face an empty list. In that case the full list is offered.
    if (offered.isEmpty())
        offered = all;

    auto* panel = new QWidget;
    panel->setObjectName(QStringLiteral("phone_country_selector"));
    panel->setAttribute(Qt::WA_StyledBackground);
    panel->setStyleSheet(QStringLiteral("#phone_country_selector { background: white; border-radius: 8px; }"));
    panel->setMinimumSize(300, 360);
    auto* column = new QVBoxLayout(panel);
    auto* search = new QLineEdit;
    search->setObjectName(QStringLiteral("phone_country_search"));
    search->setPlaceholderText(searchHint_);
    column->addWidget(search);
    auto* list = new QListWidget;
    list->setObjectName(QStringLiteral("phone_country_list"));
    list->setIconSize(QSize(24, 18));
    for (const PhoneCountry& country : offered) {
        auto* item =
            new QListWidgetItem(flagOf(*assets_, country.iso), country.name + QStringLiteral("  ") + country.dialCode);
        // The row carries its country code, which chooseCountry receives, so the visible text can
        // change freely.
        item->setData(Qt::UserRole, country.iso);
        // What the search box matches: name, code and dial code.
        item->setData(Qt::UserRole + 1,
                      country.name + QLatin1Char(' ') + country.iso + QLatin1Char(' ') + country.dialCode);
        list->addItem(item);
        if (country.iso == iso_)
            list->setCurrentItem(item);
    }
    column->addWidget(list);
    list_ = list;
    connect(search, &QLineEdit::textChanged, this, &PhoneCountryField::filterSelector);
    connect(list, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { chooseCountry(item->data(Qt::UserRole).toString()); });
    // Covers activation by keyboard, such as Enter on a row. As with a click, the code is copied
    // out of the row before chooseCountry closes the selector.
    connect(list, &QListWidget::itemActivated, this,
            [this](QListWidgetItem* item) { chooseCountry(item->data(Qt::UserRole).toString()); });
    selector_ = new ModalOverlay(window(), panel, true);
    search->setFocus();
}

void PhoneCountryField::filterSelector(const QString& text)
{
    if (!list_)
        return;
    const QString wanted = text.trimmed();
    // Each change tests every row again, so deleting a letter brings rows back. A row stored as
    // "Germany DE +49" stays for "ger", "de" or "49"; blank input shows all rows.
    for (int row = 0; row < list_->count(); ++row) {
        QListWidgetItem* item = list_->item(row);
        item->setHidden(!wanted.isEmpty()
                        && !item->data(Qt::UserRole + 1).toString().contains(wanted, Qt::CaseInsensitive));
    }
}

}  // namespace app
