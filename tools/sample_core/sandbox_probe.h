#pragma once
// What a proxy core does to the system, tried one by one from inside whatever sandbox
// the core was started in; each result is one line "probe NAME=ok" or "probe
// NAME=<errno text>" (or "probe NAME=read-only"). Linux only. It changes nothing outside
// a network namespace of the test's own but a file it creates and removes in `home`.
#include <string>

namespace sample_core {

// The lines, in a fixed order.
std::string probe_sandbox(const std::string& home);

}  // namespace sample_core
