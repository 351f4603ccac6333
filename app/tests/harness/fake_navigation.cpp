/*
 * Every operation is appended to a log and then applied to the list of paths, whose last entry is
 * the current page. go and goLocation rebuild that list, push and pop lengthen and shorten it, and
 * replace rewrites its end.
 */
#include "harness/fake_navigation.h"

#include "foundation/router.h"

namespace app::testing {

namespace {

QString pathOfLocation(const QString& location)
{
    // Only the path counts here: "/store?type=vip" becomes "/store".
    const QString path = QUrl(location).path();
    return path.isEmpty() ? QStringLiteral("/") : path;
}

QStringList branchOf(const QString& path)
{
    // These two stand alone, so canPop is false on them; "/store" becomes "/" and "/store", which
    // leaves one page to pop.
    if (path == QLatin1String("/") || path == QLatin1String("/init"))
        return {path};
    return {QStringLiteral("/"), path};
}

}  // namespace

void FakeNavigationContext::go(const QString& name, const QVariant& extra)
{
    operations.push_back({QStringLiteral("go"), name, extra});
    // A name without a known location falls back to a slash and the name itself.
    paths = branchOf(RouteTable::locationOf(name).value_or(QLatin1Char('/') + name));
}

void FakeNavigationContext::goLocation(const QString& location, const QVariant& extra)
{
    operations.push_back({QStringLiteral("goLocation"), location, extra});
    paths = branchOf(pathOfLocation(location));
}

void FakeNavigationContext::push(const QString& name, const QVariant& extra)
{
    operations.push_back({QStringLiteral("push"), name, extra});
    paths.append(QLatin1Char('/') + name);
}

void FakeNavigationContext::replace(const QString& name, const QVariant& extra)
{
    operations.push_back({QStringLiteral("replace"), name, extra});
    // Needs a non-empty list, which pop keeps by never removing the last path.
    paths.last() = QLatin1Char('/') + name;
}

void FakeNavigationContext::pop()
{
    operations.push_back({QStringLiteral("pop"), QString(), QVariant()});
    if (canPop())
        paths.removeLast();
}

QCoro::Task<std::optional<bool>> FakeNavigationContext::showDialog(DialogRequest request)
{
    dialogs.push_back(std::move(request));
    std::optional<bool> answer;
    if (!dialogAnswers.empty()) {
        answer = dialogAnswers.front();
        dialogAnswers.pop_front();
    }
    co_return answer;
}

void FakeNavigationContext::showMessage(const QString& text, std::chrono::milliseconds duration)
{
    messages.push_back({text, duration});
}

QStringList FakeNavigationContext::summary() const
{
    QStringList lines;
    // trimmed drops the space that an empty target leaves after "pop".
    for (const Operation& operation : operations)
        lines.append((operation.kind + QLatin1Char(' ') + operation.target).trimmed());
    return lines;
}

}  // namespace app::testing
