// vcap_parent: a stand-in for the parent application. It posts a message to a window found by
// class, waits for a window of a class to appear, or opens a window and prints what it receives.
// Exit codes: 0 done, 1 no such window (or the wait timed out), 2 usage.
#include <charconv>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/win/window.h"
#include "platform/win/window_station.h"

namespace {

constexpr int kOk = 0;
constexpr int kNotFound = 1;
constexpr int kUsage = 2;
constexpr uint64_t kDefaultWaitMs = 10000;

const char* kUsageText =
    "usage: vcap_parent post <class> <msg> [wParam] [lParam]\n"
    "       vcap_parent wait <class> [timeout-ms]\n"
    "       vcap_parent listen [class] [caption]   (prints \"raised\" when raised by another process)\n"
    "numbers are decimal or 0x hex; wParam and lParam may be negative\n";

// Returns the exit code so that callers can report and leave in one statement; an empty problem
// prints the usage alone.
int Usage(const std::string& problem) {
  if (!problem.empty()) std::fprintf(stderr, "vcap_parent: %s\n", problem.c_str());
  std::fputs(kUsageText, stderr);
  return kUsage;
}

// Decimal or 0x hex; with `negative`, a leading "-" gives the two's complement.
std::optional<uint64_t> ParseNumber(std::string_view text, bool negative) {
  // Without `negative` the minus sign stays in the text, and from_chars refuses it for an unsigned
  // type.
  bool minus = negative && text.starts_with("-");
  if (minus) text.remove_prefix(1);
  int base = 10;
  // from_chars doesn't accept a 0x prefix even in base 16, so it is taken off here. The sign went
  // first, which makes "-0x10" valid.
  if (text.starts_with("0x") || text.starts_with("0X")) {
    base = 16;
    text.remove_prefix(2);
  }
  uint64_t value = 0;
  // Catches a bare "-" or "0x" as well as an empty argument.
  if (text.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // ec reports overflow and text that doesn't start with a digit; the end check refuses leftovers,
  // as in "12ab".
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // 2^63 is the largest magnitude a negative 64-bit number can have; anything above it would wrap
  // round to a positive one.
  if (minus && value > (uint64_t{1} << 63)) return std::nullopt;
  // For "-1" this is ~1 + 1 = 0xFFFFFFFFFFFFFFFF, which reads as -1 again once cast to a signed
  // LPARAM.
  return minus ? ~value + 1 : value;
}

bool StartStation() {
  if (win::StartWindowStation()) return true;
  std::fprintf(stderr, "vcap_parent: the window station does not run\n");
  return false;
}

// All arguments are checked before the station is started, so wrong usage gives 2 whether or not a
// window exists.
int Post(int argc, char** argv) {
  if (argc < 4 || argc > 6) return Usage("post needs a class and a message");
  std::optional<uint64_t> msg = ParseNumber(argv[3], false);
  // A larger number would lose its upper bits in the cast to UINT and post a different message.
  if (!msg || *msg > UINT32_MAX) return Usage(std::string("not a message number: ") + argv[3]);
  uint64_t values[2] = {0, 0};
  for (int i = 4; i < argc; ++i) {
    std::optional<uint64_t> v = ParseNumber(argv[i], true);
    if (!v) return Usage(std::string("not a number: ") + argv[i]);
    // argc is at most 6, so the index is 0 for wParam or 1 for lParam; one left out stays 0.
    values[i - 4] = *v;
  }
  // A station that doesn't start shares exit code 1 with a missing window; only the text on stderr
  // tells them apart.
  if (!StartStation()) return kNotFound;
  win::HWND target = win::FindWindowA(argv[2], nullptr);
  if (!target) {
    std::fprintf(stderr, "vcap_parent: no window of class %s\n", argv[2]);
    return kNotFound;
  }
  if (!win::PostMessageA(target, static_cast<win::UINT>(*msg), static_cast<win::WPARAM>(values[0]),
                         static_cast<win::LPARAM>(values[1]))) {
    std::fprintf(stderr, "vcap_parent: the window of class %s took no message\n", argv[2]);
    return kNotFound;
  }
  return kOk;
}

int Wait(int argc, char** argv) {
  if (argc < 3 || argc > 4) return Usage("wait needs a class");
  uint64_t timeoutMs = kDefaultWaitMs;
  if (argc == 4) {
    std::optional<uint64_t> v = ParseNumber(argv[3], false);
    if (!v) return Usage(std::string("not a time-out: ") + argv[3]);
    timeoutMs = *v;
  }
  if (!StartStation()) return kNotFound;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // Looks before it checks the time, so a time-out of 0 still makes one search. The steady clock
  // keeps the deadline unaffected by changes to the system time.
  for (;;) {
    if (win::FindWindowA(argv[2], nullptr)) return kOk;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::fprintf(stderr, "vcap_parent: no window of class %s within %" PRIu64 " ms\n", argv[2], timeoutMs);
  return kNotFound;
}

// The window stays listed until the process exits, which takes it off the list.
int Listen(int argc, char** argv) {
  if (argc > 4) return Usage("listen takes a class and a caption");
  win::InstallCloseSignals();
  if (!StartStation()) return kNotFound;
  win::WindowDesc desc;
  desc.className = argc > 2 ? argv[2] : "TMainForm";
  desc.caption = argc > 3 ? argv[3] : "";
  win::HWND window = win::CreateWindowDesc(desc);
  win::SetCloseSignalTarget(window);
  // A raise asked for by another process is carried out by our pump; it is printed in its turn.
  int observer = win::AddWindowObserver([window](win::HWND hwnd, win::WindowChange change) {
    if (hwnd != window || change != win::WindowChange::Raised) return;
    std::printf("raised\n");
    std::fflush(stdout);
  });
  win::MSG m;
  while (win::GetMessageA(&m, nullptr, 0, 0)) {
    // Only messages for this window are printed; others are taken off the queue and dropped.
    if (m.hwnd != window) continue;
    std::printf("msg=%u wParam=%" PRIu64 " lParam=%" PRId64 "\n", m.message, static_cast<uint64_t>(m.wParam),
                static_cast<int64_t>(m.lParam));
    // Output to a pipe is buffered in blocks, so without the flush a reader would see the lines
    // late.
    std::fflush(stdout);
    // The close is printed before the loop ends, so it is the last message a reader sees.
    if (m.message == win::WM_CLOSE) break;
  }
  win::RemoveWindowObserver(observer);
  win::SetCloseSignalTarget(nullptr);
  return kOk;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage("");
  std::string_view command = argv[1];
  if (command == "post") return Post(argc, argv);
  if (command == "wait") return Wait(argc, argv);
  if (command == "listen") return Listen(argc, argv);
  return Usage("unknown command " + std::string(command));
}
