#include "foundation/navigation_context.h"

namespace app {

namespace {

std::function<ContextPointer()>& contextSource()
{
    static std::function<ContextPointer()> source;
    return source;
}

}  // namespace

ContextPointer currentContext()
{
    return contextSource() ? contextSource()() : nullptr;
}

void setCurrentContextSource(std::function<ContextPointer()> source)
{
    contextSource() = std::move(source);
}

QCoro::Task<DialogAnswer> NavigationContext::showDialogAnswer(DialogRequest request)
{
    const bool confirming = request.kind == DialogRequest::Kind::Confirm;
    // Named before it is awaited: GCC 12 destroys a temporary argument of an awaited call twice.
    QCoro::Task<std::optional<bool>> showing = showDialog(std::move(request));
    const std::optional<bool> closed = co_await std::move(showing);
    if (!closed.value_or(false))
        co_return std::nullopt;
    co_return QString::fromLatin1(confirming ? confirmAnswer : dismissAnswer);
}

std::shared_ptr<NavigationServices> NavigationContext::navigationServices() const
{
    const ContextPointer current = currentContext();
    return current && current.get() != this ? current->navigationServices() : nullptr;
}

bool isUsable(const ContextPointer& context)
{
    return context && context->isMounted();
}

}  // namespace app
