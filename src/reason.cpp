#include <cerrno>
#include <string>
#include <system_error>

#include "files.h"

namespace vorndal {
namespace {

std::string kept;

}  // namespace

const std::string& failure_reason() { return kept; }

void keep_errno() { kept = std::generic_category().message(errno); }

void keep_reason(std::string words) { kept = std::move(words); }

}  // namespace vorndal
