/*
 * Adapts the embedding layer's callback-style method channel to the coroutine-based HostChannel.
 * Outgoing calls suspend in ReplyAwaitable until the response callback stores a HostReply and
 * resumes them. Incoming calls go the other way: the installed lambda starts the `answer`
 * coroutine, which awaits the handler and passes its reply to the layer's result object.
 */
#include "foundation/embedding_host_channel.h"

#include <embedding/binary_messenger.h>
#include <embedding/method_channel.h>

#include <coroutine>
#include <optional>

namespace app {

namespace {

// Suspends the calling coroutine until the embedding layer answers. The layer
// posts every answer through the Qt event loop, so the resumption never runs
// inside the call that started it.
struct ReplyAwaitable {
    embedding::MethodChannel& channel;
    std::string method;
    nlohmann::ordered_json arguments;
    std::optional<HostReply> reply;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting)
    {
        // The callback keeps a raw `this`, which stays valid because the awaitable lives in the
        // frame of the suspended invokeMethod coroutine. The reply must be stored before resume(),
        // since await_resume reads it at once.
        channel.invokeMethod(method, arguments, [this, waiting](const embedding::MethodResponse& response) {
            reply = toHostReply(response);
            waiting.resume();
        });
    }
    HostReply await_resume() { return std::move(*reply); }

    static HostReply toHostReply(const embedding::MethodResponse& response)
    {
        using Kind = embedding::MethodResponse::Kind;
        if (response.kind == Kind::notImplemented)
            return HostReply::notImplemented();
        // An error without a message becomes a HostError with an empty message; code and details
        // pass through.
        if (response.kind == Kind::error)
            return HostReply::failure(HostError{QString::fromStdString(response.code),
                                                QString::fromStdString(response.message.value_or(std::string())),
                                                response.details});
        return HostReply::success(response.value);
    }
};

class EmbeddingHostChannel final : public HostChannel {
public:
    EmbeddingHostChannel(embedding::BinaryMessenger* messenger, const QString& name)
        : name_(name), channel_(*messenger, name.toStdString())
    {}

    QString name() const override { return name_; }

    QCoro::Task<HostReply> invokeMethod(QString method, Json arguments) override
    {
        // A named awaitable: GCC 12 destroys a temporary aggregate in a
        // co_await expression twice, which frees its texts twice.
        ReplyAwaitable awaitable{.channel = channel_,
                                 .method = method.toStdString(),
                                 .arguments = std::move(arguments),
                                 .reply = std::nullopt};
        co_return co_await awaitable;
    }

    void setCallHandler(HostCallHandler handler) override
    {
        // An empty handler is passed on as nullptr, because wrapping it in the lambda would leave
        // a handler installed that fails when called.
        if (!handler) {
            channel_.setMethodCallHandler(nullptr);
            return;
        }
        channel_.setMethodCallHandler(
            [handler = std::move(handler)](const embedding::MethodCall& call, embedding::MethodResult result) {
                // The returned task is dropped; a QCoro coroutine starts at once and runs on
                // without its Task object.
                answer(handler, QString::fromStdString(call.method), call.arguments, std::move(result));
            });
    }

private:
    // The parameters are taken by value so that they live in the coroutine frame: the references
    // the lambda received may be gone by the time the handler's task completes.
    static QCoro::Task<> answer(HostCallHandler handler, QString method, Json arguments, embedding::MethodResult result)
    {
        const HostReply reply = co_await handler(method, arguments);
        if (reply.isSuccess())
            result.success(reply.value());
        else if (reply.isError())
            result.error(reply.error().code.toStdString(), reply.error().message.toStdString(), reply.error().details);
        else
            result.notImplemented();
    }

    QString name_;
    embedding::MethodChannel channel_;
};

}  // namespace

std::shared_ptr<HostChannel> makeEmbeddingHostChannel(embedding::BinaryMessenger* messenger, const QString& name)
{
    return std::make_shared<EmbeddingHostChannel>(messenger, name);
}

}  // namespace app
