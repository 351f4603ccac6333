#pragma once

// The tile of one plan in the store's plan lists: name, price and list
// price, discount, days with any bonus days, devices, data, the level badge
// and the corner tag, framed when selected. The texts come from
// `planCardTexts` (no widgets), so they are checked without a screen; the
// card itself only lays them out in the theme's style and reports taps.

#include "store/records/store_records.h"

#include <QColor>
#include <QFrame>
#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QLabel;

namespace app {

class AssetResolver;

// The two card layouts: the header card (`kivStyle`, the default theme) and
// the row card (`braskStyle`, the brask theme).
enum class PlanStyle { kivStyle, braskStyle };

QString planStyleText(PlanStyle style);
PlanStyle currentPlanStyle();

// What a list computes for each card.
struct PlanCardInputs {
    PlanRecord plan;
    bool selected = false;
    QColor accentColor;
    bool isVip = false;
    QString unit = QStringLiteral("day");
    qint64 days = 0;
    // Nothing for a plan under one day: a per-day price has no meaning there.
    std::optional<QString> unitPriceText;
    int percentOff = 0;
    QString remainingText;
    bool showTag = false;
    QString tagKey;
    // The app language the card's amounts are formatted in.
    QString language;
    // Where the badge image is resolved; none shows the badge glyph only.
    std::shared_ptr<AssetResolver> assets;
};

// The inputs of a card for `plan` in the regular or the VIP list, its
// amounts in `language`.
PlanCardInputs planCardInputs(const PlanRecord& plan, const std::optional<PlanRecord>& selectedPlan, bool isVip,
                              const QString& language);

// The translated texts a card shows; a line that is not shown is nothing.
struct PlanCardTexts {
    QString name;
    QString price;
    std::optional<QString> listPrice;
    std::optional<QString> discount;
    std::optional<QString> unitPrice;
    QString days;
    std::optional<QString> baseDays;
    std::optional<QString> bonus;
    QString devices;
    QString data;
    std::optional<QString> tag;
};

PlanCardTexts planCardTexts(const PlanCardInputs& inputs, PlanStyle style);

// The card. Objects: "plan_card" with the pid as property "pid"; inside
// "plan_name", "plan_price", "plan_list_price", "plan_discount",
// "plan_unit_price", "plan_days", "plan_base_days", "plan_bonus",
// "plan_devices", "plan_data", "plan_tag", and the badge: "plan_badge_icon"
// (the level icon) until its image path is known, then "plan_badge_image".
class PlanCard final : public QFrame {
    Q_OBJECT

public:
    explicit PlanCard(PlanCardInputs inputs, PlanStyle style = currentPlanStyle(), QWidget* parent = nullptr);

    const PlanRecord& plan() const { return inputs_.plan; }
    bool isSelected() const { return inputs_.selected; }
    void setSelected(bool selected);
    PlanStyle style() const { return style_; }
    bool badgeResolved() const { return badgeResolved_; }

Q_SIGNALS:
    void tapped();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void build();
    void restyle();
    QCoro::Task<> resolveBadge();
    void showBadge(const std::optional<QString>& path);

    PlanCardInputs inputs_;
    PlanStyle style_;
    PlanCardTexts texts_;
    QWidget* header_ = nullptr;
    QWidget* body_ = nullptr;
    QLabel* badge_ = nullptr;
    QLabel* tag_ = nullptr;
    bool badgeResolved_ = false;
};

}  // namespace app
