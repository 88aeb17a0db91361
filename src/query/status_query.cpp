#include "query/status_query.h"

#include "query/status_reply.h"

#include <QEventLoop>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QTimer>

namespace zandrel::query {

namespace {

std::size_t slot(QueryStyle style) {
    return style == QueryStyle::GameSpy2 ? 0 : 1;
}

// How often a name's lookup is looked at while the resolver works on it.
constexpr int kLookupPollMs = 10;

}  // namespace

// The arrivals are stamped from now on, so that the ping can leave out the time this thread is
// busy with other work before it reads the answer (a window's first paint, a page).
StatusQuery::StatusQuery(QObject* parent) : QObject(parent) {
    platform::prepareDatagramStamps();
}

StatusQuery::~StatusQuery() = default;

void StatusQuery::start(const GameServerAddress& address) {
    port_ = address.port;
    id_ = QRandomGenerator::global()->generate();
    clock_.start();
    if (platform::numericAddressFamily(address.host) != platform::AddressFamily::None) {
        open(address.host);
    } else {
        lookUp(address.host);
    }
}

void StatusQuery::giveUp() {
    if (!finished_) finish(ignored_ > 0 ? Silence::OutOfForm : Silence::NoAnswer);
}

void StatusQuery::lookUp(const QString& host) {
    lookup_ = std::make_unique<platform::NameLookup>(host);
    lookupPoll_ = new QTimer(this);
    connect(lookupPoll_, &QTimer::timeout, this, &StatusQuery::resolved);
    lookupPoll_->start(kLookupPollMs);
}

void StatusQuery::resolved() {
    const std::optional<QString> address = lookup_->result();
    if (!address) return;
    lookupPoll_->stop();
    if (address->isEmpty()) {
        finish(Silence::HostNotFound);
    } else {
        open(*address);
    }
}

// The socket hears only that address and port; both requests go at once.
void StatusQuery::open(const QString& address) {
    peer_ = address;
    socket_ = std::make_unique<platform::DatagramSocket>();
    if (!socket_->open(address, port_)) {
        finish(Silence::Unreachable);
        return;
    }
    notifier_ = new QSocketNotifier(socket_->descriptor(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &StatusQuery::read);
    if (sendRequest(QueryStyle::GameSpy2, gameSpy2Request(id_))) {
        sendRequest(QueryStyle::GameSpy1, gameSpy1Request());
    }
}

// False when it could not be sent, and the query has ended.
bool StatusQuery::sendRequest(QueryStyle style, const QByteArray& request) {
    sentAtMs_[slot(style)] = clock_.elapsed();
    sentAtNs_[slot(style)] = platform::systemClockNs();
    return !endedBy(socket_->send(request));
}

// Ends the query when the socket says the host refuses or cannot be reached; true then.
bool StatusQuery::endedBy(platform::DatagramSocket::Result result) {
    using Result = platform::DatagramSocket::Result;
    if (result == Result::Refused || result == Result::Failed)
        finish(result == Result::Refused ? Silence::Refused : Silence::Unreachable);
    return finished_;
}

void StatusQuery::read() {
    QByteArray datagram;
    std::optional<std::int64_t> arrival;
    while (!finished_) {
        const platform::DatagramSocket::Result got = socket_->receive(datagram, arrival);
        if (got == platform::DatagramSocket::Result::Nothing || endedBy(got)) return;
        if (const std::optional<Answer> a = answerIn(datagram, arrival)) {
            finish(*a);
        } else if (++ignored_ >= kMaxIgnored) {
            finish(Silence::OutOfForm);
        }
    }
}

std::optional<Answer> StatusQuery::answerIn(const QByteArray& datagram,
                                            std::optional<std::int64_t> arrivalNs) const {
    Answer a;
    if (std::optional<ServerStatus> s = readGameSpy2Reply(datagram, id_)) {
        a.status = std::move(*s);
        a.style = QueryStyle::GameSpy2;
    } else if (std::optional<ServerStatus> s1 = readGameSpy1Reply(datagram)) {
        a.status = std::move(*s1);
        a.style = QueryStyle::GameSpy1;
    } else {
        return std::nullopt;
    }
    a.pingMs = pingMs(a.style, arrivalNs);
    return a;
}

// From the request's sending to the answer's arrival as the system stamped it; without a stamp
// (or with one the system clock's steps make impossible), to the answer's reading.
int StatusQuery::pingMs(QueryStyle style, std::optional<std::int64_t> arrivalNs) const {
    const qint64 read = clock_.elapsed() - sentAtMs_[slot(style)];
    if (!arrivalNs) return int(read);
    const std::int64_t arrived = (*arrivalNs - sentAtNs_[slot(style)]) / 1000000;
    return arrived >= 0 && arrived <= read ? int(arrived) : int(read);
}

void StatusQuery::finish(const Answer& answer) {
    stop();
    emit answered(answer);
}

void StatusQuery::finish(Silence why) {
    stop();
    emit silent(why);
}

// Nothing more is read or sent.
void StatusQuery::stop() {
    finished_ = true;
    if (lookupPoll_) lookupPoll_->stop();
    if (notifier_) {
        notifier_->setEnabled(false);
        notifier_->deleteLater();  // this may be its own signal
        notifier_ = nullptr;
    }
    socket_.reset();
}

Outcome ask(const GameServerAddress& address, int giveUpMs) {
    StatusQuery query;
    QEventLoop loop;
    Outcome out;
    QObject::connect(&query, &StatusQuery::answered, &loop, [&](const Answer& a) {
        out.answer = a;
        loop.quit();
    });
    QObject::connect(&query, &StatusQuery::silent, &loop, [&](Silence why) {
        out.silence = why;
        loop.quit();
    });
    QTimer::singleShot(giveUpMs, &query, &StatusQuery::giveUp);
    query.start(address);
    if (!query.finished()) loop.exec();
    out.peer = query.peer();
    out.port = query.port();
    out.ignored = query.ignored();
    return out;
}

}  // namespace zandrel::query
