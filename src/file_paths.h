// Names and paths: the system's words for an error, what the user's path
// is, entries tested by name, and names as text.
// Implemented in file_paths-posix.cpp and file_paths-win32.cpp, what both
// share in file_paths.cpp; every call that can fail says why in its why
// (the system's own text for its error, or the tool's words where it gave
// none, "is a link"), for the line on standard error after the failure's
// own; one that succeeds leaves why as it was.
#ifndef VORNDAL_FILE_PATHS_H
#define VORNDAL_FILE_PATHS_H

#include <filesystem>
#include <string>

namespace vorndal {

// errno's text, after a C library call that failed.
std::string errno_text();

// True where paths are DOS's: '\' separates names too, and a drive may
// stand before them ("C:").
bool dos_paths();

enum class probe_result { absent, present, failed };

// Whether the directory has an entry of this name, of any kind, without
// following a link or opening it; failed if that cannot be told.
probe_result probe_entry(const char* name, std::string& why);

// True if there is an entry of this name and it is a directory.
bool is_directory(const char* name);

// A name as the tool holds it (UTF-8 on Windows, where the command line is
// taken in UTF-16 and turned into it; on POSIX the bytes as they are) as the
// file system library's path, and back.
std::filesystem::path path_of(const std::string& text);
std::string text_of(const std::filesystem::path& path);

// A directory entry's name as such text; false for a name that has none
// (on Windows, one that is no valid UTF-16): no file this tool reads or
// writes has such a name, and it is passed over.
bool name_text(const std::filesystem::path& name, std::string& text);

enum class path_kind { absent, directory, regular, link, other, failed };

// What the path the user named is, through a link at its end if it is one
// (a path the user typed is the user's choice; links inside a packet are
// never followed), with why set if it is not a directory or a regular
// file. Trailing slashes are no part of the name.
path_kind kind_of(const char* path, std::string& why);

enum class enter_result { ok, absent, link, not_directory, failed };

// ok if kind (of a path) is a directory, else why not, in why.
enter_result directory_or_why(path_kind kind, std::string& why);

// Makes the directory path the current one, through a link the user named
// (trailing slashes are no part of the name).
enter_result enter_directory(const char* path, std::string& why);

}  // namespace vorndal

#endif  // VORNDAL_FILE_PATHS_H
