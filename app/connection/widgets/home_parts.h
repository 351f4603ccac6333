#pragma once

// The parts of the home screen that other subsystems bring. Each starts
// empty (the home screen then shows nothing in its place) and is filled
// once by the subsystem that owns it, before the root is mounted:
// - `themeHeader`: the brask theme's own header (its search bar and
//   bookmark list), in place of the notice bar and status cards;
// - `statusCards`: the row (default theme) or column (brask theme) of the
//   remaining-time, check-in and share cards;
// - `remainingChip`: the remaining-time chip at the start of the status row;
// - `openTopSites`: the top-sites panel, opened over the home screen after
//   a connect (`openedOnConnect`);
// - `footerAdView`: the view of a "home_footer" advertisement item; it
//   calls `changed` when the page must be rebuilt (the item was closed);
// - `failedAdUnits`: whether advertisement units failed lately, so that an
//   empty footer is picked again 30 s later.
// UI thread only.

#include "backend/web_contents.h"

#include <QWidget>

#include <functional>

namespace app {

struct HomeScreenParts {
    std::function<QWidget*()> themeHeader;
    std::function<QWidget*(bool brask)> statusCards;
    std::function<QWidget*()> remainingChip;
    std::function<void(QWidget* home)> openTopSites;
    std::function<QWidget*(const ContentItem& item, std::function<void()> changed)> footerAdView;
    std::function<bool()> failedAdUnits;
};

HomeScreenParts& homeScreenParts();

}  // namespace app
