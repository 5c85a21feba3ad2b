// Delay, Unscramble and GetTempDir.
#include "app/Utilidades.h"

#include "app/scramble_step.h"

#include "platform/vcl/forms.h"
#include "platform/win/clock.h"
#include "platform/win/files.h"
#include "platform/win/shell.h"
#include "platform/vcl/sysutils.h"
#include "platform/win/window.h"

namespace capapp {

// Waits while the application's messages keep being handled, decodes stored text, finds the
// temporary folder and opens files; the routines share no state.
void Delay(uint32_t Milliseconds) {
  if (Milliseconds == 0) return;
  const uint32_t start = win::GetTickCount();
  // The unsigned difference survives a wrap of the tick counter: from 0xFFFFFFF0 to 0x10 it is 32.
  while (static_cast<uint32_t>(win::GetTickCount() - start) < Milliseconds) {
    if (vcl::Application) vcl::Application->ProcessMessages();
    // Idle until the next message or the end of the delay, instead of spinning.
    uint32_t elapsed = win::GetTickCount() - start;
    // Handling messages may have used up the time; without this test the unsigned remainder would
    // wrap to a huge wait.
    if (elapsed < Milliseconds) win::WaitMessageFor(Milliseconds - elapsed);
  }
}

std::string Unscramble(const std::string& Text, uint16_t Key) {
  std::string out;
  out.reserve(Text.size());
  uint16_t state = Key;
  for (char c : Text) {
    uint8_t b = static_cast<uint8_t>(c);
    uint8_t r = static_cast<uint8_t>(b ^ (state >> 8));
    out += static_cast<char>(KeptAsStored(r) ? b : r);
    // The state advances on the stored byte, not the decoded one, so it stays in step for kept
    // bytes too.
    state = NextScrambleState(state, b);
  }
  return out;
}

std::string GetTempDir() {
  char buf[1024];
  unsigned n = win::GetTempPathA(sizeof buf, buf);
  // A result of 0 means failure, and one not below the buffer size means the path did not fit.
  return n > 0 && n < sizeof buf ? std::string(buf, n) : std::string("/tmp/");
}

void ShellOpenFile(win::HWND Wnd, const std::string& FileName) {
  std::string folder = vcl::ExtractFilePath(FileName);
  win::ShellExecuteA(Wnd, nullptr, FileName.c_str(), nullptr, folder.c_str(), win::SW_SHOWNORMAL);
}

}  // namespace capapp
