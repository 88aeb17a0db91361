#pragma once

#include "base/platform.h"
#include "query/game_server_address.h"
#include "query/server_status.h"

#include <QElapsedTimer>
#include <QObject>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

class QSocketNotifier;
class QTimer;

namespace zandrel::query {

// How long a player's program waits for a game server's status.
inline constexpr int kGiveUpMs = 2000;
// Datagrams that are not an answer, after which the server is taken not to answer.
inline constexpr int kMaxIgnored = 64;

struct Answer {
    ServerStatus status;
    QueryStyle style = QueryStyle::GameSpy2;
    int pingMs = 0;  // round trip of the request answered, to the answer's arrival
};

// Why there is no answer.
enum class Silence {
    NoAnswer,      // nothing came back in time
    OutOfForm,     // only datagrams that are not an answer came back
    Refused,       // the host says that nothing listens on the port
    HostNotFound,  // the name does not resolve
    Unreachable,   // the datagrams cannot be sent there
};

// Asks a game server for its status once: one datagram of each style, sent together, and the
// first valid answer from exactly that address and port wins. Answers from anywhere else, with
// another request's id or out of form are ignored; nothing is sent again. Runs on the event loop
// of the thread that owns it and never waits; whoever starts it gives up on it (giveUp()).
// Destroying it stops everything.
class StatusQuery : public QObject {
    Q_OBJECT
public:
    explicit StatusQuery(QObject* parent = nullptr);
    ~StatusQuery() override;

    void start(const GameServerAddress& address);
    // Ends a query still under way: silent() follows with NoAnswer, or OutOfForm when only
    // datagrams that are not an answer came.
    void giveUp();

    bool finished() const { return finished_; }
    // The numeric address asked, once the name is resolved.
    QString peer() const { return peer_; }
    std::uint16_t port() const { return port_; }
    int ignored() const { return ignored_; }

signals:
    // One of the two, once.
    void answered(const zandrel::query::Answer& answer);
    void silent(zandrel::query::Silence why);

private:
    void lookUp(const QString& host);
    void resolved();
    void open(const QString& address);
    bool sendRequest(QueryStyle style, const QByteArray& request);
    bool endedBy(platform::DatagramSocket::Result result);
    void read();
    std::optional<Answer> answerIn(const QByteArray& datagram,
                                   std::optional<std::int64_t> arrivalNs) const;
    int pingMs(QueryStyle style, std::optional<std::int64_t> arrivalNs) const;
    void finish(const Answer& answer);
    void finish(Silence why);
    void stop();

    std::unique_ptr<platform::NameLookup> lookup_;
    QTimer* lookupPoll_ = nullptr;
    std::unique_ptr<platform::DatagramSocket> socket_;
    QSocketNotifier* notifier_ = nullptr;
    QString peer_;
    std::uint16_t port_ = 0;
    std::uint32_t id_ = 0;
    QElapsedTimer clock_;
    std::array<qint64, 2> sentAtMs_{};        // per style, on clock_
    std::array<std::int64_t, 2> sentAtNs_{};  // per style, on the system clock
    int ignored_ = 0;
    bool finished_ = false;
};

// The query on a local event loop, for a tool without windows: the answer, or why there is none.
struct Outcome {
    std::optional<Answer> answer;
    Silence silence = Silence::NoAnswer;
    QString peer;  // numeric, once resolved
    std::uint16_t port = 0;
    int ignored = 0;
};
Outcome ask(const GameServerAddress& address, int giveUpMs = kGiveUpMs);

}  // namespace zandrel::query
