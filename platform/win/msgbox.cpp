// Headless message boxes: traced on standard error, answered with the default button.
#include "platform/win/msgbox.h"

#include <cstdio>
#include <mutex>

namespace win {
namespace {

// Guards both the record list and the installed answer.
std::mutex gMutex;
std::vector<MessageBoxRecord>& Records() {
  static auto* records = new std::vector<MessageBoxRecord>;
  return *records;
}
std::function<int(const MessageBoxRecord&)>& Answer() {
  static auto* answer = new std::function<int(const MessageBoxRecord&)>;
  return *answer;
}

// The low four bits select the button set and MB_DEFBUTTON2 the second button in it: MB_YESNO with
// MB_DEFBUTTON2 gives IDNO, without it IDYES. Sets not listed give IDOK whatever the flag says.
int DefaultButton(UINT type) {
  bool second = (type & MB_DEFBUTTON2) != 0;
  switch (type & 0x0F) {
    case MB_OKCANCEL: return second ? IDCANCEL : IDOK;
    case MB_YESNO:
    case MB_YESNOCANCEL: return second ? IDNO : IDYES;
    default: return IDOK;
  }
}

}  // namespace

// Null text or caption is recorded as an empty string. The record is stored before the answer is
// asked for, so an answer function that calls MessageBoxes() finds its own box last in the list,
// unless another thread adds one.
int MessageBoxA(HWND, const char* text, const char* caption, UINT type) {
  MessageBoxRecord rec{text ? text : "", caption ? caption : "", type};
  std::function<int(const MessageBoxRecord&)> answer;
  {
    std::lock_guard lock(gMutex);
    Records().push_back(rec);
    answer = Answer();
  }
  std::fprintf(stderr, "[message box] %s: %s\n", rec.caption.c_str(), rec.text.c_str());
  std::fflush(stderr);
  // Runs outside the lock, because the answer function may call the testing functions, which take
  // the same mutex.
  return answer ? answer(rec) : DefaultButton(type);
}

namespace testing {

std::vector<MessageBoxRecord> MessageBoxes() {
  std::lock_guard lock(gMutex);
  return Records();
}

void ClearMessageBoxes() {
  std::lock_guard lock(gMutex);
  Records().clear();
}

void SetMessageBoxAnswer(std::function<int(const MessageBoxRecord&)> answer) {
  std::lock_guard lock(gMutex);
  Answer() = std::move(answer);
}

}  // namespace testing
}  // namespace win
