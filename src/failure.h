// The failures a run tells of. Each is told once where it happens: its line
// on standard output, ringing the bell, and its reason on standard error,
// "vorndal: NAME: REASON"; and each has its exit status (status.h).
#ifndef VORNDAL_FAILURE_H
#define VORNDAL_FAILURE_H

#include <cstdint>
#include <string>
#include <string_view>

namespace vorndal {

enum class failure : std::uint8_t {
  no_message_file,        // NAME cannot be opened (the message file, a packet)
  message_file_unread,    // NAME cannot be read
  message_file_close,     // closing the message file failed
  past_last_block,        // a header lies past the last block a record names
  control_unread,         // a control file cannot be read
  listing,                // the directory cannot be listed
  index_open,             // an index file cannot be opened or made
  index_unread,           // an index file cannot be read (--check)
  index_damaged,          // an index file holds part of a record
  index_write,            // writing a record, an index file or a packet failed
  index_close,            // closing an index file failed
  index_replace,          // a new file cannot be put in place
  index_remove,           // an old index file cannot be removed
  not_durable_new,        // a rebuild's new files cannot be flushed to disk
  not_durable_made,       // a plain run's new files cannot be flushed to disk
  not_durable_packet,     // the new packet cannot be flushed to disk
  not_durable_directory,  // the directory's entries cannot be flushed
  no_memory,              // the index does not fit in memory
  busy,                   // another run has the packet
  not_a_packet,           // the path named is no packet zip or directory
  not_a_zip,              // the packet file named is no zip
};

// Tells f, with name in its line where it has one and as the reason's
// subject; block is the block number that past_last_block names. Returns f's
// status.
int tell(failure f, std::string_view name, const std::string& reason,
         std::uint32_t block = 0);

// What an interrupt of a run that writes the packet name tells: its line
// on standard output, and the start of its reason ("vorndal: NAME: "), the
// signal's name to follow. The run then ends with 128 + the signal's
// number.
std::string interrupted_line(std::string_view name);
// Once the new packet name is in place.
std::string interrupted_new_packet_line(std::string_view name);
// The same for a directory's run: before its new files are in place, and
// once they are (whole: every one of them).
std::string interrupted_index_line();
std::string interrupted_after_line(bool whole);
std::string reason_prefix(std::string_view name);

// The status f ends a run with.
int status_of(failure f);

// The directory a run works in, as the user named it ("mail/x"), once it
// is entered: the reasons then name the files there by that path
// ("vorndal: mail/x/MESSAGES.DAT: ..."), the directory itself by it alone.
// Empty: the current directory, whose files are named as they are.
void set_place(std::string where);

}  // namespace vorndal

#endif  // VORNDAL_FAILURE_H
