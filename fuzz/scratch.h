// The fuzz targets' scratch directory, where each input's packet is laid out.
#ifndef VORNDAL_FUZZ_SCRATCH_H
#define VORNDAL_FUZZ_SCRATCH_H

namespace fuzz {

// Makes a scratch directory (named after prefix) the current one, removed
// when the process ends, and sends the tool's console output nowhere; once
// per process. Aborts if it cannot.
void enter_scratch_dir(const char* prefix);

// Empties the current directory, for the next input.
void clear_scratch_dir();

}  // namespace fuzz

#endif  // VORNDAL_FUZZ_SCRATCH_H
