// Finding a file of the current directory whatever the case of its name.
#ifndef VORNDAL_DIR_LOOKUP_H
#define VORNDAL_DIR_LOOKUP_H

#include <optional>
#include <string>

namespace vorndal {

// The entry of the current directory whose name equals name but for the case
// of ASCII letters; of several, the first in byte order, so that every run
// picks the same one. Nothing if there is none or the directory can't be read.
std::optional<std::string> find_entry_any_case(const char* name);

}  // namespace vorndal

#endif  // VORNDAL_DIR_LOOKUP_H
