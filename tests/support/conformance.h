#ifndef LORVAN_TESTS_SUPPORT_CONFORMANCE_H
#define LORVAN_TESTS_SUPPORT_CONFORMANCE_H

// The conformance streams the tests compare the decoder against.

#include <string>
#include <vector>

#include "tools/testing/lvs.h"

namespace lorvan::test {

// The repository's conformance folder (tests/conformance).
std::string ConformanceDir();
// Names of its streams (without extension), sorted.
std::vector<std::string> ConformanceStreams();

}  // namespace lorvan::test

#endif  // LORVAN_TESTS_SUPPORT_CONFORMANCE_H
