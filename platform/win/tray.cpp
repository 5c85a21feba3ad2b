// The tray host slot.
#include "platform/win/tray.h"

#include <mutex>

namespace win {
namespace {
// Keeps one process-wide tray host and forwards icon calls to it. Callers copy the pointer under
// gMutex and call the host after unlocking, so replacing it cannot destroy it in mid-call.
std::mutex gMutex;
// Never freed, so it stays usable during static destruction.
std::shared_ptr<TrayHost>& Host() {
  static auto* host = new std::shared_ptr<TrayHost>;
  return *host;
}
std::shared_ptr<TrayHost> CurrentHost() {
  std::lock_guard lock(gMutex);
  return Host();
}
}  // namespace

void SetTrayHost(std::shared_ptr<TrayHost> host) {
  std::lock_guard lock(gMutex);
  Host() = std::move(host);
}

bool AddTrayIcon(int id, const TrayIconData& icon) {
  auto host = CurrentHost();
  return host && host->Add(id, icon);
}

void RemoveTrayIcon(int id) {
  if (auto host = CurrentHost()) host->Remove(id);
}

}  // namespace win
