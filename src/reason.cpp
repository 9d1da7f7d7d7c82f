#include <cerrno>
#include <cstring>
#include <string>

#include "files.h"

namespace vorndal {
namespace {

std::string kept;

}  // namespace

const std::string& failure_reason() { return kept; }

void keep_errno() { kept = std::strerror(errno); }

void keep_reason(std::string words) { kept = std::move(words); }

}  // namespace vorndal
