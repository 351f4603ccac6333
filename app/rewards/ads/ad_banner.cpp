/*
 * Shows one picked advertisement for a counted time, either as a banner inside a screen or as a
 * pop-up in an overlay. Construction opens the placement's count, builds the media and starts
 * countdown coroutines, which hold the widget by QPointer and check it again after each sleep. A
 * banner that loses its place goes through `release`, whose hidden action lets the screen answer
 * with `setPick`; a pop-up ends through `closeOverlay`. `released_` keeps each dialogOpened paired
 * with a single dialogClosed, and `displayGeneration_` retires countdowns that belong to an
 * earlier pick.
 */
#include "rewards/ads/ad_banner.h"

#include "account/user_model.h"
#include "backend/remote_images.h"
#include "backend/widgets/html_body_view.h"
#include "foundation/analytics_service.h"
#include "foundation/app_models.h"
#include "foundation/clock.h"
#include "foundation/content_counters.h"
#include "foundation/icon_font.h"
#include "foundation/launch_params.h"
#include "foundation/locale_model.h"
#include "foundation/route_opener.h"
#include "foundation/service_provider.h"
#include "foundation/startup.h"
#include "foundation/widgets/app_root.h"
#include "foundation/widgets/modal_overlay.h"
#include "rewards/ads/ad_selection.h"

#include <QEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace app {

namespace {

using namespace std::chrono_literals;

constexpr int closeGlyph = 0xEF5A;
constexpr qint64 clickGuardMs = 300;

// A missing key and a JSON null both read as a null QString, so callers test with isEmpty() and
// `sameAd` treats the two alike.
QString fieldText(const ContentItem& item, const char* key)
{
    return item.contains(key) && !item[key].is_null() ? textOf(item[key]) : QString();
}

// A field that is missing or not an array gives an empty list, which reads as no behaviour set.
QStringList fieldSet(const ContentItem& item, const char* key)
{
    QStringList set;
    if (item.contains(key) && item[key].is_array())
        for (const Json& entry : item[key])
            set.append(textOf(entry));
    return set;
}

// Only JSON integers count: -5 is raised to 0, while "5" as a string and 2.5 both give 0. Callers
// can therefore take 0 as "no time given".
int fieldInteger(const ContentItem& item, const char* key)
{
    return item.contains(key) && item[key].is_number_integer() ? std::max(0, item[key].get<int>()) : 0;
}

void logAdEvent(const AdBannerServices& services, const QString& name, Json parameters)
{
    if (const auto analytics = provided(services.analytics))
        analytics->logEvent(name, std::move(parameters));
}

Json adParameters(const AdPick& pick)
{
    return Json{{"region", pick.placement.toStdString()}, {"title", fieldText(pick.item, "title").toStdString()}};
}

// The banner tick: "ads_banner_time_multiplier" seconds, 60 when it is not
// an integer, at least 1.
std::chrono::milliseconds bannerTick(const ConfigValueSource& values)
{
    bool parsed = false;
    // A missing value becomes an empty string, which fails to parse and so gives 60 seconds; " 5 "
    // is trimmed to 5, and "0" parses but is raised to 1, so the countdown never spins without a
    // pause.
    const int seconds =
        configText(values, QStringLiteral("ads_banner_time_multiplier")).value_or(QString()).trimmed().toInt(&parsed);
    return std::chrono::seconds(parsed ? std::max(1, seconds) : 60);
}

// Empty while no user model is ready; the caller then decides which viewer to assume.
std::optional<AdViewer> currentViewer(const AdBannerServices& services)
{
    const auto user = provided(services.user);
    if (!user)
        return std::nullopt;
    return AdViewer{user->userStatus(), user->hasRole(QStringLiteral("admin"))};
}

}  // namespace

bool sameAd(const AdPick& first, const AdPick& second)
{
    if (first.placement != second.placement)
        return false;
    for (const char* key : {"title", "field_type", "field_remote_media", "field_link", "body"})
        if (fieldText(first.item, key) != fieldText(second.item, key))
            return false;
    // Compared as sets, so order and repeats don't matter: ["cover", "anchor"] equals ["anchor",
    // "cover", "cover"].
    const QStringList behaviours = fieldSet(first.item, "field_behavior");
    const QStringList others = fieldSet(second.item, "field_behavior");
    if (QSet<QString>(behaviours.begin(), behaviours.end()) != QSet<QString>(others.begin(), others.end()))
        return false;
    if (first.item.value("field_extra_config", Json()) != second.item.value("field_extra_config", Json()))
        return false;
    // An id on one side only is no difference; two ids that differ make two ads even when the
    // visible fields match.
    if (first.item.contains("nid") && second.item.contains("nid") && first.item["nid"] != second.item["nid"])
        return false;
    return true;
}

AdBanner::AdBanner(AdPick pick, ModalOverlay* overlay, std::function<void()> onHidden, RemoteImages* images,
                   std::shared_ptr<DelayTimer> timer, ContextPointer context, AdBannerServices services,
                   const Clock* clock, QWidget* parent)
    : QWidget(parent), pick_(std::move(pick)), overlay_(overlay), popup_(overlay != nullptr),
      onHidden_(std::move(onHidden)), images_(images), timer_(std::move(timer)), context_(std::move(context)),
      services_(std::move(services)), clock_(clock)
{
    setObjectName(QStringLiteral("ad_banner"));
    // Taken once per widget, so the click guard runs from construction and a later `setPick`
    // doesn't start it again.
    createdAt_ = clock_->now().toMSecsSinceEpoch();
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("ad_body"));
    body_ = new QGridLayout(body);
    body_->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(body);

    auto* label = new QLabel(translated(QStringLiteral("ad_label")));
    label->setObjectName(QStringLiteral("ad_label"));
    // 8 in from the top-left corner, over the media.
    label->setStyleSheet(QStringLiteral("color: white; font-size: 10px; font-weight: bold; padding: 2px 6px; "
                                        "margin: 8px 0 0 8px; background: rgba(0, 0, 0, 153); border-radius: 4px;"));
    // Presses on the label fall through to the banner and count as clicks on the ad.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    body_->addWidget(label, 0, 0, Qt::AlignTop | Qt::AlignLeft);

    if (isPopup()) {
        close_ = new QPushButton;
        close_->setObjectName(QStringLiteral("ad_close"));
        close_->setMinimumSize(27, 27);
        close_->setFocusPolicy(Qt::StrongFocus);
        close_->setStyleSheet(QStringLiteral("QPushButton { background: white; color: black; border-radius: 13px; "
                                             "padding: 5px; margin: 10px; } QPushButton:focus { background: "
                                             "rgba(0, 0, 0, 18); }"));
        // The filter sees the back key while the close button has the focus, which is why the
        // button takes a strong focus policy.
        close_->installEventFilter(this);
        connect(close_, &QPushButton::clicked, this, &AdBanner::closePopup);
        body_->addWidget(close_, 0, 0, Qt::AlignTop | Qt::AlignRight);
    }

    connect(&AppModels::instance().locale(), &LocaleModel::changed, this, &AdBanner::onLanguageChanged);
    // Pop-ups stay up whatever happens to the account. A banner built before the user model is
    // ready goes without this re-check.
    if (!isPopup())
        if (const auto user = provided(services_.user))
            connect(user.get(), &UserModel::changed, this, &AdBanner::onAccountChanged);
    start();
}

AdBanner::~AdBanner()
{
    // From here a sleeping countdown finds its generation outdated, besides finding its QPointer
    // cleared.
    ++displayGeneration_;
    // A released banner has already given its count back; closing again would take the placement's
    // count one too low.
    if (!released_)
        dialogClosed(pick_.placement);
    if (!popup_)
        return;
    --openAdPopupCount();
    if (onHidden_) {
        onHidden_();
        return;
    }
    // Every screen with translated texts redraws, and so picks its ads again.
    QTimer::singleShot(0, &AppModels::instance().locale(), [] { AppModels::instance().locale().notifyChanged(); });
}

// Called once, at the end of the constructor. The close control is filled in last because its text
// depends on both remaining times.
void AdBanner::start()
{
    language_ = AppModels::instance().locale().language();
    dialogOpened(pick_.placement);
    buildMedia();
    startDisplayCountdown();
    dismissRemaining_ = fieldInteger(pick_.item, "field_auto_dismiss_time");
    if (isPopup()) {
        ++openAdPopupCount();
        // Started here only, with no generation to check: this countdown stops through `closed_`
        // or the widget's end.
        if (dismissRemaining_ > 0)
            runGuarded(countDismiss(QPointer<AdBanner>(this), timer_));
    }
    updateCloseControl();
    logDisplay();
}

void AdBanner::buildMedia()
{
    // With neither dialog behaviour `presentation_` keeps its initial 1; with both, full window
    // wins.
    const QStringList behaviour = fieldSet(pick_.item, "field_behavior");
    if (behaviour.contains(QStringLiteral("dialog_fullscreen")))
        presentation_ = 0;
    else if (behaviour.contains(QStringLiteral("dialog_float")))
        presentation_ = 2;
    const bool floating = isPopup() ? presentation_ != 0 : !behaviour.contains(QStringLiteral("anchor"));
    const QString type = fieldText(pick_.item, "field_type");
    const QString picture = fieldText(pick_.item, "field_remote_media");
    // An image ad without a picture becomes a text ad in the banner's own copy of the item. This
    // has to come before `shownType` is read below, so that the text branch is taken.
    if (picture.isEmpty() && (type == QLatin1String("image_media") || type == QLatin1String("image")))
        pick_.item["field_type"] = "text";
    setProperty("placement", pick_.placement);
    setProperty("title", fieldText(pick_.item, "title"));
    setCursor(fieldText(pick_.item, "field_link").isEmpty() ? Qt::ArrowCursor : Qt::PointingHandCursor);

    if (media_)
        media_->deleteLater();
    const QString shownType = fieldText(pick_.item, "field_type");
    if (shownType == QLatin1String("image_media") || shownType == QLatin1String("image")) {
        auto* image = new QLabel;
        image->setObjectName(QStringLiteral("ad_image"));
        image->setAlignment(Qt::AlignCenter);
        // Cutting to cover applies only to a full-window pop-up or an anchored banner that asks
        // for it, and not on a large screen.
        const bool cover = !floating && behaviour.contains(QStringLiteral("cover"))
            && !(services_.largeScreen && services_.largeScreen());
        media_ = image;
        if (images_) {
            const QPointer<QLabel> shown(image);
            const QPointer<AdBanner> self(this);
            // The picture may arrive after the banner is gone or after a new pick has replaced
            // this label, so both are held weakly and checked first. A null image means the load
            // failed, and the text body takes the label's place.
            images_->load(QUrl(picture), image, {}, [self, shown, cover](const QImage& loaded) {
                if (!self || !shown)
                    return;
                if (loaded.isNull()) {
                    self->body_->replaceWidget(shown, self->textBody());
                    shown->deleteLater();
                    return;
                }
                // For a 400x200 picture in a 300x100 box, covering scales to 300x150 and the label
                // cuts off the excess height, while fitting scales to 200x100 and leaves room at
                // the sides.
                const QSize box = shown->size().isEmpty() ? loaded.size() : shown->size();
                shown->setPixmap(QPixmap::fromImage(loaded.scaled(
                    box, cover ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio, Qt::SmoothTransformation)));
            });
        }
    } else if (shownType == QLatin1String("text")) {
        media_ = textBody();
    } else {
        media_ = new QWidget;
    }
    body_->addWidget(media_, 0, 0);
    // Media, label and close button share grid cell 0,0. Media added after the others would lie on
    // top of them, so it is sent to the bottom.
    media_->lower();
}

QWidget* AdBanner::textBody()
{
    const QString body = fieldText(pick_.item, "body");
    if (body.isEmpty())
        return new QWidget;
    auto* view = new HtmlBodyView(body, images_, context_,
                                  {{QStringLiteral("body"),
                                    {{QStringLiteral("line-height"), QStringLiteral("1.38")},
                                     {QStringLiteral("font-size"), QStringLiteral("16px")},
                                     {QStringLiteral("margin"), QStringLiteral("0")},
                                     {QStringLiteral("color"), QStringLiteral("#000000")},
                                     {QStringLiteral("background-color"), QStringLiteral("#ffffff")}}}});
    view->setObjectName(QStringLiteral("ad_text"));
    // Lets a press on the text reach `mousePressEvent`, so the whole ad is clickable.
    view->setAttribute(Qt::WA_TransparentForMouseEvents);
    if (isPopup())
        view->setMinimumHeight(45);
    return view;
}

// Sets the ticks left and starts a sleeper for them. A banner gets at least one tick, so it does
// give up its place in the end: a display time of 3 at 60-second ticks lasts 180 seconds. A pop-up
// with 0 starts no countdown and can be closed at once.
void AdBanner::startDisplayCountdown()
{
    ++displayGeneration_;
    displayRemaining_ = fieldInteger(pick_.item, "field_display_time");
    if (!isPopup() && displayRemaining_ < 1)
        displayRemaining_ = 1;
    displayRunning_ = displayRemaining_ > 0;
    if (!displayRunning_)
        return;
    runGuarded(countDisplay(QPointer<AdBanner>(this), timer_, displayGeneration_,
                            isPopup() ? 1000ms : bannerTick(services_.configValue)));
}

// Static, with its arguments copied into the coroutine frame, so nothing in the frame depends on
// the widget staying alive. The generation is compared after each sleep because `setPick` may have
// started a newer countdown meanwhile; without that, two sleepers would both count the new pick
// down.
QCoro::Task<> AdBanner::countDisplay(QPointer<AdBanner> self, std::shared_ptr<DelayTimer> timer, int generation,
                                     std::chrono::milliseconds tick)
{
    while (self && self->displayGeneration_ == generation && self->displayRunning_) {
        co_await timer->sleep(tick);
        if (!self || self->displayGeneration_ != generation)
            co_return;
        self->onDisplayTick();
    }
}

void AdBanner::onDisplayTick()
{
    --displayRemaining_;
    // Refreshed before the early return, so the tick that reaches 0 also brings up the close
    // glyph.
    updateCloseControl();
    if (displayRemaining_ >= 1)
        return;
    displayRunning_ = false;
    // Comes last because the hidden action may hand over a new pick from inside this call;
    // `countDisplay` then sees a changed generation and ends.
    if (!isPopup() && !released_)
        release(false);
}

QCoro::Task<> AdBanner::countDismiss(QPointer<AdBanner> self, std::shared_ptr<DelayTimer> timer)
{
    while (self && !self->closed_ && self->dismissRemaining_ > 0) {
        co_await timer->sleep(1s);
        if (!self || self->closed_)
            co_return;
        self->onDismissTick();
    }
}

void AdBanner::onDismissTick()
{
    --dismissRemaining_;
    if (dismissRemaining_ >= 1) {
        updateCloseControl();
        return;
    }
    // Time ran out, so the logged duration is 0. This path doesn't look at the display time left,
    // unlike `closePopup`.
    closeOverlay(0);
}

// Titles are remembered per widget: returning to an earlier title through `setPick` logs nothing,
// while a new banner logs it again.
void AdBanner::logDisplay()
{
    const QString title = fieldText(pick_.item, "title");
    if (loggedTitles_.contains(title))
        return;
    loggedTitles_.insert(title);
    logAdEvent(services_, QStringLiteral("ad_display"), adParameters(pick_));
}

// Marks the place as given up before telling the screen, so a `setPick` made by the hidden action
// finds the count already closed. With `afterFrame` the action waits for the event loop, which
// keeps it out of the signal handler that led here, and it is dropped if the banner is deleted
// first.
void AdBanner::release(bool afterFrame)
{
    released_ = true;
    displayRunning_ = false;
    ++displayGeneration_;
    dialogClosed(pick_.placement);
    if (!onHidden_)
        return;
    if (!afterFrame) {
        onHidden_();
        return;
    }
    QTimer::singleShot(0, this, [this] {
        if (onHidden_)
            onHidden_();
    });
}

void AdBanner::updateCloseControl()
{
    if (!close_)
        return;
    const LocaleModel& locale = AppModels::instance().locale();
    const QString glyph = iconGlyphText(closeGlyph);
    QString text;
    // With dismiss time 10 and display time 3, the text counts 10, 9, 8 and then shows 7 with the
    // glyph beside it. Without a dismiss time it counts 3, 2, 1 and then shows the glyph alone.
    if (dismissRemaining_ < 1) {
        text = displayRemaining_ < 1
            ? glyph
            : translateKey(locale, QStringLiteral("ads_display_time"), QString::number(displayRemaining_), nullptr,
                           Json{{"time", displayRemaining_}});
    } else {
        text = translateKey(locale, QStringLiteral("ads_dismiss_time"), QString::number(dismissRemaining_), nullptr,
                            Json{{"time", dismissRemaining_}});
        if (displayRemaining_ < 1)
            text += QStringLiteral("  ") + glyph;
    }
    close_->setText(text);
    close_->setProperty("closable", displayRemaining_ < 1);
}

void AdBanner::closePopup()
{
    if (!isPopup() || displayRemaining_ >= 1)
        return;
    // Logs the seconds that were left before auto-dismiss: closing after 4 of 10 ticks gives 6,
    // and a pop-up without auto-dismiss gives 0.
    closeOverlay(std::max(0, dismissRemaining_));
}

void AdBanner::closeOverlay(int duration)
{
    if (closed_)
        return;
    // Set before the overlay closes, so a second close neither logs again nor closes twice, and
    // the dismiss countdown stops at its next wake-up.
    closed_ = true;
    logAdEvent(services_, QStringLiteral("ad_dismiss"), [&] {
        Json parameters = adParameters(pick_);
        parameters["duration"] = duration;
        return parameters;
    }());
    if (overlay_)
        overlay_->close(std::nullopt);
}

void AdBanner::setPick(AdPick pick)
{
    // The same ad is left alone only while it still counts down. Once its time is over, the same
    // pick has to run through below to open the count again and start afresh.
    if (sameAd(pick, pick_) && (displayRunning_ || isPopup()))
        return;
    // Must run before `pick_` is overwritten, since the count belongs to the old placement.
    if (!released_)
        dialogClosed(pick_.placement);
    displayRunning_ = false;
    ++displayGeneration_;
    pick_ = std::move(pick);
    released_ = false;
    language_ = AppModels::instance().locale().language();
    dialogOpened(pick_.placement);
    buildMedia();
    startDisplayCountdown();
    logDisplay();
}

void AdBanner::onLanguageChanged()
{
    // The locale's signal doesn't prove that the language changed: a closing pop-up calls
    // notifyChanged() just to make screens redraw. Comparing with the language kept for this pick
    // ignores such signals.
    if (isPopup() || released_ || AppModels::instance().locale().language() == language_)
        return;
    release(true);
}

void AdBanner::onAccountChanged()
{
    if (released_ || isPopup())
        return;
    // Without a user the default viewer is weighed, and without a selection no ad unit counts as
    // failed.
    const AdViewer viewer = currentViewer(services_).value_or(AdViewer{});
    const AdSelection* selection = services_.selection ? services_.selection() : nullptr;
    if (isAdEligible(pick_.item, viewer, selection ? selection->failedAdUnits() : FailedAdUnits(), clock_->now()))
        return;
    release(true);
}

void AdBanner::click()
{
    // A press 299 ms after construction is ignored and one at 300 ms counts, so a tap meant for
    // what was there before doesn't open the ad.
    if (clock_->now().toMSecsSinceEpoch() - createdAt_ < clickGuardMs)
        return;
    const QString link = fieldText(pick_.item, "field_link");
    if (!link.isEmpty()) {
        OpenLinkOptions options;
        options.eventName = QStringLiteral("launch_url_ad");
        options.eventParams = adParameters(pick_);
        // The lambda captures nothing and takes its values as parameters, because a coroutine
        // copies parameters into its frame, while captures would die with the temporary lambda.
        runGuarded([](QString target, ContextPointer context, OpenLinkOptions given) -> QCoro::Task<> {
            QCoro::Task<bool> opening = openLink(std::move(target), std::move(context), std::move(given));
            co_await std::move(opening);
        }(link, context_, std::move(options)));
    }
    // Logged for an ad without a link too.
    logAdEvent(services_, QStringLiteral("ad_click_custom"), adParameters(pick_));
}

void AdBanner::mousePressEvent(QMouseEvent* event)
{
    // Accepted even when the click guard drops the click, so the press doesn't go on to the widget
    // behind.
    event->accept();
    click();
}

bool AdBanner::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == close_ && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Back) {
        closePopup();
        // The key is consumed even while `closePopup` refuses, so back can't act on anything else
        // during the display time.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

std::function<QWidget*(QWidget* shown, const QString& placement, const ContentItem& item, std::function<void()> hidden)>
adBannerViews(std::function<RemoteImages*()> images, std::shared_ptr<DelayTimer> timer,
              std::function<ContextPointer()> context, AdBannerServices services, const Clock* clock)
{
    return [images = std::move(images), timer = std::move(timer), context = std::move(context),
            services = std::move(services), clock](QWidget* shown, const QString& placement, const ContentItem& item,
                                                   std::function<void()> hidden) -> QWidget* {
        // The cast gives null for no widget and for one of another type. A reused banner keeps the
        // hidden action it was built with; `hidden` is used only for a new one, as are the cache
        // and the context asked for below.
        if (auto* banner = qobject_cast<AdBanner*>(shown)) {
            banner->setPick({placement, item});
            return banner;
        }
        return new AdBanner({placement, item}, nullptr, std::move(hidden), images ? images() : nullptr, timer,
                            context ? context() : nullptr, services, clock);
    };
}

void showAdPopup(const QString& placement, const ContentItem& item, RemoteImages* images,
                 std::shared_ptr<DelayTimer> timer, AdBannerServices services, const Clock* clock)
{
    AppRoot* root = AppRoot::current();
    if (!root)
        return;
    auto* panel = new QWidget;
    panel->setObjectName(QStringLiteral("ad_popup"));
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    // The overlay has to exist before the banner, which takes it as the sign of being a pop-up and
    // closes it later.
    auto* overlay = new ModalOverlay(root, panel, false);
    auto* banner = new AdBanner({placement, item}, overlay, {}, images, std::move(timer), root->context(),
                                std::move(services), clock);
    layout->addWidget(banner);
    // Read after construction, since that is when the item's behaviours set the presentation. Full
    // window gets solid black without margins, 1 a black dimming of about 54% (0x8A of 255), and 2
    // no dimming.
    overlay->setBarrier(banner->presentation() == 0       ? QColor(Qt::black)
                            : banner->presentation() == 1 ? QColor(0, 0, 0, 0x8A)
                                                          : QColor(Qt::transparent),
                        banner->presentation() == 0 ? QMargins() : QMargins(40, 24, 40, 24));
    if (banner->presentation() == 0)
        panel->setMinimumSize(root->size());
}

}  // namespace app
