// Hot-plug of V4L2 cameras: a thread watches the device folder (inotify) for video nodes that
// appear or go, and posts WM_DEVICECHANGE to the top-level windows for each.
#pragma once
#include <string>

namespace devices {

// Starts the watcher on the folder ("/dev" for the kernel's nodes); a later call with
// another folder moves it there. False when the folder cannot be watched.
bool WatchVideoNodes(const std::string& folder);
// Ends the watcher and joins its thread (also done when the process exits).
void StopWatchingVideoNodes();

}  // namespace devices
