// The saved settings' text: any bytes survive, and a damaged text is refused whole.
#include "../../common/saved_record.h"

#include <gtest/gtest.h>

#include <string>

namespace proxy {
namespace {

SavedRecord Sample() {
  std::string every_byte;
  for (int c = 0; c < 256; ++c) every_byte += static_cast<char>(c);
  return {7890,
          {{"before", "[Proxy Settings]\r\nProxyType=1\n"},
           {"empty", ""},
           {"bytes", every_byte},
           {"escapes", "\\n\\\\r"}}};
}

TEST(SavedRecord, AnyBytesComeBackAsTheyWere) {
  const SavedRecord record = Sample();
  const std::string text = EncodeSavedRecord(record);
  EXPECT_EQ(DecodeSavedRecord(text), std::optional<SavedRecord>(record));
  EXPECT_EQ(LoadedFromText(text).state, SavedState::kSaved);
  EXPECT_EQ(DecodeSavedRecord(EncodeSavedRecord({-1, {}})), std::optional<SavedRecord>({-1, {}}));
}

TEST(SavedRecord, EveryCutAndEveryForeignTextIsRefused) {
  const std::string text = EncodeSavedRecord(Sample());
  for (size_t length = 0; length < text.size(); ++length) {
    EXPECT_FALSE(DecodeSavedRecord(text.substr(0, length))) << length;
  }
  for (const std::string foreign :
       {std::string("wayglass saved proxy 2\nport=1\nend\n"),
        std::string("wayglass saved proxy 1\nend\n"),
        std::string("wayglass saved proxy 1\nport=x\nend\n"),
        std::string("wayglass saved proxy 1\nport=99999999999\nend\n"),
        std::string("wayglass saved proxy 1\nport=1\nname\nend\n"),
        std::string("wayglass saved proxy 1\nport=1\n=value\nend\n"),
        std::string("wayglass saved proxy 1\nport=1\nname=\\q\nend\n"),
        std::string("wayglass saved proxy 1\nport=1\nname=a\rb\nend\n")}) {
    EXPECT_FALSE(DecodeSavedRecord(foreign)) << foreign;
    EXPECT_EQ(LoadedFromText(foreign).state, SavedState::kDamaged);
  }
}

}  // namespace
}  // namespace proxy
