// The fuzz target's entry, as libFuzzer calls it and the replay driver does.
#ifndef VORNDAL_FUZZ_SCAN_TARGET_H
#define VORNDAL_FUZZ_SCAN_TARGET_H

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size);

#endif  // VORNDAL_FUZZ_SCAN_TARGET_H
