#include "query/status_query.h"

#include "query/status_reply.h"

#include "base/platform.h"

#include <QEventLoop>
#include <QHostInfo>
#include <QNetworkDatagram>
#include <QRandomGenerator>
#include <QTimer>
#include <QUdpSocket>

namespace zandrel::query {

namespace {

std::size_t slot(QueryStyle style) {
    return style == QueryStyle::GameSpy2 ? 0 : 1;
}

// An IPv4 address when the name has one: most game servers listen on IPv4 only.
QHostAddress preferred(const QList<QHostAddress>& addresses) {
    for (const QHostAddress& a : addresses) {
        if (a.protocol() == QAbstractSocket::IPv4Protocol) return a;
    }
    return addresses.first();
}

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
    QHostAddress literal;
    if (literal.setAddress(address.host)) {
        open(literal);
    } else {
        // Resolved beside the event loop; the answer comes back to this thread.
        QHostInfo::lookupHost(address.host, this, &StatusQuery::resolved);
    }
}

void StatusQuery::giveUp() {
    if (!finished_) finish(ignored_ > 0 ? Silence::OutOfForm : Silence::NoAnswer);
}

void StatusQuery::resolved(const QHostInfo& info) {
    if (finished_) return;
    if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
        finish(Silence::HostNotFound);
        return;
    }
    open(preferred(info.addresses()));
}

// A connected socket hears only that address and port.
void StatusQuery::open(const QHostAddress& to) {
    peer_ = to;
    socket_ = new QUdpSocket(this);
    connect(socket_, &QUdpSocket::connected, this, &StatusQuery::sendRequests);
    connect(socket_, &QUdpSocket::readyRead, this, &StatusQuery::read);
    connect(socket_, &QUdpSocket::errorOccurred, this, &StatusQuery::socketFailed);
    socket_->connectToHost(to, port_);
}

void StatusQuery::sendRequests() {
    if (sent_ || finished_) return;
    sent_ = true;
    platform::stampDatagramArrivals(socket_->socketDescriptor());
    sendRequest(QueryStyle::GameSpy2, gameSpy2Request(id_));
    if (socket_) sendRequest(QueryStyle::GameSpy1, gameSpy1Request());
}

void StatusQuery::sendRequest(QueryStyle style, const QByteArray& request) {
    sentAtMs_[slot(style)] = clock_.elapsed();
    sentAtNs_[slot(style)] = platform::systemClockNs();
    socket_->write(request);
}

void StatusQuery::read() {
    while (!finished_ && socket_->hasPendingDatagrams()) {
        const std::optional<std::int64_t> arrival =
            platform::nextDatagramArrival(socket_->socketDescriptor());
        const QNetworkDatagram d = socket_->receiveDatagram();
        if (!d.isValid()) return;  // an error, told by socketFailed
        if (fromPeer(d.senderAddress(), d.senderPort())) {
            if (const std::optional<Answer> a = answerIn(d.data(), arrival)) {
                finish(*a);
                return;
            }
        }
        if (++ignored_ >= kMaxIgnored) finish(Silence::OutOfForm);
    }
}

bool StatusQuery::fromPeer(const QHostAddress& sender, int senderPort) const {
    return senderPort == port_ && sender.isEqual(peer_, QHostAddress::ConvertV4MappedToIPv4);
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

void StatusQuery::socketFailed() {
    if (finished_) return;
    const QAbstractSocket::SocketError e = socket_->error();
    if (e == QAbstractSocket::NetworkError || e == QAbstractSocket::SocketAccessError ||
        e == QAbstractSocket::UnsupportedSocketOperationError || !sent_) {
        finish(Silence::Unreachable);
    }
    // Anything else (a datagram too large to read, say) leaves the query waiting. The host's word
    // that nothing listens on the port never gets here: the socket layer drops it.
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
    if (!socket_) return;
    socket_->disconnect(this);
    socket_->abort();
    socket_->deleteLater();
    socket_ = nullptr;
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
