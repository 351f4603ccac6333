#pragma once

class QLineEdit;
class QPushButton;
class QString;
class QWidget;

namespace app {

class EmailSuggestField;
class PhoneCountryField;

// The contact inputs the two code pages share, each in a box of its own:
// the e-mail field, the phone field, and the user-name line with its copy
// button. The pages own them; this only draws them.
struct ContactInputs {
    QWidget* emailBox;
    EmailSuggestField* email;
    QWidget* phoneBox;
    PhoneCountryField* phone;
    QWidget* usernameBox;
    QLineEdit* username;
    QPushButton* copy;

    // Shows the box of `kind` alone, with the hints of `flow`.
    void show(const QString& kind, const QString& flow) const;
};

}  // namespace app
