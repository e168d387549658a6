/*
 * Starts a program with posix_spawnp, its standard input and output wired to two pipes, and owns
 * the process and our pipe ends afterwards. The exit code is cached once waitpid reports it, after
 * which wait_for returns it at once and signal sends nothing. finish escalates from waiting to
 * SIGTERM to SIGKILL. The destructor closes both pipes before a finish with no grace, so a child
 * still running when the object goes is stopped and reaped.
 */
#include "cli/mcp/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace mobrel::cli {
namespace {

// Resetting the descriptor to -1 makes a second close do nothing, which the destructor relies on
// after close_stdin or close_stdout.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

std::variant<ChildProcess, std::string> ChildProcess::spawn(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::string("no command given");
  int in_pipe[2];   // we write [1], the child reads [0]
  int out_pipe[2];  // the child writes [1], we read [0]
  // Close-on-exec keeps every end out of the child except where dup2 places them on its standard
  // input and output, since a dup2 target does not keep the flag.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) return std::string("pipe: ") + std::strerror(errno);
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    int error = errno;
    ::close(in_pipe[0]);
    ::close(in_pipe[1]);
    return std::string("pipe: ") + std::strerror(error);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  // We ignore SIGPIPE and catch the stop signals; the child starts with the defaults.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signo : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, signo);
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &empty);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp returns an error number instead of setting errno, hence strerror(status) below.
  int status = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  if (status != 0) {
    ::close(in_pipe[1]);
    ::close(out_pipe[0]);
    return "cannot start " + argv[0] + ": " + std::strerror(status);
  }
  ::fcntl(in_pipe[1], F_SETFL, ::fcntl(in_pipe[1], F_GETFL) | O_NONBLOCK);
  ::fcntl(out_pipe[0], F_SETFL, ::fcntl(out_pipe[0], F_GETFL) | O_NONBLOCK);
  return ChildProcess(pid, in_pipe[1], out_pipe[0]);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_),
      stdin_fd_(other.stdin_fd_),
      stdout_fd_(other.stdout_fd_),
      exit_code_(other.exit_code_) {
  // The moved-from object keeps no pid and no pipes, so its destructor neither closes nor waits.
  other.pid_ = -1;
  other.stdin_fd_ = -1;
  other.stdout_fd_ = -1;
}

ChildProcess::~ChildProcess() {
  close_stdin();
  close_stdout();
  // With no grace the child is sent SIGTERM at once, then given 2 seconds, and after SIGKILL up to
  // 10 more.
  if (pid_ > 0 && !exit_code_) finish(std::chrono::milliseconds(0));
}

void ChildProcess::close_stdin() { close_fd(stdin_fd_); }
void ChildProcess::close_stdout() { close_fd(stdout_fd_); }

void ChildProcess::signal(int signo) const {
  if (pid_ > 0 && !exit_code_) ::kill(pid_, signo);
}

std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
  if (exit_code_ || pid_ <= 0) return exit_code_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // Example: a child ended by signal 15 gives 143.
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return exit_code_;
    }
    // EINTR retries; any other waitpid failure is recorded as exit code 1, so later calls return
    // it instead of waiting again.
    if (done < 0 && errno != EINTR) {
      exit_code_ = 1;
      return exit_code_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    // waitpid with WNOHANG does not block, so the loop polls every 5 milliseconds until the
    // deadline.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

int ChildProcess::finish(std::chrono::milliseconds grace) {
  if (auto code = wait_for(grace)) return *code;
  signal(SIGTERM);
  if (auto code = wait_for(std::chrono::seconds(2))) return *code;
  signal(SIGKILL);
  // If the child has not ended even 10 seconds after SIGKILL, 1 is returned while exit_code_ stays
  // empty.
  return wait_for(std::chrono::seconds(10)).value_or(1);
}

}  // namespace mobrel::cli
