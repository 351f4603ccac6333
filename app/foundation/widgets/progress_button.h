#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariantAnimation>

#include <optional>

namespace app {

// A box look that replaces the theme's: fill, optional border and corner
// radius (nothing for fully rounded ends).
struct ProgressButtonLook {
    QColor fill;
    std::optional<QColor> border;
    double borderWidth = 0;
    std::optional<int> radius;

    bool operator==(const ProgressButtonLook&) const = default;
};

struct ProgressButtonOptions {
    double fontSize = 20;
    std::optional<ProgressButtonLook> look = std::nullopt;
    std::optional<QColor> textColour = std::nullopt;
    // The page's key for tests; becomes the objectName.
    QString testKey = {};
};

// The action button of the account forms and the diagnostics page: a pill
// 400 wide and 50 high that shows its label and, as the page's busy
// animation runs from 0 to 1, shrinks during its first 15 % to a 50-wide
// circle holding a spinner. The button keeps no busy state of its own and
// never blocks presses (`clicked` fires in every state); pages guard their
// own actions. Enter or numpad Enter while it has the focus presses it too,
// and the key is still passed on to the parent.
//
// The driving animation belongs to the page (see `makeBusyAnimation`); the
// button only reads its current value and repaints on each tick.
class ProgressButton final : public QAbstractButton {
    Q_OBJECT

public:
    static constexpr int fullWidth = 400;
    static constexpr int collapsedWidth = 50;
    static constexpr int height = 50;

    ProgressButton(QString label, QVariantAnimation* driving, ProgressButtonOptions options = {},
                   QWidget* parent = nullptr);

    // The body's current width: 400 down to 50 over the driving animation's
    // interval 0.0 to 0.15, 50 afterwards.
    double bodyWidth() const;
    // True while the body is too narrow for the label (75 or less).
    bool showsSpinner() const;
    // The look drawn now: the given one, else the theme's for the focus state.
    ProgressButtonLook currentLook() const;
    // The label colour drawn now.
    QColor labelColour() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    double drivingProgress() const;
    QRectF bodyRect() const;
    void updateSpinnerTimer();

    QPointer<QVariantAnimation> driving_;
    ProgressButtonOptions options_;
    QTimer spinnerTick_;
    int spinnerAngle_ = 0;
    bool hovered_ = false;
};

// A page's busy animation for its progress buttons: 0 to 1 over `durationMs`
// (3 s unless given), owned by `owner`.
QVariantAnimation* makeBusyAnimation(QObject* owner, int durationMs = 3000);
// Runs the animation forward when `busy`, back otherwise, from where it is.
void driveBusyAnimation(QVariantAnimation* animation, bool busy);

}  // namespace app
