#include "bypass_patterns.h"

#include <gtest/gtest.h>

#include "../common/bypass_cases.h"

namespace proxy {
namespace {

std::vector<std::string> WithLoopback(BypassForm form, const std::vector<std::string>& rest) {
  std::vector<std::string> list = {"localhost", "127.0.0.0/8", "::1"};
  if (form == BypassForm::kKde) list.push_back("[::1]");
  list.insert(list.end(), rest.begin(), rest.end());
  return list;
}

// The table every platform answers alike (channel_cases.json).
TEST(BypassPatterns, SharedTableForGnomeAndKde) {
  const auto cases = testing::LoadBypassCases(WAYGLASS_CHANNEL_CASES);
  ASSERT_FALSE(cases.empty());
  for (const auto& row : cases) {
    const std::string name = ::testing::PrintToString(row.bypass_domain);
    EXPECT_EQ(DesktopBypassList(row.bypass_domain, BypassForm::kGnome),
              WithLoopback(BypassForm::kGnome, row.gnome))
        << name;
    EXPECT_EQ(DesktopBypassList(row.bypass_domain, BypassForm::kKde),
              WithLoopback(BypassForm::kKde, row.kde))
        << name;
  }
}

// Brackets that do not hold an IPv6 address mean nothing to either reader.
TEST(BypassPatterns, StrayBracketsAndBadPrefixesAreLeftOut) {
  for (const char* element : {"[2001:db8::1", "2001:db8::1]", "[]", "[::1]/129", "[example.com]"}) {
    for (const auto form : {BypassForm::kGnome, BypassForm::kKde}) {
      EXPECT_TRUE(TranslateBypassElement(element, form).empty()) << element;
    }
  }
  // Found by fuzz_bypass: inet_pton reads an address up to a NUL inside.
  EXPECT_TRUE(TranslateBypassElement(std::string("b::\0"
                                                 "50",
                                                 5),
                                     BypassForm::kGnome)
                  .empty());
  EXPECT_EQ(TranslateBypassElement("[fe80::1]/64", BypassForm::kKde),
            (std::vector<std::string>{"fe80::1/64", "[fe80::1]/64"}));
  EXPECT_EQ(TranslateBypassElement("example.com:8080", BypassForm::kGnome),
            (std::vector<std::string>{"example.com:8080"}));
}

}  // namespace
}  // namespace proxy
