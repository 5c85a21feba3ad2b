// GUID text: the registry form of well-known ids, round trips, and malformed text refused.
#include <gtest/gtest.h>

#include "platform/com/guid.h"
#include "platform/dshow/uuids.h"

namespace {

// Converts GUIDs to their braced registry text and back, and checks that malformed text is
// refused. The parameterised suite pairs a constant with the exact text expected, so a wrong
// constant fails as well as a wrong conversion. A separate test runs through bad strings that each
// break the form in one way and checks both the error code and the cleared output.
struct KnownGuid {
  const char* name;
  com::GUID value;
  const char* text;
};

class GuidText : public ::testing::TestWithParam<KnownGuid> {};

TEST_P(GuidText, WritesTheRegistryFormAndReadsItBack) {
  const KnownGuid& k = GetParam();
  EXPECT_EQ(com::StringFromGUID(k.value), k.text);
  com::GUID back;
  ASSERT_EQ(com::GUIDFromString(k.text, &back), com::S_OK);
  EXPECT_EQ(back, k.value);
  // Writing yields upper-case digits, but reading has to accept either case.
  std::string lower = k.text;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  ASSERT_EQ(com::GUIDFromString(lower, &back), com::S_OK);
  EXPECT_EQ(back, k.value);
}

// For the FOURCC subtypes the first group is the four characters read as a little-endian number:
// Y, U, Y, 2 are 59, 55, 59, 32 in hexadecimal, giving 32595559.
INSTANTIATE_TEST_SUITE_P(
    Subtypes, GuidText,
    ::testing::Values(KnownGuid{"YUY2", dshow::MEDIASUBTYPE_YUY2, "{32595559-0000-0010-8000-00AA00389B71}"},
                      KnownGuid{"UYVY", dshow::MEDIASUBTYPE_UYVY, "{59565955-0000-0010-8000-00AA00389B71}"},
                      KnownGuid{"RGB555", dshow::MEDIASUBTYPE_RGB555, "{E436EB7C-524F-11CE-9F53-0020AF0BA770}"},
                      KnownGuid{"RGB24", dshow::MEDIASUBTYPE_RGB24, "{E436EB7D-524F-11CE-9F53-0020AF0BA770}"},
                      KnownGuid{"dvsd", dshow::MEDIASUBTYPE_dvsd, "{64737664-0000-0010-8000-00AA00389B71}"},
                      KnownGuid{"Video", dshow::MEDIATYPE_Video, "{73646976-0000-0010-8000-00AA00389B71}"},
                      KnownGuid{"Null", com::GUID_NULL, "{00000000-0000-0000-0000-000000000000}"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GuidText, MalformedTextIsRefusedWithoutThrowing) {
  const char* bad[] = {
      "",
      "32595559-0000-0010-8000-00AA00389B71",     // no braces
      "{32595559-0000-0010-8000-00AA00389B7}",    // short
      "{32595559-0000-0010-8000-00AA00389B711}",  // long
      "{3259555G-0000-0010-8000-00AA00389B71}",   // not hexadecimal
      "{32595559-00000-010-8000-00AA00389B71}",   // dash out of place
      "{32595559-0000-0010-8000+00AA00389B71}",   // wrong separator
      "{32595559-0000-0010-8000-00AA00389B71 ",   // wrong closing
      " {32595559-0000-0010-8000-00AA00389B71}",  // leading blank
      "{+2595559-0000-0010-8000-00AA00389B71}",   // sign
  };
  for (const char* text : bad) {
    // Starts from a real id, so the comparison with GUID_NULL proves that a failed parse clears
    // the output.
    com::GUID out = dshow::MEDIASUBTYPE_YUY2;
    EXPECT_EQ(com::GUIDFromString(text, &out), com::CO_E_CLASSSTRING) << text;
    EXPECT_EQ(out, com::GUID_NULL) << text;
  }
  // The text is valid here, leaving the null output as the sole reason for refusal.
  EXPECT_EQ(com::GUIDFromString("{32595559-0000-0010-8000-00AA00389B71}", nullptr), com::E_POINTER);
}

}  // namespace
