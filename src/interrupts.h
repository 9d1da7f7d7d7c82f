// What an interrupt does to a run: the signals that end a process by default
// (on Windows Ctrl-C, Ctrl-Break and a closed console), while a run may
// leave a file half made. Implemented in interrupts-posix.cpp and
// interrupts-win32.cpp.
#ifndef VORNDAL_INTERRUPTS_H
#define VORNDAL_INTERRUPTS_H

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace vorndal {

// From now on, an interrupt removes the files this was told of, writes line
// on standard output and reason, with the signal's name after it, on
// standard error, and ends the run with 128 + the signal's number (130 for
// Ctrl-C). A signal the run's parent ignores (nohup) stays ignored. Forgets
// the files it was told of before.
void tell_on_interrupt(const std::string& line, const std::string& reason);

// The same, and an interrupt removes the file name too, once
// interrupt_file_made says this run made it.
void remove_on_interrupt(const std::string& name, const std::string& line,
                         const std::string& reason);
void interrupt_file_made(const char* name);

// Names of files, one after another, each ended by NUL: as few bytes as
// the names, however many files a run makes.
class interrupt_names {
 public:
  interrupt_names() = default;
  // Room for count names of at most size bytes each, the NUL among them,
  // asked for once.
  interrupt_names(std::size_t count, std::size_t size) {
    bytes_.reserve(count * size);
  }
  void add(const char* name) {
    for (; *name != '\0'; ++name) {
      bytes_.push_back(*name);
    }
    bytes_.push_back('\0');
  }
  std::vector<char> take() && { return std::move(bytes_); }

 private:
  std::vector<char> bytes_;
};

// An interrupt also removes each of names, files this run makes from now on
// under names nobody else's file has (its own temporary names, under its
// lock, with the leftovers of stopped runs removed).
void remove_too_on_interrupt(interrupt_names names);

// What an interrupt does from now: ends the run as the system would.
void forget_interrupt();

// Holds interrupts back while it lives, so that no step in its time is cut
// short halfway: one that comes meanwhile is acted on once it goes, as
// tell_on_interrupt and the others then say, after the lines said
// meanwhile.
class interrupts_held {
 public:
  interrupts_held();
  ~interrupts_held();
  interrupts_held(const interrupts_held&) = delete;
  interrupts_held& operator=(const interrupts_held&) = delete;

 private:
  std::array<unsigned char, 128> saved_{};  // the platform's mask before
};

}  // namespace vorndal

#endif  // VORNDAL_INTERRUPTS_H
