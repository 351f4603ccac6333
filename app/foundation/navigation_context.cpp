#include "foundation/navigation_context.h"

namespace app {

namespace {

std::function<ContextPointer()>& contextSource()
{
    static std::function<ContextPointer()> source;
    return source;
}

}  // namespace

ContextPointer currentContext() { return contextSource() ? contextSource()() : nullptr; }

void setCurrentContextSource(std::function<ContextPointer()> source) { contextSource() = std::move(source); }

bool isUsable(const ContextPointer& context) { return context && context->isMounted(); }

}  // namespace app
