#pragma once

// The coach-mark overlay of the guided tours: a child of the app root that
// covers the whole window with the tour's shadow and shows one step at a
// time: the step's image in its area, the round skip button and the row of
// controls ("tours_prev" from the second step on, then the forward button).
// The keys follow the tour's focus points: from the forward button Left
// goes to the previous one, from the previous one Right goes forward, Up
// and Down go between the skip button and the forward one, and Escape (the
// back key) skips. Return, Enter and Space press the focused button. A step
// points at no element of the page, so the shadow covers everything. UI
// thread only.

#include "backend/tours.h"

#include <QImage>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <functional>

class QPushButton;

namespace app {

// Where a block of a step lies in a window of `window`: between the sides
// its position sets (an unset side leaves the block its `natural` extent
// from the side that is set, or from the top or left when neither is).
// With `stretch` a block that sets only one horizontal side reaches the
// opposite edge.
QRect tourBlockRect(const TourPosition& position, const QSize& window, const QSize& natural, bool stretch);

// Where an image of `image` size is drawn for `area` by the fit's name
// ("fill", "contain", "cover", "fitWidth", "fitHeight", "none",
// "scaleDown"); centred, and clipped to the area by the caller.
QRectF tourImageRect(const QSizeF& image, const QRectF& area, const QString& fit);

class CoachMarkOverlay final : public QWidget {
    Q_OBJECT

public:
    // Shows `tour` over `host` at its first step, its images loaded through
    // `images` (none: the steps show none).
    CoachMarkOverlay(QWidget* host, TourOverlay::Tour tour, RemoteImages* images);

    int stepIndex() const { return index_; }
    int stepCount() const { return int(tour_.steps.size()); }
    bool isClosed() const { return closed_; }

    // The overlay's own moves: one step on (the last one finishes the
    // tour), one step back, or the skip the tour may refuse.
    void next();
    void previous();
    void skip();

    // The image area of the current step.
    QRect imageArea() const;

Q_SIGNALS:
    void closedNow();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void showStep(int index);
    void placeBlocks();
    void close();
    bool handleKey(QObject* button, int key);

    TourOverlay::Tour tour_;
    RemoteImages* images_;
    int index_ = 0;
    bool closed_ = false;
    QImage image_;
    QString imageUrl_;
    QWidget* skipRow_;
    QPushButton* skip_;
    QWidget* controls_;
    QPushButton* previous_;
    QPushButton* next_;
};

// The overlay the tours use, shown over the app root; `images` gives the
// cache of the steps' images each time a tour is shown.
class AppRootTourOverlay final : public TourOverlay {
public:
    explicit AppRootTourOverlay(std::function<RemoteImages*()> images) : images_(std::move(images)) {}

    bool show(Tour tour) override;
    bool isShown() const override;

    CoachMarkOverlay* current() const { return overlay_; }

private:
    std::function<RemoteImages*()> images_;
    QPointer<CoachMarkOverlay> overlay_;
};

}  // namespace app
