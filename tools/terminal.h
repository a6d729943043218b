// The terminal side of `synth play`: keys read one at a time without echo
// (raw mode through termios), and a way out that always gives the terminal
// back as it was, whether the player ends by a key, by reaching the end, by
// an error or by a signal.
#pragma once

#include <optional>
#include <string>

namespace tools {

enum class Key { kPause, kBack, kForward, kQuit };

// Turns the bytes a terminal sends into keys: space, 'q' (or 'Q'), and the
// arrow keys' escape sequences (ESC [ D and ESC [ C, or ESC O D and ESC O C
// in application mode). Anything else is ignored; a sequence may arrive
// split over several reads.
class KeyDecoder {
 public:
  std::optional<Key> feed(char byte);

 private:
  int state_ = 0;  // 0 plain, 1 after ESC, 2 after ESC [ or ESC O
};

// Raw mode on standard input while it exists, when standard input is a
// terminal: no line buffering, no echo, no Ctrl-Z; Ctrl-C still sends
// SIGINT. Hides the cursor when standard output is that terminal. Only one
// at a time.
class RawTerminal {
 public:
  RawTerminal();
  ~RawTerminal();  // puts the terminal back
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;

  bool active() const { return active_; }

 private:
  bool active_ = false;
};

// SIGINT, SIGTERM, SIGHUP and SIGQUIT, caught so that the player can stop
// in order and put the terminal back. The first such signal sets what
// stopSignal() returns and makes stopFd() readable (for poll); a second one
// puts the terminal back at once and ends the process.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();  // the default actions again
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  int stopFd() const;
  int stopSignal() const;  // 0 until a signal came
  // Ends the process the way the signal would have: call last, once
  // everything is put back.
  [[noreturn]] void raiseAgain() const;
};

// Whether standard input / standard output is a terminal.
bool stdinIsTerminal();
bool stdoutIsTerminal();
// The terminal's width in columns, or 80 when it cannot be told.
int terminalColumns();

}  // namespace tools
