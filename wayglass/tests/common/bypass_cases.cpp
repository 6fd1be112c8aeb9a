// Reading the shared bypass table.
#include "bypass_cases.h"

#include <boost/json.hpp>

#include <fstream>
#include <sstream>

namespace proxy::testing {
namespace {

std::vector<std::string> Strings(const boost::json::value& list) {
  std::vector<std::string> strings;
  for (const auto& item : list.as_array()) strings.emplace_back(item.as_string());
  return strings;
}

}  // namespace

std::vector<BypassCase> LoadBypassCases(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  boost::system::error_code error;
  const boost::json::value document = boost::json::parse(text.str(), error);
  if (error || !document.is_object() || !document.as_object().contains("bypass")) return {};
  std::vector<BypassCase> cases;
  for (const auto& row : document.at("bypass").as_array()) {
    cases.push_back({Strings(row.at("bypassDomain")), std::string(row.at("windows").as_string()),
                     Strings(row.at("gnome")), Strings(row.at("kde"))});
  }
  return cases;
}

}  // namespace proxy::testing
