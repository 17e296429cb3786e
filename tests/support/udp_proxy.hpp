// A userspace UDP proxy on loopback for tests: loss, delay and a cut path,
// since the kernel here has no netem. Clients send to the proxy's port; it
// forwards to the target and sends the target's answers back to the client
// that spoke last.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>

#include <asio/ip/udp.hpp>

namespace testsupport {

class UdpProxy {
public:
    struct Options {
        double loss = 0.0;  // probability of dropping each datagram, both ways
        std::chrono::milliseconds delay{0};  // added in each direction
        std::uint32_t seed = 1;  // losses repeat from run to run
    };

    // Binds 127.0.0.1 on a port the system chooses; forwards to `target`.
    UdpProxy(asio::ip::udp::endpoint target, Options options);
    ~UdpProxy();
    UdpProxy(const UdpProxy&) = delete;
    UdpProxy& operator=(const UdpProxy&) = delete;

    std::uint16_t port() const { return port_; }
    asio::ip::udp::endpoint address() const { return {asio::ip::address_v4::loopback(), port_}; }

    void set_loss(double loss);
    void set_delay(std::chrono::milliseconds delay);
    // While cut, every datagram in either direction is dropped.
    void cut(bool on);

    std::uint64_t forwarded() const { return forwarded_.load(); }
    std::uint64_t dropped() const { return dropped_.load(); }

private:
    void run();

    int fd_ = -1;
    int wake_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    asio::ip::udp::endpoint target_;
    mutable std::mutex mu_;
    Options options_;
    bool cut_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> forwarded_{0};
    std::atomic<std::uint64_t> dropped_{0};
    std::thread thread_;
};

}  // namespace testsupport
