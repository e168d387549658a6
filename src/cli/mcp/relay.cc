/*
 * Copies newline-delimited messages between the client's descriptors and a child process's pipes,
 * passing each complete line through the Gateway, which may append to either outbox. One poll loop
 * watches several descriptors: a self-pipe that the signal handler fills, the client's input, the
 * child's stdout, and each write end that has bytes queued. Reading from a side pauses while the
 * outbox it feeds holds kHighWater bytes or more. Once client input ends or client output fails,
 * and all server-bound bytes have gone out, the child's stdin is closed and a grace deadline
 * starts. The loop ends when child stdout is closed with nothing left for the client, when the
 * deadline passes, or when poll fails.
 */
#include "cli/mcp/relay.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <string>

namespace mobrel::cli {
namespace {

// Reading stops while this much waits to be written the other way, so a side that does
// not read cannot make us buffer without bound.
constexpr std::size_t kHighWater = 4 << 20;
// Size of the single reusable buffer in read_some, so each read call takes at most 65536 bytes.
constexpr std::size_t kReadChunk = 64 << 10;

// Self-pipe shared by the handler and the loop: the handler writes end [1] in signal context, and
// the loop polls end [0]. Both ends are -1 outside a SignalForwarding's lifetime.
int g_signal_pipe[2] = {-1, -1};

// Uses only write, which is async-signal-safe, and restores errno so the interrupted code sees its
// own value. If the non-blocking pipe is full, the byte is dropped.
extern "C" void on_stop_signal(int signo) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signo);
  [[maybe_unused]] ssize_t n = ::write(g_signal_pipe[1], &byte, 1);
  errno = saved;
}

// Installs the stop-signal handlers for its lifetime and restores the old ones after.
class SignalForwarding {
 public:
  SignalForwarding() {
    // On failure the read end is marked -1, so fd() reports no pipe and the loop never polls it;
    // the handlers are installed anyway.
    if (::pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) g_signal_pipe[0] = -1;
    // sa_flags stays zero, so there is no SA_RESTART: a signal interrupts poll with EINTR, and the
    // loop treats that as a retry.
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    // The old dispositions are saved index by index in old_, so the destructor can restore each
    // one.
    for (std::size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &action, &old_[i]);
  }
  // The handlers are put back first; then both pipe ends are closed and reset to -1.
  ~SignalForwarding() {
    for (std::size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &old_[i], nullptr);
    for (int& fd : g_signal_pipe) {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
  }
  SignalForwarding(const SignalForwarding&) = delete;
  SignalForwarding& operator=(const SignalForwarding&) = delete;
  int fd() const { return g_signal_pipe[0]; }

 private:
  static constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};
  std::array<struct sigaction, 3> old_{};
};

// Bytes waiting for a writable descriptor.
class Outbox {
 public:
  // Callers append to the raw string. Bytes before offset_ are already written, so size() counts
  // only the unwritten tail.
  std::string& buffer() { return data_; }
  std::size_t size() const { return data_.size() - offset_; }
  bool empty() const { return size() == 0; }
  // Drops unwritten bytes as well, used when their destination is gone.
  void clear() {
    data_.clear();
    offset_ = 0;
  }
  // Writes what the descriptor takes now; false when the reader is gone.
  bool flush(int fd) {
    while (!empty()) {
      ssize_t n = ::write(fd, data_.data() + offset_, size());
      if (n < 0 && errno == EINTR) continue;
      // A full descriptor stops the loop and keeps the rest for the next POLLOUT. EINTR retries at
      // once.
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      // Any other error, or a zero-byte write, means the reader is gone.
      if (n <= 0) return false;
      offset_ += static_cast<std::size_t>(n);
    }
    // The written prefix is erased only when everything is out or when it exceeds half the string.
    // For example, after 3 MB of 4 MB are written it is erased; after 1 MB only the offset moves,
    // which avoids shifting the tail after every small write.
    if (offset_ > 0 && (empty() || offset_ > data_.size() / 2)) {
      data_.erase(0, offset_);
      offset_ = 0;
    }
    return true;
  }

 private:
  std::string data_;
  std::size_t offset_ = 0;
};

// Splits a byte stream into lines; hands each complete line (without its line feed) on.
class LineSplitter {
 public:
  template <typename OnLine>
  void feed(const char* bytes, std::size_t n, OnLine&& on_line) {
    // scanned_ marks how far pending_ has already been searched, so bytes carried over from an
    // earlier feed are not searched for '\n' again.
    pending_.append(bytes, n);
    std::size_t start = 0;
    // Example: pending_ "ab" with scanned_ 2, then feed "c\nd\n". Lines "abc" and "d" go out and
    // start ends at 6. A '\r' before a line feed stays in the line.
    for (std::size_t at; (at = pending_.find('\n', scanned_)) != std::string::npos;) {
      on_line(std::string_view(pending_).substr(start, at - start));
      start = scanned_ = at + 1;
    }
    // Only the unterminated remainder stays, and all of it has been searched.
    pending_.erase(0, start);
    scanned_ = pending_.size();
  }
  // The unterminated last line, if any, at the end of the stream.
  template <typename OnLine>
  void finish(OnLine&& on_line) {
    // An empty remainder yields no line, so a stream that ends with '\n' adds no extra empty line.
    if (!pending_.empty()) on_line(std::string_view(pending_));
    pending_.clear();
    scanned_ = 0;
  }

 private:
  std::string pending_;
  std::size_t scanned_ = 0;
};

enum class ReadResult { Data, End, Again };

template <typename OnBytes>
ReadResult read_some(int fd, OnBytes&& on_bytes) {
  // One 64 KiB buffer per thread, reused across calls; on_bytes must use the bytes before the next
  // read overwrites them.
  static thread_local std::string chunk(kReadChunk, '\0');
  ssize_t n = ::read(fd, chunk.data(), chunk.size());
  // EINTR and EAGAIN mean there is nothing to read right now, not that the stream has ended.
  if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
    return ReadResult::Again;
  // End of file (zero bytes) and any other error both count as the end of the stream.
  if (n <= 0) return ReadResult::End;
  on_bytes(chunk.data(), static_cast<std::size_t>(n));
  return ReadResult::Data;
}

}  // namespace

void run_relay(Gateway& gateway, ChildProcess& child, RelayEnds ends,
               std::chrono::milliseconds grace) {
  SignalForwarding signals;
  // The client's output is made non-blocking so a slow client holds up only Outbox::flush, never
  // the loop. The old flags are restored after the loop.
  const int out_flags = ::fcntl(ends.client_out, F_GETFL);
  ::fcntl(ends.client_out, F_SETFL, out_flags | O_NONBLOCK);

  Outbox to_server, to_client;
  LineSplitter client_lines, server_lines;
  bool client_in_open = true, client_out_open = true;
  // Set when the child's stdin is closed. From then the child has `grace` to finish its output.
  std::optional<std::chrono::steady_clock::time_point> deadline;

  // The Gateway receives both buffers for each client line and may queue bytes for the server,
  // answer the client directly, or both.
  auto on_client_line = [&](std::string_view line) {
    gateway.from_client(line, to_server.buffer(), to_client.buffer());
  };
  auto on_server_line = [&](std::string_view line) {
    gateway.from_server(line, to_client.buffer());
  };

  for (;;) {
    // Once the client is done and everything it sent went out, the server hears the end.
    if ((!client_in_open || !client_out_open) && to_server.empty() && child.stdin_fd() >= 0) {
      // Closing the child's stdin is the end of input that the server sees; the grace period
      // starts here.
      child.close_stdin();
      deadline = std::chrono::steady_clock::now() + grace;
    }
    // No one reads client output any more, so queued replies are dropped. This lets the break
    // below fire once the child's stdout closes.
    if (!client_out_open) to_client.clear();
    if (child.stdout_fd() < 0 && to_client.empty()) break;
    if (deadline && std::chrono::steady_clock::now() >= *deadline) break;

    // Holds at most five entries. watch skips negative descriptors and packs the rest at the
    // front.
    std::array<pollfd, 5> fds{};
    std::size_t count = 0;
    auto watch = [&](int fd, short events) -> pollfd* {
      if (fd < 0) return nullptr;
      fds[count] = pollfd{fd, events, 0};
      return &fds[count++];
    };
    pollfd* signal_fd = watch(signals.fd(), POLLIN);
    // Client input is read only while the client still takes output and the server-bound queue is
    // below kHighWater.
    pollfd* client_in = client_in_open && client_out_open && to_server.size() < kHighWater
                            ? watch(ends.client_in, POLLIN)
                            : nullptr;
    // Server output pauses while 4194304 or more bytes wait for the client.
    pollfd* server_out = to_client.size() < kHighWater ? watch(child.stdout_fd(), POLLIN) : nullptr;
    pollfd* client_out =
        client_out_open && !to_client.empty() ? watch(ends.client_out, POLLOUT) : nullptr;
    // Write ends are watched only when something is queued, so an idle writable pipe does not make
    // poll return at once.
    pollfd* server_in = !to_server.empty() ? watch(child.stdin_fd(), POLLOUT) : nullptr;

    // -1 waits with no limit. With a deadline, the timeout is the milliseconds left, clamped at 0
    // so an overdue deadline polls without waiting.
    int timeout = -1;
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          *deadline - std::chrono::steady_clock::now());
      timeout = static_cast<int>(std::max<std::int64_t>(left.count(), 0));
    }
    // EINTR comes from a handled signal, and the loop goes round again; the signal byte waits in
    // the pipe until the next pass.
    if (::poll(fds.data(), count, timeout) < 0) {
      if (errno == EINTR) continue;
      break;
    }

    // Drains every queued signal number and forwards each to the child. The read stops once the
    // non-blocking pipe is empty.
    if (signal_fd && signal_fd->revents) {
      unsigned char signo;
      while (::read(signals.fd(), &signo, 1) == 1) child.signal(signo);
    }
    // Any revents, including POLLHUP or POLLERR, leads to a read, so a hung-up input still reaches
    // the End result.
    if (client_in && client_in->revents) {
      auto on_bytes = [&](const char* bytes, std::size_t n) {
        client_lines.feed(bytes, n, on_client_line);
      };
      if (read_some(ends.client_in, on_bytes) == ReadResult::End) {
        client_lines.finish(on_client_line);
        client_in_open = false;
      }
    }
    if (server_out && server_out->revents) {
      auto on_bytes = [&](const char* bytes, std::size_t n) {
        server_lines.feed(bytes, n, on_server_line);
      };
      // At the end of server output, its unterminated last line is still delivered. Closing stdout
      // then lets the loop finish once to_client drains.
      if (read_some(child.stdout_fd(), on_bytes) == ReadResult::End) {
        server_lines.finish(on_server_line);
        child.close_stdout();
      }
    }
    if (server_in && server_in->revents && !to_server.flush(child.stdin_fd())) {
      // The server stopped reading: nothing more can reach it.
      to_server.clear();
      child.close_stdin();
    }
    // If the client cannot take output, the next pass drops to_client and, once to_server is
    // empty, closes the child's stdin.
    if (client_out && client_out->revents && !to_client.flush(ends.client_out)) {
      client_out_open = false;
    }
  }
  ::fcntl(ends.client_out, F_SETFL, out_flags);
}

}  // namespace mobrel::cli
