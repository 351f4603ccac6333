/*
 * Records retirement as a dynamic property on the page and looks for it up the parent chain, so
 * one mark covers every object inside.
 */
#include "foundation/page_guard.h"

#include <QVariant>

namespace app {

namespace {

constexpr auto retiredProperty = "brask_page_retired";

}  // namespace

void retirePage(QObject* page)
{
    if (page)
        page->setProperty(retiredProperty, true);
}

bool isLivePage(const QObject* object)
{
    if (!object)
        return false;
    for (const QObject* at = object; at; at = at->parent()) {
        if (at->property(retiredProperty).toBool())
            return false;
    }
    return true;
}

}  // namespace app
