// Random records for round-trip tests of the text writers: texts built from the pieces that
// trouble a writer (blanks at either end, quotes, comment and bracket characters, line ends,
// characters outside ASCII, texts that look like numbers or keywords), whole and real numbers
// across their range, maps and lists nested a few levels.
#pragma once

#include "plantlib/text/record.h"

#include <random>
#include <string>

namespace testing_support {

std::string random_text(std::mt19937& rng);

// A map (at the top) of random members; depth bounds the nesting below it.
plantlib::Record random_record(std::mt19937& rng, int depth = 3);

}  // namespace testing_support
