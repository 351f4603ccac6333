/*
 * Turns a plan record into a clickable card in one of two layouts. Data flows one way:
 * planCardInputs() does the arithmetic and picks flags and accent, planCardTexts() turns those
 * into translated strings, and the constructor lays the strings out through build() and colours
 * them through restyle(). An optional text that is absent gets no label. A change of selection
 * goes through style sheets, which find the widgets by the object names given in build(). The
 * badge starts as a glyph, and a coroutine swaps in a themed picture if one can be loaded.
 */
#include "store/pages/plan_card.h"

#include "account/recommended_plan.h"
#include "account/user.h"
#include "foundation/app_models.h"
#include "foundation/asset_paths.h"
#include "foundation/locale_model.h"
#include "foundation/page_guard.h"
#include "foundation/startup.h"
#include "foundation/theme.h"
#include "foundation/widgets/icon_glyph.h"
#include "store/records/price_format.h"
#include "store/pages/store_widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QVBoxLayout>

#include <cmath>

namespace app {

namespace {

// Plan times are held in minutes. Dividing by this as integers drops a started day: 43200 gives
// 30, 1439 gives 0.
constexpr qint64 minutesPerDay = 1440;
const QColor vipAccent(0xFF, 0x81, 0x4C);

// A missing text gives an empty label. Without a parent, the label must be put into a layout,
// which then hands it to the widget it lays out.
QLabel* textLabel(const QString& name, const std::optional<QString>& text, QWidget* parent = nullptr)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    // Plan names and descriptions come from the server: never rich text.
    label->setTextFormat(Qt::PlainText);
    label->setText(text.value_or(QString()));
    return label;
}

QLabel* struck(QLabel* label)
{
    QFont font = label->font();
    font.setStrikeOut(true);
    label->setFont(font);
    return label;
}

// The selected shade is the brighter one of each pair; restyle() uses it for the kivStyle header
// band and tag.
QColor headerColour(bool selected, bool vip)
{
    if (selected)
        return vip ? QColor(0xF6, 0x7E, 0x46) : QColor(0x0F, 0xD8, 0x7D);
    return vip ? QColor(0xD8, 0x62, 0x30) : QColor(0x0E, 0xAE, 0x65);
}

}  // namespace

QString planStyleText(PlanStyle style)
{
    return style == PlanStyle::braskStyle ? QStringLiteral("PlanStyle.braskStyle")
                                          : QStringLiteral("PlanStyle.kivStyle");
}

// Reads the theme at the moment of the call. The constructor stores the style it is given and lays
// the card out by it, so a built card does not follow a later theme change.
PlanStyle currentPlanStyle()
{
    return currentTheme().isBrask() ? PlanStyle::braskStyle : PlanStyle::kivStyle;
}

PlanCardInputs planCardInputs(const PlanRecord& plan, const std::optional<PlanRecord>& selectedPlan, bool isVip,
                              const QString& language)
{
    PlanCardInputs inputs;
    inputs.plan = plan;
    inputs.language = language;
    // Plans are matched by id, so a separately loaded copy of the same plan still counts as
    // selected. With no selected plan the result is false.
    inputs.selected = selectedPlan && selectedPlan->id == plan.id;
    inputs.isVip = isVip;
    // The VIP accent wins over the theme's. The hex values are ARGB, their leading FF meaning
    // opaque.
    inputs.accentColor = isVip ? vipAccent : QColor::fromRgba(currentTheme().isBrask() ? 0xFFF8B500 : 0xFF0EBA6C);
    inputs.days = plan.time / minutesPerDay;
    // A plan shorter than one day has days == 0. It gets no unit price, which also avoids the
    // division by zero.
    if (inputs.days > 0)
        inputs.unitPriceText = formatPlanPrice(language, plan, planPrice(plan) / double(inputs.days));
    const std::optional<double> listPrice = planListPrice(plan);
    // The discount is a whole percentage of the list price: a list price of 40 and a price of 30
    // give 10 * 100 / 40 = 25. A missing or zero list price skips the division and leaves the
    // field's default.
    if (listPrice && *listPrice != 0)
        inputs.percentOff = int(std::lround((*listPrice - planPrice(plan)) * 100 / *listPrice));
    inputs.remainingText = formatDiscountTenths(language, inputs.percentOff);
    inputs.showTag = plan.popular || plan.recommended;
    // A plan that is both popular and recommended is tagged as recommended.
    inputs.tagKey = plan.recommended ? QStringLiteral("plan_recommended") : QStringLiteral("plan_special");
    return inputs;
}

PlanCardTexts planCardTexts(const PlanCardInputs& inputs, PlanStyle style)
{
    const PlanRecord& plan = inputs.plan;
    const LocaleModel& locale = AppModels::instance().locale();
    PlanCardTexts texts;
    texts.name = plan.displayName();
    texts.price = formatPlanPrice(inputs.language, plan);
    if (planHasDiscount(plan))
        texts.listPrice = formatPlanListPrice(inputs.language, plan);
    // braskStyle shows the rate whenever the plan asks for it, even at 0 percent. kivStyle also
    // needs at least 1, so a discount of 0.4 percent, rounded to 0 earlier, stays hidden there.
    const bool discountShown = plan.show_discount_rate && (style == PlanStyle::braskStyle || inputs.percentOff >= 1);
    if (discountShown)
        texts.discount = keyText(
            QStringLiteral("plan_discount_rate"),
            Json{{"percentage_off", inputs.percentOff}, {"remaining_price", inputs.remainingText.toStdString()}});
    if (plan.show_unit_price && inputs.unitPriceText) {
        // The more specific key comes first: for a unit of "day" the candidates are
        // "plan_day_unit", then "day_unit".
        const QString unit = translateFirstOf(
            locale,
            {QStringLiteral("plan_") + inputs.unit + QStringLiteral("_unit"), inputs.unit + QStringLiteral("_unit")});
        texts.unitPrice =
            keyText(QStringLiteral("plan_unit_price"),
                    Json{{"plan_unit_price", inputs.unitPriceText->toStdString()}, {"plan_unit", unit.toStdString()}});
    }
    // The unit word is translated first because it is itself a parameter of the display text. For
    // "day" the keys are "day_unit" and "days_display", and the latter receives "days" and
    // "day_unit".
    const QString dayUnit = keyText(inputs.unit + QStringLiteral("_unit"));
    texts.days = keyText(inputs.unit + QStringLiteral("s_display"),
                         Json{{(inputs.unit + QStringLiteral("s")).toStdString(), inputs.days},
                              {(inputs.unit + QStringLiteral("_unit")).toStdString(), dayUnit.toStdString()}});
    // With a time_display of 43200 and a bonusTime of 7200, the base is 30 days and the bonus 5.
    // The main day count above comes from plan.time instead, and build() strikes the base out
    // beside it.
    if (plan.bonusTime > 0) {
        const qint64 baseDays = plan.time_display / minutesPerDay;
        texts.baseDays = QString::number(baseDays);
        texts.bonus = keyText(QStringLiteral("plan_time_bonus"),
                              Json{{"days", baseDays}, {"days_bonus", plan.bonusTime / minutesPerDay}});
    }
    // Only a count of exactly 1 takes the singular text; 0 takes the plural.
    texts.devices = keyText(plan.link == 1 ? QStringLiteral("plan_device") : QStringLiteral("plan_device_plural"),
                            Json{{"count", plan.link}});
    // A negative flow means unlimited data, so it must not reach the byte formatter.
    const QString data = plan.flow < 0 ? keyText(QStringLiteral("unlimited")) : formatByteSize(double(plan.flow));
    texts.data = keyText(QStringLiteral("plan_data"), Json{{"data", data.toStdString()}});
    if (inputs.showTag)
        texts.tag = keyText(inputs.tagKey);
    return texts;
}

// texts_ is computed from the members inputs_ and style_, so the class must declare those two
// before it. The parameter has been moved from by then, hence the body reads inputs_. build() has
// to come first, since restyle() and the badge step dereference the widgets it creates.
PlanCard::PlanCard(PlanCardInputs inputs, PlanStyle style, QWidget* parent)
    : QFrame(parent), inputs_(std::move(inputs)), style_(style), texts_(planCardTexts(inputs_, style_))
{
    setObjectName(QStringLiteral("plan_card"));
    setProperty("pid", inputs_.plan.pid.value_or(QString()));
    setCursor(Qt::PointingHandCursor);
    build();
    restyle();
    runGuarded(resolveBadge());
}

// Creates the labels first and places them afterwards, by style. Both branches must place every
// label that was created, because one left out would have no parent to show or delete it. The
// object names are the selectors restyle() relies on, so the two must change together.
void PlanCard::build()
{
    const LevelIcon level = inputs_.isVip ? vipLevelIcon() : regularLevelIcon();
    badge_ = iconGlyph(level.codePoint, level.size, level.colour ? QColor::fromRgba(*level.colour) : QColor(Qt::white),
                       QStringLiteral("plan_badge_icon"));
    auto* name = textLabel(QStringLiteral("plan_name"), texts_.name);
    auto* price = textLabel(QStringLiteral("plan_price"), texts_.price);
    QFont bold = price->font();
    bold.setBold(true);
    bold.setPointSize(bold.pointSize() + 4);
    price->setFont(bold);
    auto optionalLabel = [](const QString& objectName, const std::optional<QString>& text) -> QLabel* {
        return text ? textLabel(objectName, text) : nullptr;
    };
    QLabel* listPrice = optionalLabel(QStringLiteral("plan_list_price"), texts_.listPrice);
    if (listPrice)
        struck(listPrice);
    QLabel* discount = optionalLabel(QStringLiteral("plan_discount"), texts_.discount);
    QLabel* unitPrice = optionalLabel(QStringLiteral("plan_unit_price"), texts_.unitPrice);
    auto* days = textLabel(QStringLiteral("plan_days"), texts_.days);
    QLabel* baseDays = optionalLabel(QStringLiteral("plan_base_days"), texts_.baseDays);
    if (baseDays)
        struck(baseDays);
    QLabel* bonus = optionalLabel(QStringLiteral("plan_bonus"), texts_.bonus);
    auto* devices = textLabel(QStringLiteral("plan_devices"), texts_.devices);
    auto* data = textLabel(QStringLiteral("plan_data"), texts_.data);
    // The tag is a direct child of the card and belongs to no layout, so it can overlap the
    // contents; resizeEvent() positions it.
    if (texts_.tag)
        tag_ = textLabel(QStringLiteral("plan_tag"), texts_.tag, this);

    // Null entries are skipped, so callers can pass optional labels unchecked. The closing stretch
    // keeps the row packed to the left.
    auto addRow = [](QBoxLayout* to, std::initializer_list<QWidget*> widgets) {
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        for (QWidget* widget : widgets)
            if (widget)
                row->addWidget(widget);
        row->addStretch(1);
        to->addLayout(row);
    };

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(2, 2, 2, 2);
    outer->setSpacing(0);
    if (style_ == PlanStyle::kivStyle) {
        header_ = new QWidget;
        header_->setObjectName(QStringLiteral("plan_header"));
        auto* headerRow = new QHBoxLayout(header_);
        headerRow->addWidget(badge_);
        auto* titles = new QVBoxLayout;
        titles->addWidget(name);
        if (unitPrice)
            titles->addWidget(unitPrice);
        headerRow->addLayout(titles, 1);
        outer->addWidget(header_);
        body_ = new QWidget;
        body_->setObjectName(QStringLiteral("plan_body"));
        auto* column = new QVBoxLayout(body_);
        addRow(column, {price, listPrice});
        if (discount)
            column->addWidget(discount);
        auto* divider = new QFrame;
        divider->setFrameShape(QFrame::HLine);
        column->addWidget(divider);
        addRow(column, {days, baseDays});
        if (bonus)
            column->addWidget(bonus);
        column->addWidget(devices);
        column->addWidget(data);
        outer->addWidget(body_);
    } else {
        body_ = new QWidget;
        body_->setObjectName(QStringLiteral("plan_body"));
        auto* row = new QHBoxLayout(body_);
        auto* left = new QVBoxLayout;
        left->addWidget(name);
        addRow(left, {devices, data});
        addRow(left, {days, baseDays, unitPrice});
        if (bonus)
            left->addWidget(bonus);
        row->addLayout(left, 1);
        // In this layout header_ is the price box nested inside body_, not a band above it.
        // restyle() still styles both through the same two members.
        header_ = new QWidget;
        header_->setObjectName(QStringLiteral("plan_price_box"));
        auto* box = new QVBoxLayout(header_);
        box->addWidget(price);
        if (listPrice)
            box->addWidget(listPrice);
        if (discount)
            box->addWidget(discount);
        row->addWidget(header_);
        row->addWidget(badge_);
        outer->addWidget(body_);
    }
}

// The early return avoids setting the style sheets again for nothing. The texts need no rebuild,
// since planCardTexts() does not read the selection.
void PlanCard::setSelected(bool selected)
{
    if (inputs_.selected == selected)
        return;
    inputs_.selected = selected;
    restyle();
}

// The border stays 2 pixels wide in both states and only changes colour, so selecting a card does
// not shift its contents.
void PlanCard::restyle()
{
    const QString accent = inputs_.accentColor.name();
    if (style_ == PlanStyle::kivStyle) {
        const QString band = headerColour(inputs_.selected, inputs_.isVip).name();
        header_->setStyleSheet(
            QStringLiteral("#plan_header { background: %1; } #plan_header QLabel { color: white; }").arg(band));
        body_->setStyleSheet(QStringLiteral("#plan_body { background: %1; } #plan_price { color: %2; }")
                                 .arg(inputs_.selected ? QStringLiteral("white") : QStringLiteral("#dfdfdf"), accent));
        setStyleSheet(QStringLiteral("#plan_card { border: 2px solid %1; border-radius: 16px; }")
                          .arg(inputs_.selected ? accent : QStringLiteral("transparent")));
        if (tag_)
            tag_->setStyleSheet(QStringLiteral("background: %1; color: white; padding: 2px 12px;").arg(band));
    } else {
        header_->setStyleSheet(QStringLiteral("#plan_price_box { background: %1; border-radius: 8px; } "
                                              "#plan_price_box QLabel { color: white; }")
                                   .arg(accent));
        body_->setStyleSheet(QStringLiteral("#plan_name, #plan_days { color: %1; }").arg(accent));
        setStyleSheet(QStringLiteral("#plan_card { background: white; border: 2px solid %1; border-radius: 16px; }")
                          .arg(inputs_.selected ? accent : QStringLiteral("white")));
        if (tag_)
            tag_->setStyleSheet(QStringLiteral("background: #eb363a; color: #f9f8f3; padding: 2px 12px;"));
    }
    update();
}

// The card may be destroyed while the path is pending, so after the wait it is reached only
// through the guard. The local shared pointer keeps the resolver alive meanwhile. Without a
// resolver, showBadge() gets an empty result and the glyph stays.
QCoro::Task<> PlanCard::resolveBadge()
{
    const auto card = guardPage(this);
    const QString path = inputs_.isVip ? QStringLiteral("assets/images/themes/{{theme}}/vip_badge.png")
                                       : QStringLiteral("assets/images/themes/{{theme}}/regular_badge.png");
    const std::shared_ptr<AssetResolver> assets = inputs_.assets;
    std::optional<QString> resolved;
    if (assets) {
        QCoro::Task<std::optional<QString>> pending = assets->pendingAssetPath(path);
        resolved = co_await std::move(pending);
    }
    if (card)
        card->showBadge(resolved);
}

void PlanCard::showBadge(const std::optional<QString>& path)
{
    // Set before the early returns, so it means that the attempt has ended, not that a picture is
    // showing.
    badgeResolved_ = true;
    if (!path)
        return;
    const QPixmap picture(inputs_.assets->assetFilePath(*path));
    if (picture.isNull())
        return;
    badge_->setObjectName(QStringLiteral("plan_badge_image"));
    badge_->setFont(QFont());
    badge_->setPixmap(picture.scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

// The press is taken here, so the release comes back to the card wherever
// inside it the press began.
void PlanCard::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        event->accept();
    else
        QFrame::mousePressEvent(event);
}

void PlanCard::mouseReleaseEvent(QMouseEvent* event)
{
    // The position is relative to the card, so dragging out before letting go cancels the tap.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT tapped();
    QFrame::mouseReleaseEvent(event);
}

void PlanCard::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    if (!tag_)
        return;
    // The tag sits over the top right corner, above the card's contents.
    tag_->adjustSize();
    // The tag's width must be settled by adjustSize() first: on a card 300 wide, a tag of 80 lands
    // at x = 216. Raising it is needed because header and body joined the card after the tag and
    // would cover it.
    tag_->move(width() - tag_->width() - 4, 4);
    tag_->raise();
}

}  // namespace app
