#pragma once

#include "foundation/widgets/app_dialog.h"
#include "store/model/payment_texts.h"

#include <QList>

class QPushButton;

namespace app {

// The payment method chooser: one tile per configured method (the
// recommended ones marked), the first preselected; the pay button answers
// the selected id, the close button nothing. Objects: "payment_method_dialog",
// "payment_method_title", "payment_method_desc" or "payment_method_empty",
// one "payment_tile_" + id per method with its "payment_icon_" + id,
// "plan_pay", "payment_method_close".
class PaymentMethodDialog final : public DialogPanel {
    Q_OBJECT

public:
    // A large screen shows two tiles to a row; the methods' icons are
    // resolved by `assets`.
    PaymentMethodDialog(std::shared_ptr<AssetResolver> assets, PaymentMethodList methods, bool largeScreen);

    const QStringList& methods() const { return methods_.methods; }
    const QString& selectedMethod() const { return selected_; }
    void select(const QString& method);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* tile(const QString& method);
    void restyleTiles();

    std::shared_ptr<AssetResolver> assets_;
    PaymentMethodList methods_;
    bool largeScreen_;
    QString selected_;
    QList<QPushButton*> tiles_;
    QPushButton* pay_ = nullptr;
};

}  // namespace app
