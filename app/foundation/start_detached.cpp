/*
 * Runs a task nobody awaits inside a lambda coroutine; task and name are parameters, not captures,
 * so they live in the coroutine's own frame.
 */
#include "foundation/start_detached.h"

#include "foundation/logging.h"

#include <exception>

namespace app {

void startDetached(QCoro::Task<> task, const QString& what)
{
    [](QCoro::Task<> running, QString name) -> QCoro::Task<> {
        try {
            co_await std::move(running);
        } catch (const std::exception& failure) {
            appLog(name + QStringLiteral(" failed: ") + QString::fromUtf8(failure.what()));
        }
    }(std::move(task), what);
}

}  // namespace app
