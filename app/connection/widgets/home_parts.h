#pragma once

// The parts of the home screen that other subsystems bring, handed to the
// home screen with its services (`HomeScreenServices::parts`). Each left
// empty shows nothing in its place:
// - `themeHeader`: the brask theme's own header (its search bar and
//   bookmark list), in place of the notice bar and status cards;
// - `statusCards`: the row (default theme) or column (brask theme) of the
//   remaining-time, check-in and share cards;
// - `remainingChip`: the remaining-time chip at the start of the status row;
// - `openTopSites`: the top-sites panel, opened over the home screen after
//   a connect (`openedOnConnect`);
// - `footerAdView`: the view of a "home_footer" advertisement item: the
//   view on screen (or none) takes the new pick, or a new view is made; it
//   calls `changed` when the page must pick again (the view gave up its place);
// - `failedAdUnits`: whether advertisement units failed lately, so that an
//   empty footer is picked again 30 s later.
// UI thread only.

#include "backend/web_contents.h"
#include "foundation/navigation_context.h"

#include <QWidget>

#include <functional>

namespace app {

// The view of a picked advertisement item of `placement`: `shown` (the view
// of an earlier pick, or none) takes the pick and is given back, or a new
// view is made; `changed` runs when the view gave up its place.
using AdViewFactory = std::function<QWidget*(QWidget* shown, const QString& placement, const ContentItem& item,
                                             std::function<void()> changed)>;

struct HomeScreenParts {
    std::function<QWidget*()> themeHeader;
    // The cards open their pages on the context given, the page's root's.
    std::function<QWidget*(bool brask, const ContextPointer& context)> statusCards;
    std::function<QWidget*()> remainingChip;
    std::function<void(QWidget* home)> openTopSites;
    AdViewFactory footerAdView;
    std::function<bool()> failedAdUnits;
};

}  // namespace app
