/*
 * Sets raw mode for the player, decodes key bytes, and turns stop signals into something poll can
 * wait on. The terminal's original settings and the caught signal live in file-scope plain data
 * shared by RawTerminal, StopSignals and the signal handler. This lets restoreTerminal undo raw
 * mode and the hidden cursor from ordinary code and from a handler alike. A first stop signal only
 * records itself and writes a byte to a non-blocking pipe. The player then stops in order and
 * calls raiseAgain to end the way the signal would have.
 */
#include "tools/terminal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

namespace tools {
namespace {

constexpr char kHideCursor[] = "\x1b[?25l";
constexpr char kShowCursor[] = "\x1b[?25h";

// What a signal handler needs to put the terminal back: plain data, written
// before the handlers are installed and read only through
// async-signal-safe calls.
struct SavedTerminal {
  termios settings;
  volatile sig_atomic_t raw;  // settings hold the terminal's own
  volatile sig_atomic_t cursorHidden;
};
SavedTerminal saved{};

volatile sig_atomic_t caughtSignal = 0;
// The handler writes to the second end and poll watches the first; both stay -1 when pipe2 fails,
// and a write to -1 then simply fails.
int stopPipe[2] = {-1, -1};
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void restoreTerminal() {
  if (saved.raw) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved.settings);
  if (saved.cursorHidden) {
    ssize_t ignored = write(STDOUT_FILENO, kShowCursor, sizeof kShowCursor - 1);
    (void)ignored;
  }
  // Cleared so that a second restore, from a handler and then a destructor, does nothing.
  saved.raw = 0;
  saved.cursorHidden = 0;
}

void onStopSignal(int signal) {
  if (caughtSignal != 0) {
    // Asked twice: the orderly stop is taking too long, or hangs.
    restoreTerminal();
    // 128 plus the signal number is the shell's usual status for a death by that signal, such as
    // 130 for SIGINT.
    _exit(128 + signal);
  }
  caughtSignal = signal;
  // errno is saved around the write so that the interrupted code sees it unchanged.
  const int saveErrno = errno;
  const char byte = 0;
  ssize_t ignored = write(stopPipe[1], &byte, 1);
  (void)ignored;
  errno = saveErrno;
}

}  // namespace

std::optional<Key> KeyDecoder::feed(char byte) {
  switch (state_) {
    case 1:
      if (byte == '[' || byte == 'O') {
        state_ = 2;
        return std::nullopt;
      }
      state_ = 0;  // Escape alone, then a key of its own
      // The byte after a lone ESC is decoded afresh, so ESC followed by q still quits.
      return feed(byte);
    case 2:
      // Parameters ("1;5" for Ctrl) may come before the final byte.
      if ((byte >= '0' && byte <= '9') || byte == ';') return std::nullopt;
      state_ = 0;
      if (byte == 'D') return Key::kBack;
      if (byte == 'C') return Key::kForward;
      // Any other final byte, such as the up and down arrows' A and B, ends the sequence without a
      // key.
      return std::nullopt;
    default:
      if (byte == '\x1b') {
        state_ = 1;
        return std::nullopt;
      }
      if (byte == ' ') return Key::kPause;
      if (byte == 'q' || byte == 'Q') return Key::kQuit;
      return std::nullopt;
  }
}

RawTerminal::RawTerminal() {
  if (!stdinIsTerminal() || tcgetattr(STDIN_FILENO, &saved.settings) != 0) return;
  termios raw = saved.settings;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  // With VMIN and VTIME both 0, read returns at once with whatever bytes are waiting, possibly
  // none.
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  // Ctrl-Z would stop the player with the terminal still raw.
  raw.c_cc[VSUSP] = _POSIX_VDISABLE;
  // Set before tcsetattr so that a signal arriving in between still restores the settings; it is
  // cleared again if the change fails.
  saved.raw = 1;
  if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) != 0) {
    saved.raw = 0;
    return;
  }
  if (stdoutIsTerminal()) {
    saved.cursorHidden = 1;
    ssize_t ignored = write(STDOUT_FILENO, kHideCursor, sizeof kHideCursor - 1);
    (void)ignored;
  }
  active_ = true;
}

RawTerminal::~RawTerminal() {
  if (active_) restoreTerminal();
}

StopSignals::StopSignals() {
  // Reset so that a later StopSignals does not start out already stopped.
  caughtSignal = 0;
  if (pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) stopPipe[0] = stopPipe[1] = -1;
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART is set, so blocking calls interrupted by one of these signals return EINTR.
  for (int signal : kStopSignals) sigaction(signal, &action, nullptr);
}

StopSignals::~StopSignals() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (int signal : kStopSignals) sigaction(signal, &action, nullptr);
  for (int& fd : stopPipe) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

int StopSignals::stopFd() const {
  return stopPipe[0];
}

int StopSignals::stopSignal() const {
  return caughtSignal;
}

void StopSignals::raiseAgain() const {
  const int signal = caughtSignal;
  restoreTerminal();
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  // The default action is put back and the signal unblocked, so raise ends the process the usual
  // way; _exit follows in case raise returns.
  sigaction(signal, &action, nullptr);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, signal);
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  raise(signal);
  _exit(128 + signal);
}

bool stdinIsTerminal() {
  return isatty(STDIN_FILENO) != 0;
}

bool stdoutIsTerminal() {
  return isatty(STDOUT_FILENO) != 0;
}

int terminalColumns() {
  winsize size{};
  // A zero width and a failing ioctl both give the fallback of 80.
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

}  // namespace tools
