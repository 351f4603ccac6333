#pragma once

#include "backend/api_result.h"
#include "backend/message_transport.h"
#include "foundation/clock.h"

#include <QByteArray>
#include <QThread>

#include <functional>
#include <memory>
#include <optional>

namespace app {

class DecodeSemaphore;

// Each request byte XORed with the low byte of the request's length.
QByteArray scrambleRequest(QByteArray bytes);
// out[0] = in[0], out[i] = k XOR in[i] XOR out[i-1], k the low byte of the
// reply's length.
QByteArray descrambleReply(QByteArray bytes);

// What one decoded reply gives: the reply object, or an error record
// {"message", "code", "type"} (codes "6006" and "6007").
struct ReplyDecoding {
    std::optional<Json> reply;
    std::optional<Json> error;
};
ReplyDecoding decodeReplyBytes(const QByteArray& received);

// The message transport over plain TCP: one connection per request, the
// scrambled request record written and the sending side half-closed (the
// record carries no framing, and its scramble key depends on its length, so
// the server reads to the end), the scrambled reply read until the server
// closes. Replies over 65,536 bytes are decoded on background workers, at
// most two at a time under the permits of `decodePermits`, which the
// registration shares among every transport of the process. Runs on the UI
// thread.
class TcpMessageTransport final : public MessageTransport {
public:
    // A failure without a message of its own is told in `locale`'s language;
    // request records are stamped with the time of `clock`.
    explicit TcpMessageTransport(std::shared_ptr<DecodeSemaphore> decodePermits, RequestLocale locale = {},
                                 const Clock* clock = &systemClock())
        : decodePermits_(std::move(decodePermits)), locale_(std::move(locale)), clock_(clock)
    {}

    // Raises KIVException with codes "6001" to "6008".
    QCoro::Task<Json> exchange(QUrl url, Json params, std::chrono::milliseconds timeout) override;

    // Called on the worker thread of every background decode, before it
    // decodes; tests watch (and hold) the workers with it.
    void setBackgroundDecodeObserver(std::function<void(QThread*)> observer)
    {
        backgroundDecodeObserver_ = std::move(observer);
    }

private:
    QCoro::Task<ReplyDecoding> decode(QByteArray received, std::chrono::milliseconds timeout) const;
    QCoro::Task<ReplyDecoding> decodeOnWorker(QByteArray received) const;

    const std::shared_ptr<DecodeSemaphore> decodePermits_;
    RequestLocale locale_;
    const Clock* clock_;
    std::function<void(QThread*)> backgroundDecodeObserver_;
};

}  // namespace app
