// A child process whose standard input and output are pipes to us; its standard error is
// ours.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace mobrel::cli {

class ChildProcess {
 public:
  // Starts the program (looked up in PATH) with the arguments; argv[0] is the program.
  // The pipe ends we hold are non-blocking and close on exec.
  static std::variant<ChildProcess, std::string> spawn(const std::vector<std::string>& argv);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ~ChildProcess();

  int stdin_fd() const { return stdin_fd_; }
  int stdout_fd() const { return stdout_fd_; }
  void close_stdin();
  void close_stdout();
  void signal(int signo) const;

  // Waits up to `timeout` for the child to end; its exit code (128 + signal number when a
  // signal ended it), or nothing if it is still running.
  std::optional<int> wait_for(std::chrono::milliseconds timeout);
  // Waits a grace period, then asks the child to stop, then stops it. Returns its exit code.
  int finish(std::chrono::milliseconds grace);

 private:
  ChildProcess(pid_t pid, int stdin_fd, int stdout_fd)
      : pid_(pid), stdin_fd_(stdin_fd), stdout_fd_(stdout_fd) {}

  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  std::optional<int> exit_code_;
};

}  // namespace mobrel::cli
