// The terminal side of `synth play`: keys decoded from the bytes a terminal
// sends, and raw mode on a pseudo-terminal given back as it was on every way
// out: the normal end, a signal handled in order, a second signal.
#include "tools/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace tools {
namespace {

// ---------------------------------------------------------------------------
// Keys

std::vector<Key> decode(const std::vector<std::string>& reads) {
  KeyDecoder decoder;
  std::vector<Key> keys;
  for (const std::string& bytes : reads) {
    for (char byte : bytes) {
      if (std::optional<Key> key = decoder.feed(byte)) keys.push_back(*key);
    }
  }
  return keys;
}

TEST(KeyDecoder, TurnsBytesIntoKeys) {
  using enum Key;
  struct Case {
    const char* name;
    std::vector<std::string> reads;
    std::vector<Key> keys;
  };
  const Case cases[] = {
      {"space", {" "}, {kPause}},
      {"q and Q", {"qQ"}, {kQuit, kQuit}},
      {"arrows", {"\x1b[D\x1b[C"}, {kBack, kForward}},
      {"arrows in application mode", {"\x1bOD\x1bOC"}, {kBack, kForward}},
      {"an arrow split over reads", {"\x1b", "[", "C"}, {kForward}},
      {"with Ctrl held", {"\x1b[1;5D"}, {kBack}},
      {"up and down do nothing", {"\x1b[A\x1b[B "}, {kPause}},
      {"other keys do nothing", {"abc\n\x7f"}, {}},
      {"Escape alone, then a key", {"\x1b", "q"}, {kQuit}},
      {"a function key's sequence", {"\x1b[15~ "}, {kPause}},
  };
  for (const Case& c : cases) EXPECT_EQ(decode(c.reads), c.keys) << c.name;
}

// ---------------------------------------------------------------------------
// Raw mode

// A pseudo-terminal as standard input for the test's span; the master end
// reads the terminal's settings from outside, as a shell would after the
// player ended.
class PseudoTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    const int slave = open(ptsname(master_), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    savedStdin_ = dup(STDIN_FILENO);
    ASSERT_EQ(dup2(slave, STDIN_FILENO), STDIN_FILENO);
    close(slave);
    original_ = settings();
  }
  void TearDown() override {
    if (savedStdin_ >= 0) dup2(savedStdin_, STDIN_FILENO), close(savedStdin_);
    if (master_ >= 0) close(master_);
  }

  termios settings() const {
    termios t{};
    EXPECT_EQ(tcgetattr(master_, &t), 0);
    return t;
  }
  bool asOriginally() const {
    const termios now = settings();
    return now.c_lflag == original_.c_lflag && now.c_iflag == original_.c_iflag &&
           std::memcmp(now.c_cc, original_.c_cc, sizeof now.c_cc) == 0;
  }
  bool raw() const {
    const termios now = settings();
    return (now.c_lflag & (ICANON | ECHO)) == 0 && (now.c_lflag & ISIG) != 0 &&
           now.c_cc[VSUSP] == _POSIX_VDISABLE && now.c_cc[VMIN] == 0;
  }

  int master_ = -1;
  int savedStdin_ = -1;
  termios original_{};
};

TEST_F(PseudoTerminal, RawWhileItLastsThenAsBefore) {
  ASSERT_TRUE(stdinIsTerminal());
  {
    RawTerminal terminal;
    EXPECT_TRUE(terminal.active());
    EXPECT_TRUE(raw());
    EXPECT_FALSE(asOriginally());
  }
  EXPECT_TRUE(asOriginally());
}

TEST_F(PseudoTerminal, NotATerminalIsLeftAlone) {
  const int null = open("/dev/null", O_RDONLY);
  const int terminal = dup(STDIN_FILENO);
  dup2(null, STDIN_FILENO);
  {
    RawTerminal notOne;
    EXPECT_FALSE(notOne.active());
  }
  dup2(terminal, STDIN_FILENO);
  close(terminal);
  close(null);
  EXPECT_TRUE(asOriginally());
}

TEST_F(PseudoTerminal, ASignalIsHandledInOrderAndRaisedAgainAtTheEnd) {
  StopSignals signals;
  EXPECT_EQ(signals.stopSignal(), 0);
  {
    RawTerminal terminal;
    raise(SIGTERM);
    // Caught: the process goes on, with the terminal raw, until the player
    // has stopped in order.
    EXPECT_EQ(signals.stopSignal(), SIGTERM);
    char byte = 1;
    EXPECT_EQ(read(signals.stopFd(), &byte, 1), 1) << "poll would wake";
    EXPECT_TRUE(raw());
  }
  EXPECT_TRUE(asOriginally());
}

TEST_F(PseudoTerminal, RaisingTheSignalAgainEndsTheProcessByIt) {
  GTEST_FLAG_SET(death_test_style, "fast");  // the child shares the terminal
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    EXPECT_EXIT(
        {
          StopSignals signals;
          RawTerminal terminal;
          raise(signal);
          signals.raiseAgain();
        },
        ::testing::KilledBySignal(signal), "");
    EXPECT_TRUE(asOriginally()) << strsignal(signal);
  }
}

TEST_F(PseudoTerminal, ASecondSignalPutsTheTerminalBackAndExits) {
  GTEST_FLAG_SET(death_test_style, "fast");  // the child shares the terminal
  EXPECT_EXIT(
      {
        StopSignals signals;
        RawTerminal terminal;
        raise(SIGINT);
        raise(SIGTERM);  // the orderly stop never came
        std::abort();
      },
      ::testing::ExitedWithCode(128 + SIGTERM), "");
  EXPECT_TRUE(asOriginally());
}

}  // namespace
}  // namespace tools
