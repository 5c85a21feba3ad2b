// Message boxes. Headless: one line on standard error with caption and text, and the
// default button is the answer; a test may record or answer them itself.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "platform/win/types.h"

namespace win {

int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type);

struct MessageBoxRecord {
  std::string text;
  std::string caption;
  UINT type = 0;
};

namespace testing {
// Every message box shown in this process, in order.
std::vector<MessageBoxRecord> MessageBoxes();
void ClearMessageBoxes();
// Replaces the default answer; empty restores it.
void SetMessageBoxAnswer(std::function<int(const MessageBoxRecord&)> answer);
}  // namespace testing

}  // namespace win
