// The window station: the top-level windows of this user's processes, listed in the desktop
// folder of the platform home, and one datagram socket per process through which the others
// post messages into its queues. Only processes of the same user reach it.
#pragma once
#include <sys/socket.h>
#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/win/types.h"

namespace win {

// Lists this process's top-level windows that have a class name (those that exist now and
// those made later), receives the messages other processes post to its windows, and lets
// FindWindowA and PostMessageA reach other processes' windows. Idempotent; true while the
// station runs. False, with a report on stderr, when the desktop folder or the socket cannot
// be made.
bool StartWindowStation();
// Takes this process's windows off the list and closes its socket. Runs by itself when the
// process exits normally.
void StopWindowStation();

namespace station {

// The desktop folder: the platform home's "desktop", 0700; for a home that cannot hold it,
// /tmp/vcap-<uid>/desktop-<hash of the home path>. Sockets are reached whatever the length of
// their path.
std::string DesktopPath();

// One posted message on the wire: 40 bytes, little-endian.
//   0 magic u32 | 4 version u32 | 8 hwnd u64 | 16 msg u32 | 20 kind u32 | 24 wParam u64 |
//   32 lParam i64
// Kind 0 is a posted message; kind 1 asks the owner to raise the window (msg, wParam and
// lParam are 0).
constexpr uint32_t kDatagramMagic = 0x4D574356;  // "VCWM"
constexpr uint32_t kDatagramVersion = 1;
constexpr size_t kDatagramSize = 40;

enum class DatagramKind : uint32_t { Post = 0, Raise = 1 };

struct PostedMessage {
  DatagramKind kind = DatagramKind::Post;
  HWND hwnd = nullptr;
  UINT msg = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

std::array<uint8_t, kDatagramSize> EncodeDatagram(const PostedMessage& message);
// Nothing, and the reason in *why, for a datagram of the wrong size, magic, version or kind.
std::optional<PostedMessage> DecodeDatagram(const uint8_t* bytes, size_t size, std::string* why);
// A datagram is taken only with the sender's credentials attached, and only from our own user.
bool SenderAllowed(const std::optional<ucred>& sender, uid_t ours);

}  // namespace station
}  // namespace win
