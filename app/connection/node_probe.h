#pragma once

// The node probe: asks one tunnel server over TLS whether it is up and how
// the engine should talk to it. It connects to the node's address, runs TLS
// with the node's host as server name (chain and name checked against the
// system roots and the API client's added roots), sends one
// "GET /system/state?t=<host>&ip=..&isp=..&isp_keyword=..&country=.."
// and reads the JSON answer until the node closes. A good answer updates
// the node's engine values and timing; a failure is recorded on the node
// and reported.
//
// Connect, TLS and the read to the close each have their own limit; an
// answer above `answerCap` counts as "server down". The newest probe of a
// node (same id, host, ip and port) is the only live one: an older one ends
// with "Speed test cancelled" at its next step. Everything runs on the UI
// thread; each probe owns its socket.

#include "connection/node_record.h"
#include "foundation/json.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace app {

// Called with the probed node after a good answer.
using ProbeAnswer = std::function<void(const std::shared_ptr<NodeRecord>& node)>;
// Called with the failure's text.
using ProbeFailed = std::function<void(const QString& error)>;

// What the region test and the selection's re-probe ask of a probe.
class NodeProber {
public:
    virtual ~NodeProber() = default;
    // Result true after a good answer, false after a failure; never raises.
    // `node` receives the probe fields; the caller keeps it alive as long
    // as it wants to read them.
    virtual QCoro::Task<bool> probeNode(std::shared_ptr<NodeRecord> node, ProbeAnswer onAnswer, ProbeFailed onFailure,
                                        bool allowStatusAddress) = 0;
};

// Who is asking: the values the query carries.
struct ProbeQuery {
    QString ip;
    QString isp;
    QString ispKeyword;
    QString country;
};

struct NodeProbeServices {
    std::function<bool()> tunneled;
    std::function<ProbeQuery()> query;
    // Sends the node to the engine again (after an address-not-available
    // failure on the status address).
    std::function<QCoro::Task<>(Json node)> setHive;
    std::function<void(const Json&)> remoteLogEvent;
    std::function<std::optional<Json>(const QString&)> configValue;
    // Roots trusted besides the system's.
    std::function<QList<QSslCertificate>()> trustedRoots;
    std::chrono::milliseconds stepLimit{5000};
    // The current time a probe's duration is measured on; the system clock
    // without it.
    std::function<QDateTime()> now;
};

// Why one attempt failed: the text for people, the kind for the retry.
struct ProbeFailure {
    enum class Kind {
        // Connecting failed because the local address is not available
        // (EADDRNOTAVAIL: the status address is gone with the tunnel).
        AddressNotAvailable,
        Other,
    };
    Kind kind = Kind::Other;
    QString text;
};

class NodeProbe final : public NodeProber {
public:
    static constexpr qsizetype answerCap = 64 * 1024;

    explicit NodeProbe(NodeProbeServices services);
    ~NodeProbe() override;

    QCoro::Task<bool> probeNode(std::shared_ptr<NodeRecord> node, ProbeAnswer onAnswer, ProbeFailed onFailure,
                                bool allowStatusAddress) override;

private:
    struct Attempt;

    QCoro::Task<bool> probe(std::shared_ptr<NodeRecord> node, ProbeAnswer onAnswer, ProbeFailed onFailure,
                            bool allowStatusAddress, qint64 start, quint64 sequence);
    QCoro::Task<std::optional<ProbeFailure>> exchange(std::shared_ptr<NodeRecord> node, QString address, quint16 port,
                                                      quint64 sequence, QByteArray& answer);
    bool superseded(const NodeRecord& node, quint64 sequence) const;
    void reportFailure(const NodeRecord& node, const QString& error) const;

    NodeProbeServices services_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // The newest probe of each node, by its identity.
    QHash<QString, quint64> newest_;
    quint64 sequence_ = 0;
};

// A host the request line and the Host header may carry: letters, digits,
// "-" and "." only, not empty.
bool probeHostAllowed(const QString& host);
// The request text: the request line with its query, Host, Connection, a
// blank line.
QByteArray probeRequest(const QString& host, const ProbeQuery& query);
// The body of an answer: the text between the first and the second blank
// line ("{}" without one), read as a JSON object; nothing when it is none.
std::optional<Json> probeAnswerBody(const QByteArray& answer);
// Takes the engine values and the delay of a good answer into `node`.
void takeProbeAnswer(NodeRecord& node, const Json& body);

}  // namespace app
