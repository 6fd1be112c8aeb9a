#ifndef WAYGLASS_TESTS_COMMON_BYPASS_CASES_H_
#define WAYGLASS_TESTS_COMMON_BYPASS_CASES_H_

// The "bypass" table of channel_cases.json, which every platform's tests read.

#include <string>
#include <vector>

namespace proxy::testing {

struct BypassCase {
  std::vector<std::string> bypass_domain;  // StartProxy's list
  std::string windows;                     // WinINet's bypass text
  std::vector<std::string> gnome;          // ignore-hosts after the loopback entries
  std::vector<std::string> kde;            // NoProxyFor after the loopback entries
};

// The table read from channel_cases.json at path; empty when it cannot be read.
std::vector<BypassCase> LoadBypassCases(const std::string& path);

}  // namespace proxy::testing

#endif
