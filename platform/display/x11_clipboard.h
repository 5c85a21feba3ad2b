// The module as owner of the X CLIPBOARD selection: it serves TARGETS, image/png, image/bmp and
// UTF8_STRING from its own copy, so the source bitmap may be freed; large answers go in INCR parts.
#pragma once
#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/display/x11_connection.h"
#include "platform/win/clipboard.h"

namespace display::x11 {

class SelectionOwner : public win::ClipboardPublisher {
 public:
  explicit SelectionOwner(Connection& conn);
  ~SelectionOwner() override;

  // Any thread: takes the selection for `contents`, or gives it up when they are empty.
  bool Publish(const win::ClipboardContents& contents) override;
  // Event thread: handles the event when it concerns the selection; true when it did.
  bool HandleEvent(const xcb_generic_event_t* event);
  // An unmapped window of ours (the selection's owner; also what the event thread is woken by).
  xcb_window_t Window() const { return window_; }

 private:
  using Bytes = std::shared_ptr<const std::vector<uint8_t>>;
  struct Transfer {
    xcb_window_t requestor;
    xcb_atom_t property;
    xcb_atom_t type;
    Bytes data;
    size_t offset;
  };
  void OnRequest(const xcb_selection_request_event_t& req);
  bool Answer(const xcb_selection_request_event_t& req, xcb_atom_t property);
  void SendData(xcb_window_t requestor, xcb_atom_t property, xcb_atom_t type, const Bytes& data);
  void OnPropertyDeleted(const xcb_property_notify_event_t& ev);
  Bytes Encoded(xcb_atom_t target);

  Connection& conn_;
  xcb_window_t window_;
  std::mutex m_;
  win::ClipboardContents contents_;
  Bytes png_, bmp_, text_;
  bool owner_ = false;
  std::vector<Transfer> transfers_;  // event thread only
};

// A PNG file of the image (8-bit RGB), or empty when encoding failed.
std::vector<uint8_t> PngFile(const win::ClipboardImage& image);

}  // namespace display::x11
