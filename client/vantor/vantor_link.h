// The local TCP server the streaming client connects back to. It listens on
// 127.0.0.1 from port 9990 (the first port it can bind), accepts up to 64
// clients of its own user, reads delay, status and idle-time packets from
// them, and sends video configurations to all of them.
//
// One worker thread polls the listening socket and the clients. Callbacks run
// on that thread (and on the caller of close_connections) and must only hand
// work on. Locks: the packet mutex, then the link mutex, then the table mutex.
#pragma once

#include <json/json.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/log/logger.h"

namespace morvel {

class vantor_link_t {
 public:
  // {"status":int,"retry":int,"msg":text} of a status packet.
  using status_callback_t = std::function<void(const Json::Value& status)>;
  // A client left; the flag tells whether the client itself closed it.
  using disconnect_callback_t = std::function<void(bool closing)>;
  // true: a client connected; false: a client left.
  using connection_callback_t = std::function<void(bool connected)>;

  struct options_t {
    // First port tried; 0 lets the system choose (tests running side by side).
    std::uint16_t first_port = 9990;
    // Bytes queued for a client that does not read before it is dropped.
    std::size_t max_queued_output = 256 * 1024;
    // Clients held at once; further connections are closed at once.
    std::size_t max_clients = 64;
  };

  explicit vantor_link_t(logger::log_func_t log);
  vantor_link_t(logger::log_func_t log, options_t options);
  ~vantor_link_t();
  vantor_link_t(const vantor_link_t&) = delete;
  vantor_link_t& operator=(const vantor_link_t&) = delete;

  void set_callbacks(status_callback_t status, disconnect_callback_t disconnect, connection_callback_t connection);

  // Binds and listens on the first port from first_port that it can bind,
  // then starts the worker; false (logged) when no port can be bound.
  bool start();
  // Closes the connections and the listening socket and joins the worker.
  void stop();

  // Closes every client connection; their departures are reported as closed
  // by the client itself (no log for the page). Packets of those connections
  // already received but not yet handled are dropped.
  void close_connections();

  // Sends body as a video-configuration packet to every connected client.
  void send_to_vantor(const std::string& body);

  Json::Value get_no_op_time() const;
  // Delay 0 and idle time the integer 0, as after a (re)start of the streaming client.
  void reset_state();

  // The port held; 0 while the link does not listen.
  std::uint16_t port() const;
  float delay() const;
  std::size_t client_count() const;

 private:
  struct client_t;
  using client_ptr = std::shared_ptr<client_t>;

  void run();
  // Binds and listens on one port; the socket, or -1 with errno set.
  int listen_on(std::uint16_t port);
  // Accepts one waiting connection; false when none waits. Throws
  // std::system_error when the system refuses (out of descriptors).
  bool accept_one();
  // Reads once; false when the client is gone.
  bool read_client(const client_ptr& client);
  void handle_packet(std::uint32_t type_word, std::uint16_t type, const std::string& body);
  void departed(int fd, bool closing);
  bool flush_locked(client_t& client);
  void wake();

  logger::log_func_t log_;
  const options_t options_;

  int listen_fd_ = -1;
  int wake_fd_ = -1;
  int socket_table_fd_ = -1;  // asks who owns a peer's socket
  std::uint16_t port_ = 0;
  std::thread worker_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> closing_{false};
  std::atomic<float> delay_{0.0f};

  // Held while received packets are handled, so that none of a connection
  // being closed is handled after close_connections.
  std::mutex packet_mutex_;

  mutable std::mutex link_mutex_;
  Json::Value no_op_time_{0};

  mutable std::mutex table_mutex_;
  std::map<int, client_ptr> clients_;

  std::mutex callback_mutex_;
  status_callback_t on_status_;
  disconnect_callback_t on_disconnect_;
  connection_callback_t on_connection_;
};

}  // namespace morvel
