#pragma once

#include <QObject>
#include <QPointer>

namespace app {

// The hold a page keeps on itself across an await or a dialog. The root
// retires a page the moment its router entry leaves the stack and deletes it
// on a later turn of the loop; a guard answers null from the retirement on,
// so a step that resumes in between does nothing either. Use it in every
// step that resumes after an await or a dialog:
//
//     const auto page = guardPage(this);
//     const Json answer = co_await model_->submit(code);
//     if (!page)
//         co_return;
//     page->showAnswer(answer);
//
// A guard of a widget inside a page follows the page it stands in.
template <typename Page>
class PageGuard;

// Marks `page` as gone from its stack; its guards, and those of every object
// inside it, answer null from now on.
void retirePage(QObject* page);
// True while `object` exists and neither it nor any object it stands in has been retired.
bool isLivePage(const QObject* object);

template <typename Page>
class PageGuard {
public:
    explicit PageGuard(Page* page) : page_(page) {}

    // The page while it is live; null once it was retired or deleted.
    Page* get() const { return isLivePage(page_.data()) ? page_.data() : nullptr; }
    explicit operator bool() const { return get() != nullptr; }
    Page* operator->() const { return get(); }

private:
    QPointer<Page> page_;
};

template <typename Page>
PageGuard<Page> guardPage(Page* page)
{
    return PageGuard<Page>(page);
}

}  // namespace app
