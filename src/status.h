// The exit statuses of vorndal, in one place. Each is listed in the README,
// in the manual page and in --help's pointer to them.
#ifndef VORNDAL_STATUS_H
#define VORNDAL_STATUS_H

namespace vorndal {

inline constexpr int kOk = 0;                  // every header indexed
inline constexpr int kDiffers = 1;             // --check: not a rebuild's
inline constexpr int kNoMessageFile = 2;       // MESSAGES.DAT cannot be opened
inline constexpr int kReadFailed = 3;          // a read of MESSAGES.DAT failed
inline constexpr int kPastLastBlock = 4;       // a header lies past block 2^24
inline constexpr int kListingFailed = 5;       // the directory cannot be listed
inline constexpr int kConsoleFailed = 6;       // standard output failed
inline constexpr int kControlUnreadable = 7;   // a control file can't be read
inline constexpr int kLeftAlone = 8;           // index files with records kept
inline constexpr int kBusy = 9;                // another run has the packet
inline constexpr int kNoMemory = 10;           // the index does not fit
inline constexpr int kUsage = 64;              // a bad command line
inline constexpr int kIndexOpenFailed = 100;   // an index file can't be opened
inline constexpr int kIndexWriteFailed = 101;  // a record write failed
inline constexpr int kIndexDamaged = 102;      // holds part of a record
inline constexpr int kReplaceFailed = 103;     // --fresh cannot put it in place
inline constexpr int kNotDurable = 104;        // cannot be flushed to disk
inline constexpr int kIndexCloseFailed = 150;  // closing an index file failed
inline constexpr int kInterrupted = 130;      // Ctrl-C (SIGINT) while a new
                                               // zip is written; another
                                               // signal: 128 + its number
inline constexpr int kMessageCloseFailed = 255;  // closing MESSAGES.DAT failed

// The status a run ends with: the first failure it met, if any.
constexpr int first_failure(int so_far, int next) {
  return so_far != kOk ? so_far : next;
}

// The status of a run over several packets, each with its own: the first
// failure's, as within one; a difference (1) or files left alone (8) only
// after every failure, and a console that could not be written to (6) last.
constexpr int over_packets(int so_far, int next) {
  const auto rank = [](int s) {
    return s == kOk ? 0 : s == kConsoleFailed ? 1 : s == kLeftAlone || s == kDiffers ? 2 : 3;
  };
  return rank(next) > rank(so_far) ? next : so_far;
}

}  // namespace vorndal

#endif  // VORNDAL_STATUS_H
