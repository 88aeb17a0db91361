#pragma once

#include <QByteArray>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A stand-in game server: a UDP socket on the loopback interface that answers status requests
// the way it is told, on a thread of its own (so that a process waiting for a tool still gets
// answers). Plain POSIX sockets, so that it depends on no event loop.
namespace zandrel::game_server {

struct Datagram {
    enum class From { ThisPort, AnotherPort, AnotherAddress };
    QByteArray bytes;
    From from = From::ThisPort;
    int delayMs = 0;  // after the one before
};

using Responder = std::function<std::vector<Datagram>(const QByteArray& request)>;

class StandInServer {
public:
    // Binds 127.0.0.1:port (0: any free port) and starts answering. Throws std::runtime_error
    // when the port cannot be bound.
    explicit StandInServer(Responder respond, std::uint16_t port = 0);
    ~StandInServer();
    StandInServer(const StandInServer&) = delete;
    StandInServer& operator=(const StandInServer&) = delete;

    std::uint16_t port() const { return port_; }
    // The requests received so far, in order.
    std::vector<QByteArray> requests() const;

private:
    void run();
    void answer(const QByteArray& request, const void* to, unsigned toLength);

    Responder respond_;
    int socket_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<QByteArray> requests_;
    std::thread thread_;
};

}  // namespace zandrel::game_server
