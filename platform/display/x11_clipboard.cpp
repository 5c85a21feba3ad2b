// Serving the CLIPBOARD selection to other X clients (ICCCM selection requests and INCR).
#include "platform/display/x11_clipboard.h"

#include <png.h>

#include <algorithm>
#include <cstdlib>

namespace display::x11 {
namespace {
// Parts of an INCR transfer; small enough for any server's request limit.
constexpr size_t kIncrChunk = 64 * 1024;
}  // namespace

// Packs the pixels to three bytes each and runs libpng twice: once without a buffer to learn the
// size, once to fill it. A failure gives an empty vector, which Encoded turns into a refused
// request.
std::vector<uint8_t> PngFile(const win::ClipboardImage& image) {
  std::vector<uint8_t> bgr(static_cast<size_t>(image.width) * image.height * 3);
  for (size_t i = 0; i < image.pixels.size(); ++i) {
    uint32_t p = image.pixels[i];
    // Blue goes first to match PNG_FORMAT_BGR: 0x00112233 is stored as 33, 22, 11.
    bgr[i * 3] = static_cast<uint8_t>(p);
    bgr[i * 3 + 1] = static_cast<uint8_t>(p >> 8);
    bgr[i * 3 + 2] = static_cast<uint8_t>(p >> 16);
  }
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_BGR;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&png, nullptr, &size, 0, bgr.data(), 0, nullptr)) return {};
  std::vector<uint8_t> out(size);
  if (!png_image_write_to_memory(&png, out.data(), &size, 0, bgr.data(), 0, nullptr)) return {};
  // The second call sets size to the bytes really written, so any excess is trimmed.
  out.resize(size);
  return out;
}

// The window is input-only and is not mapped here; it exists to give the selection an owner that
// requests can be addressed to.
SelectionOwner::SelectionOwner(Connection& conn) : conn_(conn), window_(xcb_generate_id(conn.Raw())) {
  uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(conn_.Raw(), XCB_COPY_FROM_PARENT, window_, conn_.Root(), -10, -10, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
  xcb_flush(conn_.Raw());
}

SelectionOwner::~SelectionOwner() {
  if (!conn_.Broken()) {
    xcb_destroy_window(conn_.Raw(), window_);
    xcb_flush(conn_.Raw());
  }
}

bool SelectionOwner::Publish(const win::ClipboardContents& contents) {
  {
    std::lock_guard lock(m_);
    // The cached encodings belong to the previous contents, so they are dropped under the same
    // lock that stores the new ones.
    contents_ = contents;
    png_.reset();
    bmp_.reset();
    text_.reset();
  }
  if (conn_.Broken()) return false;
  xcb_connection_t* c = conn_.Raw();
  xcb_atom_t sel = conn_.atoms().clipboard;
  if (contents.Empty()) {
    bool mine = false;
    {
      std::lock_guard lock(m_);
      mine = owner_;
      owner_ = false;
    }
    // The selection is given up only if we held it; otherwise this would clear the ownership of
    // another program.
    if (mine) xcb_set_selection_owner(c, XCB_NONE, sel, XCB_CURRENT_TIME);
    xcb_flush(c);
    return true;
  }
  xcb_set_selection_owner(c, window_, sel, XCB_CURRENT_TIME);
  // Setting the owner brings no reply, so the server is asked who owns the selection now, and that
  // answer decides the result. The round trip runs without the lock.
  xcb_get_selection_owner_reply_t* r = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, sel), nullptr);
  bool mine = r && r->owner == window_;
  std::free(r);
  std::lock_guard lock(m_);
  owner_ = mine;
  return mine;
}

// Encodes on first request and keeps the result until the next Publish. The shared pointer lets a
// running transfer hold on to its bytes after the cache is reset. Null means the target cannot be
// served.
SelectionOwner::Bytes SelectionOwner::Encoded(xcb_atom_t target) {
  const Atoms& a = conn_.atoms();
  std::lock_guard lock(m_);
  if (contents_.image && target == a.imagePng) {
    if (!png_) png_ = std::make_shared<const std::vector<uint8_t>>(PngFile(*contents_.image));
    // An empty result is a failed encoding; it stays cached, so it is not tried again for the same
    // contents.
    return png_->empty() ? nullptr : png_;
  }
  if (contents_.image && target == a.imageBmp) {
    if (!bmp_) bmp_ = std::make_shared<const std::vector<uint8_t>>(win::BmpFile(*contents_.image));
    return bmp_;
  }
  if (contents_.text && target == a.utf8String) {
    if (!text_) text_ = std::make_shared<const std::vector<uint8_t>>(contents_.text->begin(), contents_.text->end());
    return text_;
  }
  return nullptr;
}

bool SelectionOwner::HandleEvent(const xcb_generic_event_t* event) {
  // The top bit marks events that came through SendEvent and is masked off so they are handled
  // alike.
  switch (event->response_type & 0x7F) {
    case XCB_SELECTION_REQUEST: {
      auto* req = reinterpret_cast<const xcb_selection_request_event_t*>(event);
      if (req->owner != window_) return false;
      OnRequest(*req);
      return true;
    }
    case XCB_SELECTION_CLEAR: {
      auto* ev = reinterpret_cast<const xcb_selection_clear_event_t*>(event);
      if (ev->owner != window_) return false;
      std::lock_guard lock(m_);
      owner_ = false;  // another program copied something; our store stays as it is
      return true;
    }
    case XCB_PROPERTY_NOTIFY: {
      auto* ev = reinterpret_cast<const xcb_property_notify_event_t*>(event);
      // Our own writes to the property raise notifications too; only a deletion says the requestor
      // has taken a part.
      if (ev->state != XCB_PROPERTY_DELETE) return false;
      bool ours = std::any_of(transfers_.begin(), transfers_.end(),
                              [&](const Transfer& t) { return t.requestor == ev->window && t.property == ev->atom; });
      if (!ours) return false;
      OnPropertyDeleted(*ev);
      return true;
    }
    default:
      return false;
  }
}

void SelectionOwner::OnRequest(const xcb_selection_request_event_t& req) {
  // Obsolete clients name no property: the answer then goes to the target's name.
  xcb_atom_t property = req.property == XCB_NONE ? req.target : req.property;
  bool answered = req.selection == conn_.atoms().clipboard && Answer(req, property);
  xcb_selection_notify_event_t note{};
  note.response_type = XCB_SELECTION_NOTIFY;
  note.time = req.time;
  note.requestor = req.requestor;
  note.selection = req.selection;
  note.target = req.target;
  // A refusal is answered as well, with no property, so the requestor is not left waiting.
  note.property = answered ? property : XCB_NONE;
  xcb_send_event(conn_.Raw(), 0, req.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&note));
  xcb_flush(conn_.Raw());
}

bool SelectionOwner::Answer(const xcb_selection_request_event_t& req, xcb_atom_t property) {
  const Atoms& a = conn_.atoms();
  win::ClipboardContents contents;
  {
    // The contents are copied and the lock released before any sending; Encoded below takes the
    // same lock itself.
    std::lock_guard lock(m_);
    if (!owner_) return false;
    contents = contents_;
  }
  if (req.target == a.targets) {
    // Only formats actually held are listed: an image with text gives four atoms, text alone gives
    // two.
    std::vector<xcb_atom_t> targets{a.targets};
    if (contents.image) targets.insert(targets.end(), {a.imagePng, a.imageBmp});
    if (contents.text) targets.push_back(a.utf8String);
    xcb_change_property(conn_.Raw(), XCB_PROP_MODE_REPLACE, req.requestor, property, XCB_ATOM_ATOM, 32,
                        static_cast<uint32_t>(targets.size()), targets.data());
    return true;
  }
  Bytes data = Encoded(req.target);
  if (!data) return false;
  SendData(req.requestor, property, req.target, data);
  return true;
}

void SelectionOwner::SendData(xcb_window_t requestor, xcb_atom_t property, xcb_atom_t type, const Bytes& data) {
  xcb_connection_t* c = conn_.Raw();
  // The 1024 bytes leave room for the request's own fields. With a limit of 262144 bytes, data of
  // up to 130048 bytes goes out in one request.
  if (data->size() + 1024 <= conn_.MaxRequestBytes() / 2) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, type, 8, static_cast<uint32_t>(data->size()),
                        data->data());
    return;
  }
  // Too large for one request: announce the size, then hand one part each time the requestor
  // deletes the property, ending with an empty part.
  uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  // Property events are selected before the announcement is written, so that the deletion which
  // starts the transfer cannot be missed.
  xcb_change_window_attributes(c, requestor, XCB_CW_EVENT_MASK, &mask);
  uint32_t size = static_cast<uint32_t>(data->size());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, conn_.atoms().incr, 32, 1, &size);
  // A repeated request for the same window and property replaces the unfinished transfer, so that
  // pair identifies at most one entry.
  std::erase_if(transfers_, [&](const Transfer& t) { return t.requestor == requestor && t.property == property; });
  transfers_.push_back(Transfer{requestor, property, type, data, 0});
}

void SelectionOwner::OnPropertyDeleted(const xcb_property_notify_event_t& ev) {
  auto it = std::find_if(transfers_.begin(), transfers_.end(),
                         [&](const Transfer& t) { return t.requestor == ev.window && t.property == ev.atom; });
  // HandleEvent has already found a matching transfer, so the iterator is valid here; any new
  // caller must make the same check.
  Transfer& t = *it;
  // 150000 bytes go out as 65536, 65536 and 18928, and the next deletion gets a part of 0 bytes.
  size_t n = std::min(kIncrChunk, t.data->size() - t.offset);
  xcb_change_property(conn_.Raw(), XCB_PROP_MODE_REPLACE, t.requestor, t.property, t.type, 8,
                      static_cast<uint32_t>(n), t.data->data() + t.offset);
  t.offset += n;
  // The empty part has just been written and tells the requestor that the data is complete.
  // Erasing comes last, because t refers to the erased element.
  if (n == 0) {
    uint32_t none = XCB_EVENT_MASK_NO_EVENT;
    xcb_change_window_attributes(conn_.Raw(), t.requestor, XCB_CW_EVENT_MASK, &none);
    transfers_.erase(it);
  }
  xcb_flush(conn_.Raw());
}

}  // namespace display::x11
