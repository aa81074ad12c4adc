#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// A TCP proxy on 127.0.0.1 that holds every byte for a fixed time in each direction, as a
// slow link does, and counts round trips: each time the client starts sending after the
// server's answer has reached it (or opens a connection) is one. Bytes keep their order and are not
// held back by one another: a burst leaves the proxy `delay` after it arrived, whatever is
// queued before it.
class DelayProxy {
public:
    DelayProxy(int targetPort, std::chrono::milliseconds delay);
    ~DelayProxy();
    DelayProxy(const DelayProxy&) = delete;
    DelayProxy& operator=(const DelayProxy&) = delete;

    int port() const { return port_; }  // 0 when the proxy could not listen
    long roundTrips() const { return roundTrips_.load(); }

private:
    struct Link;
    void acceptLoop();

    int targetPort_;
    std::chrono::milliseconds delay_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<long> roundTrips_{0};
    std::thread acceptor_;
    std::mutex linksLock_;
    std::vector<std::unique_ptr<Link>> links_;
};
