#include "pylox_transport/src/udp/datagram_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>
#include <QSocketNotifier>

#include "common/logger/logger.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>

namespace pylox {
namespace {

using common::InternalError;

std::string errnoText(const char* what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

class PosixDatagramSocket final : public DatagramSocket {
 public:
  explicit PosixDatagramSocket(int fd)
      : fd_(fd),
        readNotifier_(fd, QSocketNotifier::Read),
        writeNotifier_(fd, QSocketNotifier::Write) {
    writeNotifier_.setEnabled(false);
    QObject::connect(&readNotifier_, &QSocketNotifier::activated,
                     [this] { notify(SocketEvent::read); });
    QObject::connect(&writeNotifier_, &QSocketNotifier::activated,
                     [this] { notify(SocketEvent::write); });
  }

  ~PosixDatagramSocket() override { closeFd(); }

  PosixDatagramSocket(const PosixDatagramSocket&) = delete;
  PosixDatagramSocket& operator=(const PosixDatagramSocket&) = delete;

  void setEventHandler(std::function<void(SocketEvent)> handler) override {
    handler_ = std::move(handler);
  }

  void setWriteEventsEnabled(bool enabled) override {
    if (fd_ >= 0) {
      writeNotifier_.setEnabled(enabled);
    }
  }

  std::optional<std::size_t> requestReceiveBuffer(std::size_t bytes) override {
    const int asked = static_cast<int>(std::min<std::size_t>(bytes, INT_MAX));
    int granted = 0;
    socklen_t length = sizeof(granted);
    if (fd_ < 0 || ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &asked, sizeof(asked)) != 0 ||
        ::getsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &granted, &length) != 0 || granted < 0) {
      return std::nullopt;
    }
    return static_cast<std::size_t>(granted);
  }

  std::optional<ReceivedDatagram> receive() override {
    std::array<ReceivedDatagram, 1> one;
    if (receiveBatch(one) == 0) {
      return std::nullopt;
    }
    return std::move(one[0]);
  }

  std::size_t receiveBatch(std::span<ReceivedDatagram> out) override {
    std::size_t taken = 0;
    while (fd_ >= 0 && taken < out.size()) {
      const std::size_t wanted = std::min(out.size() - taken, kBatch);
      const std::size_t count = receiveChunk(out.subspan(taken, wanted));
      taken += count;
      // A short read found the queue empty: asking again would only cost a call that blocks.
      if (count < wanted) {
        break;
      }
    }
    return taken;
  }

  common::Result<std::size_t> send(std::span<const std::uint8_t> data, const std::string& address,
                                   std::uint16_t port) override {
    if (fd_ < 0) {
      return InternalError::create("Socket is closed");
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    if (!parseAddress(address, to.sin_addr)) {
      return InternalError::create("Invalid IPv4 address: " + address);
    }
    for (;;) {
      const auto n = ::sendto(fd_, data.data(), data.size(), 0,
                              reinterpret_cast<const sockaddr*>(&to), sizeof(to));
      if (n >= 0) {
        return static_cast<std::size_t>(n);
      }
      if (errno == EINTR) {
        continue;
      }
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) {
        return std::size_t{0};
      }
      return InternalError::create(errnoText("sendto", errno));
    }
  }

  void close() override {
    if (fd_ < 0) {
      return;
    }
    closeFd();
    notify(SocketEvent::closed);
  }

  [[nodiscard]] std::uint16_t localPort() const override {
    sockaddr_in local{};
    socklen_t length = sizeof(local);
    if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
      return 0;
    }
    return ntohs(local.sin_port);
  }

 private:
  void notify(SocketEvent event) {
    if (handler_) {
      // The handler may close this socket; its owner defers destroying it past this call.
      const auto handler = handler_;
      handler(event);
    }
  }

  // One system call for up to kBatch datagrams; `out` holds no more than that.
  std::size_t receiveChunk(std::span<ReceivedDatagram> out) {
    const auto wanted = static_cast<unsigned>(out.size());
    for (unsigned i = 0; i < wanted; ++i) {
      vectors_[2 * i] = {near_.get() + i * kNearSize, kNearSize};
      vectors_[2 * i + 1] = {far_.get() + i * kFarSize, kFarSize};
      headers_[i] = {};
      headers_[i].msg_hdr.msg_name = &sources_[i];
      headers_[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
      headers_[i].msg_hdr.msg_iov = &vectors_[2 * i];
      headers_[i].msg_hdr.msg_iovlen = 2;
    }
    int count = 0;
    do {
      count = ::recvmmsg(fd_, headers_.data(), wanted, MSG_DONTWAIT, nullptr);
    } while (count < 0 && errno == EINTR);
    // Would block, or an error report of an earlier send: nothing to hand over.
    if (count <= 0) {
      return 0;
    }
    const auto taken = static_cast<std::size_t>(count);
    for (std::size_t i = 0; i < taken; ++i) {
      const sockaddr_in& from = sources_[i];
      const std::size_t length = headers_[i].msg_len;
      const auto* near = near_.get() + i * kNearSize;
      out[i].data.assign(near, near + std::min(length, kNearSize));
      if (length > kNearSize) {
        const auto* far = far_.get() + i * kFarSize;
        out[i].data.insert(out[i].data.end(), far, far + (length - kNearSize));
      }
      out[i].address.assign(addressText(from.sin_addr));
      out[i].port = ntohs(from.sin_port);
    }
    return taken;
  }

  // `text` as an address; a link sends to one or two endpoints, so the last one parsed is kept.
  bool parseAddress(const std::string& text, in_addr& address) {
    if (text != lastSendText_ || lastSendText_.empty()) {
      if (::inet_pton(AF_INET, text.c_str(), &lastSendAddress_) != 1) {
        lastSendText_.clear();
        return false;
      }
      lastSendText_ = text;
    }
    address = lastSendAddress_;
    return true;
  }

  // The text of `address`; a burst nearly always comes from one sender, whose text is kept.
  const std::string& addressText(const in_addr& address) {
    if (lastText_.empty() || address.s_addr != lastAddress_.s_addr) {
      std::array<char, INET_ADDRSTRLEN> text{};
      ::inet_ntop(AF_INET, &address, text.data(), text.size());
      lastText_.assign(text.data());
      lastAddress_ = address;
    }
    return lastText_;
  }

  void closeFd() {
    if (fd_ < 0) {
      return;
    }
    readNotifier_.setEnabled(false);
    writeNotifier_.setEnabled(false);
    ::close(fd_);
    fd_ = -1;
  }

  int fd_;
  QSocketNotifier readNotifier_;
  QSocketNotifier writeNotifier_;
  std::function<void(SocketEvent)> handler_;
  // Datagrams taken from the kernel in one call: a burst of a fast stream in one system call.
  static constexpr std::size_t kBatch = 64;
  // Each datagram goes to a slot of the largest UDP payload, copied out at its own size. A slot is
  // a near part, side by side with the other slots' so that a batch of datagrams of the usual
  // path MTU fills a few contiguous pages, and a far part for the rest of a larger one: slots of
  // 64 KiB each would put every datagram on pages and cache sets of its own.
  static constexpr std::size_t kSlotSize = 65536;
  static constexpr std::size_t kNearSize = 2048;
  static constexpr std::size_t kFarSize = kSlotSize - kNearSize;

  // Left unwritten, so that only the pages datagrams reach take memory.
  std::unique_ptr<std::uint8_t[]> near_ =
      std::make_unique_for_overwrite<std::uint8_t[]>(kBatch * kNearSize);
  std::unique_ptr<std::uint8_t[]> far_ =
      std::make_unique_for_overwrite<std::uint8_t[]>(kBatch * kFarSize);
  std::array<mmsghdr, kBatch> headers_{};
  std::array<iovec, 2 * kBatch> vectors_{};
  std::array<sockaddr_in, kBatch> sources_{};
  in_addr lastAddress_{};
  std::string lastText_;
  in_addr lastSendAddress_{};
  std::string lastSendText_;
};

}  // namespace

std::size_t DatagramSocket::receiveBatch(std::span<ReceivedDatagram> out) {
  std::size_t count = 0;
  for (; count < out.size(); ++count) {
    auto datagram = receive();
    if (!datagram) {
      break;
    }
    out[count] = std::move(*datagram);
  }
  return count;
}

std::optional<std::size_t> DatagramSocket::requestReceiveBuffer(std::size_t) {
  return std::nullopt;
}

void enlargeReceiveBuffer(DatagramSocket& socket, std::string_view owner) {
  const std::string asked = std::to_string(kReceiveBufferRequest) + " B";
  if (const auto reported = socket.requestReceiveBuffer(kReceiveBufferRequest)) {
    // Linux reports twice the bytes it lets datagrams take, the rest being its own bookkeeping.
    common::logInfo(common::lcLink(), std::string(owner) + " receive buffer: " + asked +
                                          " asked; the kernel reports " +
                                          std::to_string(*reported) + " B, which holds " +
                                          std::to_string(*reported / 2) + " B of datagrams");
  } else {
    common::logInfo(common::lcLink(), std::string(owner) + " receive buffer: " + asked +
                                          " refused, the system's default kept");
  }
}

common::Result<std::unique_ptr<DatagramSocket>> bindUdpSocket(const std::string& host, int port,
                                                              bool broadcast) {
  if (port < 0 || port > 65535) {
    return InternalError::create("Invalid UDP port: " + std::to_string(port));
  }
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::inet_pton(AF_INET, host.c_str(), &local.sin_addr) != 1) {
    return InternalError::create("Invalid IPv4 address: " + host);
  }
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return InternalError::create(errnoText("socket", errno));
  }
  const int enable = broadcast ? 1 : 0;
  if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &enable, sizeof(enable)) != 0 ||
      ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) {
    const int error = errno;
    ::close(fd);
    return InternalError::create(errnoText(broadcast ? "bind (broadcast)" : "bind", error) + " (" +
                                 host + ":" + std::to_string(port) + ")");
  }
  return std::unique_ptr<DatagramSocket>(std::make_unique<PosixDatagramSocket>(fd));
}

}  // namespace pylox
