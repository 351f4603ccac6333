#pragma once

#include <QWidget>

namespace app {

// A page of the router's stack. The app root builds one widget per stack
// entry and keeps it, with everything typed, selected or scrolled in it and
// every step waiting on a reply, while the entry is on the stack; it is never
// rebuilt for a change:
// - a language change calls `retranslate`, which puts the current texts in
//   place of the old ones;
// - a change of the configuration or of a model reaches the page through the
//   model's own change signal (`ConfigChanges::changed` for the configuration
//   and the menus), and the page updates the widgets that show it;
// - a step that resumes after an await or a dialog asks its `PageGuard`
//   (foundation/page_guard.h) before it touches the page.
class AppPage : public QWidget {
    Q_OBJECT

public:
    explicit AppPage(QWidget* parent = nullptr) : QWidget(parent) {}

    // Puts the texts of the current language in place; the root calls it on
    // every change of language or translation table. State stays as it is.
    virtual void retranslate() {}
};

// Calls `retranslate` on `page` when it is an AppPage.
void retranslatePage(QWidget* page);

}  // namespace app
