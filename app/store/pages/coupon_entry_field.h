#pragma once

// The coupon box of the store's checkout bar. It keeps no coupon state of
// its own: the store page owns the text's meaning, the three flags and the
// four actions; the field shows what the flags say and calls the actions.
// Closed: the "apply_coupon" button. Open: the text field and either the
// apply button or, once the code is applied or refused, the delete button.

#include <QWidget>

#include <functional>
#include <optional>

class QLineEdit;
class QPushButton;

namespace app {

struct CouponEntryActions {
    // Checks the typed code; given the field's currency.
    std::function<void(const std::optional<QString>& currency)> onApply;
    std::function<void()> onToggle;
    // Drops the coupon: resets the state, closes the field, empties the text.
    std::function<void()> onClear;
    // Resets the coupon state only.
    std::function<void()> onReset;
};

// Objects: "coupon_entry_field"; "apply_coupon" (closed), "coupon_input",
// "coupon_apply" and "coupon_clear" (open).
class CouponEntryField final : public QWidget {
    Q_OBJECT

public:
    // A large screen gets a wider field.
    CouponEntryField(CouponEntryActions actions, bool largeScreen, std::optional<QString> currency = std::nullopt,
                     QWidget* parent = nullptr);

    // Shows the state the page's flags describe.
    void setState(bool expanded, bool invalid, bool applied);
    QString text() const;
    void setText(const QString& text);
    bool expanded() const { return expanded_; }
    bool invalid() const { return invalid_; }
    bool applied() const { return applied_; }
    void retranslate();

private:
    void apply();

    CouponEntryActions actions_;
    std::optional<QString> currency_;
    bool expanded_ = false;
    bool invalid_ = false;
    bool applied_ = false;
    QWidget* openIcon_ = nullptr;
    QPushButton* open_ = nullptr;
    QWidget* pill_ = nullptr;
    QLineEdit* input_ = nullptr;
    QPushButton* apply_ = nullptr;
    QPushButton* clear_ = nullptr;
};

}  // namespace app
