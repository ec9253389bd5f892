#include "client/vantor/vantor_link.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <vector>

#include "client/bridge/json_text.h"
#include "client/vantor/packet.h"
#include "client/vantor/peer_user.h"
#include "common/sys/socket_table.h"
#include "common/crash/thread_stack.h"

namespace morvel {

using logger::level_t;

namespace {
constexpr int listen_backlog = 64;
}  // namespace

struct vantor_link_t::client_t {
  int fd = -1;  // -1 once closed; only changed under the table mutex
  // The streaming client sends packets from its first byte; a web page that
  // reaches the port through the user's browser can only begin with text.
  vantor::packet_reader_t reader{vantor::stream_start_t::at_packet};
  std::string queued;  // bytes a slow reader has not taken yet
};

vantor_link_t::vantor_link_t(logger::log_func_t log) : vantor_link_t(std::move(log), options_t{}) {}

vantor_link_t::vantor_link_t(logger::log_func_t log, options_t options)
    : log_(std::move(log)), options_(options) {}

vantor_link_t::~vantor_link_t() {
  if (worker_.joinable()) stop();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
  if (socket_table_fd_ >= 0) ::close(socket_table_fd_);
}

void vantor_link_t::set_callbacks(status_callback_t status, disconnect_callback_t disconnect,
                                  connection_callback_t connection) {
  std::lock_guard lock(callback_mutex_);
  on_status_ = std::move(status);
  on_disconnect_ = std::move(disconnect);
  on_connection_ = std::move(connection);
}

int vantor_link_t::listen_on(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Connections the client closed linger in TIME_WAIT for a minute; they must
  // not keep the next start from this port. (No other listener can share it.)
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // the streaming client is local
  // A backlog of 5 makes Linux drop the SYNs of a burst of connections, each
  // then waiting a second or more for its retry.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, listen_backlog) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

bool vantor_link_t::start() {
  log_(level_t::trace, "local server start...");
  if (worker_.joinable()) return true;
  stop_.store(false);
  // The port is the one actually held: a port is published only once this
  // socket listens on it, so nobody else can answer the streaming client
  // there. A port another socket holds (listening or merely bound) is skipped.
  int fd = -1;
  int error = 0;
  std::uint32_t candidate = options_.first_port;
  for (;; ++candidate) {
    fd = listen_on(static_cast<std::uint16_t>(candidate));
    error = errno;
    if (fd >= 0 || error != EADDRINUSE || candidate == 0 || candidate >= 65535) break;
  }
  if (fd < 0) {
    log_(level_t::error, logger::format("bind socket  fail!err=%d", error));
    return false;
  }
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  const int table = open_socket_table();
  if (wake < 0 || table < 0) {
    log_(level_t::error, logger::format("listen socket fail!err=%d", errno));
    ::close(fd);
    if (wake >= 0) ::close(wake);
    if (table >= 0) ::close(table);
    return false;
  }
  {
    std::lock_guard lock(link_mutex_);
    port_ = ntohs(addr.sin_port);
  }
  listen_fd_ = fd;
  wake_fd_ = wake;
  socket_table_fd_ = table;
  log_(level_t::info, logger::format("local_svr start[%s] ok", port()));
  worker_ = start_thread([this] { run(); });
  return true;
}

void vantor_link_t::stop() {
  log_(level_t::trace, "local server stop");
  close_connections();
  stop_.store(true);
  wake();
  if (worker_.joinable()) worker_.join();
  // Closed only now: the worker may have been polling them.
  if (listen_fd_ >= 0) ::close(listen_fd_);
  listen_fd_ = -1;
  if (socket_table_fd_ >= 0) ::close(socket_table_fd_);
  socket_table_fd_ = -1;
  std::lock_guard lock(link_mutex_);  // wake() runs under it
  if (wake_fd_ >= 0) ::close(wake_fd_);
  wake_fd_ = -1;
}

// Called under the link mutex, or by the thread that starts and stops the link.
void vantor_link_t::wake() {
  if (wake_fd_ < 0) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto n = ::write(wake_fd_, &one, sizeof one);
}

void vantor_link_t::close_connections() {
  std::vector<int> closed;
  {
    std::lock_guard packets(packet_mutex_);
    std::lock_guard link(link_mutex_);
    closing_.store(true);
    std::lock_guard table(table_mutex_);
    for (auto& [fd, client] : clients_) {
      ::close(fd);
      client->fd = -1;
      closed.push_back(fd);
    }
    clients_.clear();
    wake();
  }
  // Every connection closed here leaves as closed by us: the pages get no
  // log of an unexpected departure, the hover ball still learns the link is down.
  for (int fd : closed) departed(fd, true);
  closing_.store(false);
}

void vantor_link_t::departed(int fd, bool closing) {
  log_(level_t::error, logger::format("cli[%d] socket quit!", fd));
  disconnect_callback_t on_disconnect;
  connection_callback_t on_connection;
  {
    std::lock_guard lock(callback_mutex_);
    on_disconnect = on_disconnect_;
    on_connection = on_connection_;
  }
  if (!on_disconnect) return;
  // Reset first, so whoever the callbacks tell reads the state of no link.
  delay_.store(0.0f);
  on_disconnect(closing);
  if (on_connection) on_connection(false);
}

bool vantor_link_t::flush_locked(client_t& client) {
  while (!client.queued.empty()) {
    const ssize_t n = ::send(client.fd, client.queued.data(), client.queued.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      client.queued.erase(0, static_cast<std::size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return true;  // the rest goes when the client reads
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

void vantor_link_t::send_to_vantor(const std::string& body) {
  std::lock_guard link(link_mutex_);
  const auto packet = vantor::encode_packet(vantor::type_video_config, body);
  if (!packet) {
    // Longer than any packet the link carries.
    log_(level_t::error, logger::format("send msg to vantor err:%d", EMSGSIZE));
    return;
  }
  const std::string packet_text(packet->c_str());  // up to the first zero byte
  bool queued = false;
  std::lock_guard table(table_mutex_);
  for (auto& [fd, client] : clients_) {
    if (client->queued.size() + packet->size() > options_.max_queued_output) {
      // A client that never reads is dropped rather than buffered without end;
      // the worker reports its departure.
      log_(level_t::error, logger::format("send msg to vantor err:%d", ENOBUFS));
      ::shutdown(fd, SHUT_RDWR);
      continue;
    }
    client->queued += *packet;
    if (!flush_locked(*client)) {
      log_(level_t::error, logger::format("send msg to vantor err:%d", errno));
      ::shutdown(fd, SHUT_RDWR);
      continue;
    }
    if (!client->queued.empty()) queued = true;
    log_(level_t::debug, logger::format("send msg to vantor ok:%s", packet_text));
  }
  if (queued) wake();
}

Json::Value vantor_link_t::get_no_op_time() const {
  std::lock_guard lock(link_mutex_);
  return no_op_time_;
}

void vantor_link_t::reset_state() {
  std::lock_guard lock(link_mutex_);
  delay_.store(0.0f);
  no_op_time_ = Json::Value(0);
}

std::uint16_t vantor_link_t::port() const {
  std::lock_guard lock(link_mutex_);
  return port_;
}

float vantor_link_t::delay() const {
  std::lock_guard lock(link_mutex_);
  return delay_.load();
}

std::size_t vantor_link_t::client_count() const {
  std::lock_guard lock(table_mutex_);
  return clients_.size();
}

bool vantor_link_t::accept_one() {
  const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) {
    if (errno == EINTR || errno == ECONNABORTED) return true;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
    log_(level_t::warning, "recv a vialed socket!");
    throw std::system_error(errno, std::generic_category());
  }
  // Only programs of the client's own user may report state or receive the
  // video settings; any other local user is turned away before a byte is read.
  const auto user = vantor::peer_user(socket_table_fd_, fd);
  if (!user || *user != ::geteuid()) {
    log_(level_t::warning, logger::format("refused socket:%d of uid %s", fd,
                                          user ? std::to_string(*user) : std::string("unknown")));
    ::close(fd);
    return true;
  }
  {
    std::lock_guard lock(table_mutex_);
    if (clients_.size() >= options_.max_clients) {
      log_(level_t::warning, logger::format("refused socket:%d, %d clients connected", fd, clients_.size()));
      ::close(fd);
      return true;
    }
    auto client = std::make_shared<client_t>();
    client->fd = fd;
    clients_[fd] = std::move(client);
  }
  log_(level_t::debug, logger::format("add new socket:%d", fd));
  connection_callback_t on_connection;
  {
    std::lock_guard lock(callback_mutex_);
    on_connection = on_connection_;
  }
  if (on_connection) on_connection(true);
  return true;
}

bool vantor_link_t::read_client(const client_ptr& client) {
  char buffer[vantor::max_packet_size];
  std::vector<vantor::packet_t> packets;
  int gone_fd = -1;
  bool refused = false;
  std::unique_lock packets_lock(packet_mutex_);
  {
    std::lock_guard lock(table_mutex_);
    if (client->fd < 0) return true;  // closed meanwhile
    const ssize_t n = ::recv(client->fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      refused = !client->reader.feed(std::string_view(buffer, static_cast<std::size_t>(n)), packets);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      return true;
    }
    if (n <= 0 || refused) {
      gone_fd = client->fd;
      ::close(client->fd);
      client->fd = -1;
      clients_.erase(gone_fd);
    }
  }
  if (gone_fd >= 0) {
    packets_lock.unlock();
    if (refused) {
      // Closed by the link itself: the pages get no log of a departure.
      log_(level_t::warning, logger::format("refused socket:%d, not a packet stream", gone_fd));
      departed(gone_fd, true);
    } else {
      departed(gone_fd, closing_.exchange(false));
    }
    return false;
  }
  for (const auto& p : packets) handle_packet(p.type_word(), p.type, p.body);
  return true;
}

void vantor_link_t::handle_packet(std::uint32_t type_word, std::uint16_t type, const std::string& body) {
  log_(level_t::debug, logger::format("recv a pack[%d][%s]", type_word, body));
  try {
    Json::Value root;
    const bool parsed = parse_json(body, root);
    switch (type) {
      case vantor::type_delay:
        delay_.store(parsed ? root["Delay"].asFloat() : -1.0f);
        break;
      case vantor::type_status:
        if (parsed) {
          Json::Value status(Json::objectValue);
          status["status"] = root["Status"].asInt();
          status["retry"] = root["Retry"].asInt();
          status["msg"] = root["MSG"].asString();
          status_callback_t on_status;
          {
            std::lock_guard lock(callback_mutex_);
            on_status = on_status_;
          }
          if (on_status) on_status(status);
        }
        break;
      case vantor::type_no_op_time:
        if (parsed) {
          const int idle = root["no_op_time"].asInt();
          std::lock_guard lock(link_mutex_);
          no_op_time_ = Json::Value(idle);
        }
        break;
      default:
        log_(level_t::debug, logger::format("recv a unknow pack[%d][%s]", type_word, body));
        break;
    }
  } catch (const std::exception& e) {
    log_(level_t::debug, logger::format("parse [%d] pack catch:%s", type_word, e.what()));
  }
}

void vantor_link_t::run() {
  using clock = std::chrono::steady_clock;
  clock::time_point listener_paused_until{};
  std::vector<pollfd> fds;
  std::vector<client_ptr> polled;
  while (!stop_.load()) {
    fds.clear();
    polled.clear();
    fds.push_back({wake_fd_, POLLIN, 0});
    const bool listening = clock::now() >= listener_paused_until;
    if (listening) fds.push_back({listen_fd_, POLLIN, 0});
    {
      std::lock_guard lock(table_mutex_);
      for (const auto& [fd, client] : clients_) {
        const short events = static_cast<short>(POLLIN | (client->queued.empty() ? 0 : POLLOUT));
        fds.push_back({fd, events, 0});
        polled.push_back(client);
      }
    }
    // Everything that needs the thread writes to the wake descriptor; only a
    // paused listener needs a time.
    const int ready = ::poll(fds.data(), fds.size(), listening ? -1 : 100);
    if (ready < 0) {
      if (errno == EINTR) continue;
      log_(level_t::warning, "select socket over");
      return;
    }
    if (stop_.load()) break;
    if (fds[0].revents & POLLIN) {
      std::uint64_t count = 0;
      [[maybe_unused]] const auto n = ::read(wake_fd_, &count, sizeof count);
    }
    std::size_t first_client = 1;
    if (listening) {
      first_client = 2;
      if (fds[1].revents & POLLIN) {
        try {
          // Everything waiting, before the backlog fills.
          while (accept_one()) {
          }
        } catch (const std::system_error&) {
          // Out of descriptors: give the others a moment instead of spinning.
          listener_paused_until = clock::now() + std::chrono::milliseconds(100);
        }
      }
    }
    for (std::size_t i = 0; i < polled.size(); ++i) {
      const short revents = fds[first_client + i].revents;
      if (revents == 0) continue;
      const client_ptr& client = polled[i];
      if (revents & POLLOUT) {
        std::lock_guard lock(table_mutex_);
        if (client->fd >= 0 && !flush_locked(*client)) ::shutdown(client->fd, SHUT_RDWR);
      }
      if (revents & (POLLIN | POLLHUP | POLLERR)) read_client(client);
    }
  }
}

}  // namespace morvel
