// Interrupts on POSIX: a handler that does only what is safe in one (no
// allocation, no lock), from texts and names set before it can run.
#include <pthread.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

#include "interrupts.h"

namespace vorndal {
namespace {

// The signals whose default ends a process, but the faults' (SIGSEGV and
// the like, which no handler here could mend) and the two the console
// ignores (SIGPIPE, SIGXFSZ: their writes fail and are told).
constexpr std::array kEnding = {
    SIGHUP,    SIGINT,  SIGQUIT,   SIGTERM, SIGUSR1,
    SIGUSR2,   SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

struct named_signal {
  int number;
  const char* name;
};
constexpr std::array kNames = {
    named_signal{SIGHUP, "SIGHUP"},       named_signal{SIGINT, "SIGINT"},
    named_signal{SIGQUIT, "SIGQUIT"},     named_signal{SIGTERM, "SIGTERM"},
    named_signal{SIGUSR1, "SIGUSR1"},     named_signal{SIGUSR2, "SIGUSR2"},
    named_signal{SIGALRM, "SIGALRM"},     named_signal{SIGVTALRM, "SIGVTALRM"},
    named_signal{SIGPROF, "SIGPROF"},     named_signal{SIGXCPU, "SIGXCPU"},
#ifdef SIGPOLL
    named_signal{SIGPOLL, "SIGPOLL"},
#endif
#ifdef SIGPWR
    named_signal{SIGPWR, "SIGPWR"},
#endif
#ifdef SIGSTKFLT
    named_signal{SIGSTKFLT, "SIGSTKFLT"},
#endif
};

const char* signal_name(int s) {
  for (const named_signal& n : kNames) {
    if (n.number == s) {
      return n.name;
    }
  }
  return "a real-time signal";
}

// Every signal the handler takes: kEnding and the real-time ones.
sigset_t ending_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int s : kEnding) {
    sigaddset(&set, s);
  }
#ifdef SIGRTMIN
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) {
    sigaddset(&set, s);
  }
#endif
  return set;
}

// What the handler needs, set while it cannot run.
std::array<char, 4096> interrupt_name{};
std::array<char, 4096> interrupt_line{};
std::array<char, 4096> interrupt_reason{};
std::size_t interrupt_line_size = 0;
std::size_t interrupt_reason_size = 0;
std::atomic<bool> interrupt_armed{false};
std::atomic<bool> interrupt_made{false};  // the file is there, the run's
// More files to remove, their names one after the other, each ended by NUL.
std::vector<char> more_names;
std::atomic<std::size_t> more_size{0};

void put(int fd, const char* text, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, text, size);
    if (n <= 0) {
      return;
    }
    text += n;
    size -= static_cast<std::size_t>(n);
  }
}

void on_interrupt(int s) {
  if (!interrupt_armed.load()) {
    // As the system would: the signal, held until this returns, then ends
    // the run by its default.
    signal(s, SIG_DFL);
    raise(s);
    return;
  }
  {
    if (interrupt_made.load()) {
      unlink(interrupt_name.data());
    }
    const std::size_t size = more_size.load();
    for (std::size_t at = 0; at < size;
         at += std::strlen(&more_names[at]) + 1) {
      unlink(&more_names[at]);
    }
    put(STDOUT_FILENO, interrupt_line.data(), interrupt_line_size);
    put(STDERR_FILENO, interrupt_reason.data(), interrupt_reason_size);
    const char* n = signal_name(s);
    put(STDERR_FILENO, n, std::strlen(n));
    put(STDERR_FILENO, "\n", 1);
  }
  _exit(128 + s);
}

bool copy_text(std::array<char, 4096>& to, const std::string& text,
               std::size_t& size) {
  if (text.size() >= to.size()) {
    return false;
  }
  std::memcpy(to.data(), text.c_str(), text.size() + 1);
  size = text.size();
  return true;
}

// Installs the handler for every ending signal the parent does not ignore,
// once a process: unarmed, it does what the system would.
void install() {
  static bool installed = false;
  if (installed) {
    return;
  }
  installed = true;
  struct sigaction act {};
  act.sa_handler = on_interrupt;
  act.sa_mask = ending_set();
  const auto take = [&](int s) {
    struct sigaction was {};
    if (sigaction(s, &act, &was) == 0 && was.sa_handler == SIG_IGN) {
      sigaction(s, &was, nullptr);
    }
  };
  for (const int s : kEnding) {
    take(s);
  }
#ifdef SIGRTMIN
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) {
    take(s);
  }
#endif
}

void arm(const std::string& name, const std::string& line,
         const std::string& reason) {
  const interrupts_held held;
  std::size_t unused = 0;
  if (!copy_text(interrupt_name, name, unused) ||
      !copy_text(interrupt_line, line, interrupt_line_size) ||
      !copy_text(interrupt_reason, reason, interrupt_reason_size)) {
    return;
  }
  interrupt_made.store(false);
  more_size.store(0);
  more_names.clear();
  interrupt_armed.store(true);
  install();
}

}  // namespace

interrupts_held::interrupts_held() {
  static_assert(sizeof(sigset_t) <= sizeof(saved_));
  const sigset_t set = ending_set();
  sigset_t saved;
  pthread_sigmask(SIG_BLOCK, &set, &saved);
  std::memcpy(saved_.data(), &saved, sizeof saved);
}

interrupts_held::~interrupts_held() {
  // The lines said meanwhile are written out before a signal held back
  // ends the run: its own line comes after them.
  sigset_t pending;
  if (sigpending(&pending) == 0) {
    const sigset_t ending = ending_set();
    for (int s = 1; s < NSIG; ++s) {
      if (sigismember(&pending, s) == 1 && sigismember(&ending, s) == 1) {
        std::fflush(stdout);
        break;
      }
    }
  }
  sigset_t saved;
  std::memcpy(&saved, saved_.data(), sizeof saved);
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

void tell_on_interrupt(const std::string& line, const std::string& reason) {
  arm("", line, reason);
}

void remove_on_interrupt(const std::string& name, const std::string& line,
                         const std::string& reason) {
  arm(name, line, reason);
}

void interrupt_file_made(const char* name) {
  if (interrupt_armed.load() && std::strcmp(name, interrupt_name.data()) == 0) {
    interrupt_made.store(true);
  }
}

void remove_too_on_interrupt(interrupt_names names) {
  if (!interrupt_armed.load()) {
    return;
  }
  const interrupts_held held;
  more_names = std::move(names).take();
  more_size.store(more_names.size());
}

void forget_interrupt() {
  const interrupts_held held;
  interrupt_made.store(false);
  more_size.store(0);
  interrupt_armed.store(false);
}

}  // namespace vorndal
