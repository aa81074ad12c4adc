#include "DelayProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <string>

#include "platform/os/Sockets.h"

// Named, not anonymous: DelayProxy::Link holds these types.
namespace delayproxy {

using Clock = std::chrono::steady_clock;

// Bytes read from one side, each burst with the time it may leave; an empty burst is the
// end of the stream.
class DelayedQueue {
public:
    void push(Clock::time_point due, std::string bytes) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            queue_.push_back({due, std::move(bytes)});
        }
        ready_.notify_one();
    }
    // Waits for the next burst and for its time; false once stopped.
    bool pop(std::string& bytes, const std::atomic<bool>& stopping) {
        std::unique_lock<std::mutex> guard(lock_);
        ready_.wait(guard, [&] { return !queue_.empty() || stopping.load(); });
        if (queue_.empty())
            return false;
        const Clock::time_point due = queue_.front().first;
        guard.unlock();
        std::this_thread::sleep_until(due);
        guard.lock();
        bytes = std::move(queue_.front().second);
        queue_.pop_front();
        return true;
    }
    void wake() { ready_.notify_all(); }

private:
    std::mutex lock_;
    std::condition_variable ready_;
    std::deque<std::pair<Clock::time_point, std::string>> queue_;
};

}  // namespace delayproxy

using namespace delayproxy;

// One client connection and its connection to the server, with a reader and a writer for
// each direction.
struct DelayProxy::Link {
    int client = -1, server = -1;
    DelayedQueue toServer, toClient;
    std::atomic<bool> serverSpokeLast{true};  // a new connection's first bytes start a trip
    std::vector<std::thread> threads;

    ~Link() {
        for (int fd : {client, server}) {
            if (fd >= 0)
                ::shutdown(fd, SHUT_RDWR);
        }
        toServer.wake();
        toClient.wake();
        for (std::thread& t : threads)
            t.join();
        for (int fd : {client, server}) {
            if (fd >= 0)
                ::close(fd);
        }
    }
};

DelayProxy::DelayProxy(int targetPort, std::chrono::milliseconds delay)
    : targetPort_(targetPort), delay_(delay) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

DelayProxy::~DelayProxy() {
    stopping_ = true;
    if (listener_ >= 0)
        ::shutdown(listener_, SHUT_RDWR);
    if (acceptor_.joinable())
        acceptor_.join();
    if (listener_ >= 0)
        ::close(listener_);
    std::lock_guard<std::mutex> guard(linksLock_);
    links_.clear();
}

void DelayProxy::acceptLoop() {
    for (;;) {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0 || stopping_)
            return;
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        target.sin_port = htons(static_cast<std::uint16_t>(targetPort_));
        if (server < 0 ||
            ::connect(server, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
            ::close(client);
            if (server >= 0)
                ::close(server);
            continue;
        }
        os::setNoDelay(client);
        os::setNoDelay(server);
        auto link = std::make_unique<Link>();
        link->client = client;
        link->server = server;
        Link* l = link.get();
        // Readers stamp each burst with the time it may leave; writers send it then.
        auto reader = [this, l](int from, DelayedQueue& queue, bool fromClient) {
            char buffer[65536];
            for (;;) {
                const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    queue.push(Clock::now() + delay_, std::string());
                    return;
                }
                if (fromClient && l->serverSpokeLast.exchange(false))
                    ++roundTrips_;
                queue.push(Clock::now() + delay_, std::string(buffer, static_cast<std::size_t>(n)));
            }
        };
        auto writer = [this, l](int to, DelayedQueue& queue, bool toClient) {
            std::string bytes;
            while (queue.pop(bytes, stopping_)) {
                if (bytes.empty()) {
                    ::shutdown(to, SHUT_WR);
                    return;
                }
                // An answer counts once it reaches the client (set before the client can
                // reply to it): what the client sends before that it sent without waiting.
                if (toClient)
                    l->serverSpokeLast = true;
                for (std::size_t done = 0; done < bytes.size();) {
                    const ssize_t n =
                        ::send(to, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
                    if (n <= 0)
                        return;
                    done += static_cast<std::size_t>(n);
                }
            }
        };
        l->threads.emplace_back(reader, client, std::ref(l->toServer), true);
        l->threads.emplace_back(reader, server, std::ref(l->toClient), false);
        l->threads.emplace_back(writer, server, std::ref(l->toServer), false);
        l->threads.emplace_back(writer, client, std::ref(l->toClient), true);
        std::lock_guard<std::mutex> guard(linksLock_);
        links_.push_back(std::move(link));
    }
}
