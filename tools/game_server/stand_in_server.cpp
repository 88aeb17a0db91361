#include "stand_in_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace zandrel::game_server {

namespace {

int boundSocket(const char* address, std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &a.sin_addr);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("cannot bind UDP " + std::string(address) + ":" +
                                 std::to_string(port));
    }
    return fd;
}

// With port 0 the kernel picks the port at bind time; getsockname reads it back, so port() reports
// the real port rather than 0.
std::uint16_t portOf(int fd) {
    sockaddr_in a{};
    socklen_t length = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    return ntohs(a.sin_port);
}

// Receives one datagram and answers it; false when nothing could be read.
bool answerOne(int fd,
               const std::function<void(const QByteArray&, const void*, unsigned)>& answer) {
    // 65536 bytes is more than any UDP datagram can carry, so a request is never cut short.
    char buffer[65536];
    sockaddr_storage from{};
    socklen_t fromLength = sizeof from;
    const ssize_t n =
        ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n < 0) return false;
    answer(QByteArray(buffer, n), &from, fromLength);
    return true;
}

}  // namespace

// port_ is read from socket_ in the initializer list, which works because socket_ is declared
// before port_. The thread starts in the body, after every member is set.
StandInServer::StandInServer(Responder respond, std::uint16_t port)
    : respond_(std::move(respond)),
      socket_(boundSocket("127.0.0.1", port)),
      port_(portOf(socket_)) {
    thread_ = std::thread([this] { run(); });
}

StandInServer::~StandInServer() {
    stopping_ = true;
    thread_.join();
    ::close(socket_);
}

std::vector<QByteArray> StandInServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void StandInServer::run() {
    while (!stopping_) {
        pollfd p{socket_, POLLIN, 0};
        // The 20 ms timeout bounds how long the destructor waits for the loop to see stopping_. A
        // timeout or a poll error just goes round again.
        if (::poll(&p, 1, 20) <= 0) continue;
        answerOne(socket_, [this](const QByteArray& request, const void* to, unsigned length) {
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(request);
            }
            answer(request, to, length);
        });
    }
}

// Each datagram from this socket, or from one of another port or address made for it.
void StandInServer::answer(const QByteArray& request, const void* to, unsigned toLength) {
    // The sleeps run one after another, so the delays add up: delays of 100 and 50 send the second
    // datagram about 150 ms after the request. No new request is read while this runs.
    for (const Datagram& d : respond_(request)) {
        if (d.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(d.delayMs));
        int fd = socket_;
        if (d.from != Datagram::From::ThisPort) {
            fd = boundSocket(d.from == Datagram::From::AnotherAddress ? "127.0.0.2" : "127.0.0.1",
                             d.from == Datagram::From::AnotherAddress ? port_ : 0);
        }
        ::sendto(fd, d.bytes.constData(), std::size_t(d.bytes.size()), 0,
                 static_cast<const sockaddr*>(to), socklen_t(toLength));
        if (fd != socket_) ::close(fd);
    }
}

}  // namespace zandrel::game_server
