// GDI handle tables: objects and device contexts, selection, deletion, stock objects.
// Handles carry a kind tag, a generation and a slot index, so a stale handle never
// reaches a later object in the same slot. DCs are pooled: taking one per frame
// allocates nothing once the pool has grown.
#include "platform/win/gdi_objects.h"

#include <sys/mman.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace win::gdi {
namespace {

// Keeps the process-wide tables behind the opaque drawing handles and the state each device
// context carries. Handles are decoded to a slot and checked against its generation before use.
// One table lock guards slots, free lists and counts, while each device context has a mutex of its
// own that DcLock holds for as long as it lives. Objects are shared pointers, so a selected pen or
// brush outlives its handle. Stock objects are made on first need, by the first device context,
// insertion or stock query.
constexpr uint64_t kObjectTag = 0x47;
constexpr uint64_t kDcTag = 0x44;
// Sized for the highest stock index, DEFAULT_GUI_FONT at 17.
constexpr int kStockCount = 18;

// Tag in the top 8 bits, generation in the next 24, index + 1 in the low 32, so a valid handle
// never has a zero low half. Object slot 0 in generation 1 is 0x4700000100000001.
uint64_t Encode(uint64_t tag, uint32_t gen, uint32_t index) {
  return (tag << 56) | (static_cast<uint64_t>(gen & 0xFFFFFF) << 32) | (static_cast<uint64_t>(index) + 1);
}
// The tag keeps a DC handle from being read as an object, and null fails here too. Success says
// nothing about the slot being live; callers still compare the range and generation.
bool Decode(uint64_t value, uint64_t tag, uint32_t* gen, uint32_t* index) {
  if ((value >> 56) != tag || (value & 0xFFFFFFFF) == 0) return false;
  *gen = static_cast<uint32_t>((value >> 32) & 0xFFFFFF);
  *index = static_cast<uint32_t>(value & 0xFFFFFFFF) - 1;
  return true;
}

struct Slot {
  std::shared_ptr<Object> object;
  // Stays as it is when the object is deleted and moves on at the next insertion, which is what
  // invalidates old handles.
  uint32_t gen = 0;
};

// A pooled entry that is reused rather than freed. Its address also serves as the identity stored
// in a bitmap's selectedIn.
struct DeviceContext {
  std::mutex m;
  uint32_t gen = 0;
  bool live = false;
  DcState state;
};

struct Tables {
  std::mutex lock;
  std::vector<Slot> slots;
  std::vector<uint32_t> freeSlots;
  // Indexed by Kind; stock objects are left out of these counts.
  std::array<long, 6> live{};
  // Held by pointer so that growing the vector does not move a device context whose mutex another
  // thread may be using.
  std::vector<std::unique_ptr<DeviceContext>> dcs;
  std::vector<uint32_t> freeDcs;
  long liveDcs = 0;
  // Indexes for which nothing was made or registered stay null.
  std::array<std::shared_ptr<Object>, kStockCount> stock;
  std::shared_ptr<Bitmap> stockBitmap;  // what a new memory DC holds
  std::shared_ptr<Bitmap> screen;
};

Tables& T() {
  static Tables* t = new Tables;  // outlives every static that may still draw at exit
  return *t;
}

// The caller holds the table lock. The result is also null for a deleted object whose slot has not
// been reused: the generation still matches, but the slot is empty.
std::shared_ptr<Object> LookupLocked(Tables& t, HGDIOBJ handle) {
  uint32_t gen, index;
  if (!Decode(reinterpret_cast<uint64_t>(handle), kObjectTag, &gen, &index)) return nullptr;
  if (index >= t.slots.size() || t.slots[index].gen != gen) return nullptr;
  return t.slots[index].object;
}

// A zero-filled 32-bit top-down bitmap in heap memory.
std::shared_ptr<Bitmap> MakeHeapBitmap(LONG width, LONG height) {
  auto b = std::make_shared<Bitmap>();
  b->view.width = width;
  b->view.height = height;
  b->view.bpp = 32;
  // Four bytes per pixel already satisfy the 4-byte row alignment, so no padding is needed.
  b->view.stride = width * 4;
  b->view.masks[0] = 0xFF0000;
  b->view.masks[1] = 0x00FF00;
  b->view.masks[2] = 0x0000FF;
  b->regionBytes = static_cast<size_t>(width) * 4 * static_cast<size_t>(height);
  b->region = std::calloc(b->regionBytes, 1);
  if (!b->region) return nullptr;
  b->view.bits = static_cast<BYTE*>(b->region);
  b->header.biWidth = width;
  // The negative height marks top-down rows in the header; the view keeps the positive height.
  b->header.biHeight = -height;
  b->header.biBitCount = 32;
  b->header.biSizeImage = static_cast<DWORD>(b->regionBytes);
  return b;
}

void MakeStockObjects(Tables& t) {
  // The caller holds the table lock. stockBitmap is set last and so doubles as the "done" mark.
  if (t.stockBitmap) return;
  auto add = [&](int index, std::shared_ptr<Object> o) {
    t.stock[index] = o;
    // Insert takes the lock itself, so the table is filled directly here.
    uint32_t slot = static_cast<uint32_t>(t.slots.size());
    t.slots.push_back({o, 1});
    o->Bind(reinterpret_cast<HGDIOBJ>(Encode(kObjectTag, 1, slot)), true);
  };
  add(WHITE_BRUSH, std::make_shared<Brush>(BS_SOLID, RGB(255, 255, 255), 0));
  add(LTGRAY_BRUSH, std::make_shared<Brush>(BS_SOLID, RGB(192, 192, 192), 0));
  add(GRAY_BRUSH, std::make_shared<Brush>(BS_SOLID, RGB(128, 128, 128), 0));
  add(DKGRAY_BRUSH, std::make_shared<Brush>(BS_SOLID, RGB(64, 64, 64), 0));
  add(BLACK_BRUSH, std::make_shared<Brush>(BS_SOLID, RGB(0, 0, 0), 0));
  add(NULL_BRUSH, std::make_shared<Brush>(BS_NULL, 0, 0));
  add(WHITE_PEN, std::make_shared<Pen>(PS_SOLID, 1, RGB(255, 255, 255)));
  add(BLACK_PEN, std::make_shared<Pen>(PS_SOLID, 1, RGB(0, 0, 0)));
  add(NULL_PEN, std::make_shared<Pen>(PS_NULL, 1, 0));
  t.stockBitmap = MakeHeapBitmap(1, 1);
  uint32_t slot = static_cast<uint32_t>(t.slots.size());
  t.slots.push_back({t.stockBitmap, 1});
  t.stockBitmap->Bind(reinterpret_cast<HGDIOBJ>(Encode(kObjectTag, 1, slot)), true);
}

// The screen surface, made on first use.
std::shared_ptr<Bitmap> Screen(Tables& t) {
  // The caller holds the table lock. Screen DCs all share this one surface, so what one draws
  // another can read.
  if (!t.screen) t.screen = MakeHeapBitmap(1024, 768);
  return t.screen;
}

HDC NewDc(bool screen) {
  Tables& t = T();
  std::lock_guard lock(t.lock);
  MakeStockObjects(t);
  std::shared_ptr<Bitmap> surface = screen ? Screen(t) : t.stockBitmap;
  if (!surface) return nullptr;
  uint32_t index;
  // The most recently returned entry is reused first; the pool grows only when none is free.
  if (!t.freeDcs.empty()) {
    index = t.freeDcs.back();
    t.freeDcs.pop_back();
  } else {
    t.dcs.push_back(std::make_unique<DeviceContext>());
    index = static_cast<uint32_t>(t.dcs.size() - 1);
  }
  DeviceContext& dc = *t.dcs[index];
  std::lock_guard dcLock(dc.m);
  dc.live = true;
  // A new generation on each use makes handles from the entry's earlier life fail. After 0xFFFFFF
  // it wraps to 1, skipping 0.
  dc.gen = (dc.gen + 1) & 0xFFFFFF;
  if (dc.gen == 0) dc.gen = 1;
  dc.state = DcState{};
  dc.state.screen = screen;
  dc.state.bitmap = surface;
  dc.state.pen = std::static_pointer_cast<Pen>(t.stock[BLACK_PEN]);
  dc.state.brush = std::static_pointer_cast<Brush>(t.stock[WHITE_BRUSH]);
  // MakeStockObjects creates no fonts, so this is null until one is registered for SYSTEM_FONT.
  dc.state.font = t.stock[SYSTEM_FONT];
  ++t.liveDcs;
  return reinterpret_cast<HDC>(Encode(kDcTag, dc.gen, index));
}

DeviceContext* FindDc(HDC handle) {
  Tables& t = T();
  uint32_t gen, index;
  if (!Decode(reinterpret_cast<uint64_t>(handle), kDcTag, &gen, &index)) return nullptr;
  std::lock_guard lock(t.lock);
  if (index >= t.dcs.size()) return nullptr;
  // The pointer stays usable after the lock is gone because pool entries are never destroyed. It
  // may have been deleted or reused by then, so callers check live and gen once they hold its
  // mutex.
  DeviceContext* dc = t.dcs[index].get();
  return dc;  // generation checked under the DC's own lock
}

uint32_t HandleGen(HDC handle) { return static_cast<uint32_t>((reinterpret_cast<uint64_t>(handle) >> 32) & 0xFFFFFF); }

int KindIndex(Kind k) { return static_cast<int>(k); }

}  // namespace

Bitmap::~Bitmap() {
  if (!region) return;
  // The memory must go back the way it came: a mapped view through munmap with its full length,
  // heap memory through free.
  if (mapped)
    munmap(region, regionBytes);
  else
    std::free(region);
}

HGDIOBJ Insert(std::shared_ptr<Object> object, bool stock) {
  if (!object) return nullptr;
  Tables& t = T();
  std::lock_guard lock(t.lock);
  // Comes before the slot is picked, since it appends slots of its own.
  MakeStockObjects(t);
  uint32_t index;
  if (!t.freeSlots.empty()) {
    index = t.freeSlots.back();
    t.freeSlots.pop_back();
  } else {
    t.slots.emplace_back();
    index = static_cast<uint32_t>(t.slots.size() - 1);
  }
  Slot& s = t.slots[index];
  // Steps the 24-bit generation and skips 0: 5 becomes 6, and 0xFFFFFF becomes 1.
  s.gen = ((s.gen + 1) & 0xFFFFFF) ? (s.gen + 1) & 0xFFFFFF : 1;
  s.object = object;
  object->Bind(reinterpret_cast<HGDIOBJ>(Encode(kObjectTag, s.gen, index)), stock);
  if (!stock) ++t.live[KindIndex(object->kind())];
  return object->handle();
}

std::shared_ptr<Object> Lookup(HGDIOBJ handle) {
  Tables& t = T();
  std::lock_guard lock(t.lock);
  return LookupLocked(t, handle);
}

void RegisterStockObject(int index, std::shared_ptr<Object> object) {
  if (index < 0 || index >= kStockCount || !object) return;
  // Insert takes the table lock itself, and std::mutex is not recursive, so it runs before the
  // lock below. It also makes the built-in stock objects first, so they can't overwrite the entry
  // set here.
  Insert(object, true);
  Tables& t = T();
  std::lock_guard lock(t.lock);
  t.stock[index] = std::move(object);
}

long LiveObjectCount(Kind kind) {
  Tables& t = T();
  std::lock_guard lock(t.lock);
  return t.live[KindIndex(kind)];
}

long LiveDcCount() {
  Tables& t = T();
  std::lock_guard lock(t.lock);
  return t.liveDcs;
}

DcLock::DcLock(HDC handle) {
  DeviceContext* dc = FindDc(handle);
  if (!dc) return;
  // Held until the DcLock is destroyed. A thread must not build a second DcLock on the same DC
  // meanwhile, as the mutex is not recursive.
  lock_ = std::unique_lock(dc->m);
  // Another thread may have released the DC between the lookup and the lock, or the pool may have
  // given it out again under a new generation.
  if (!dc->live || dc->gen != HandleGen(handle)) {
    lock_.unlock();
    return;
  }
  state_ = &dc->state;
  id_ = dc;
}

DcLock::~DcLock() = default;

bool DcPixelView(HDC dc, PixelView* view) {
  DcLock lock(dc);
  if (!lock.valid() || !lock.state().bitmap) return false;
  *view = lock.state().bitmap->view;
  // The copied view still points at pixels the bitmap owns, and the DC is unlocked on return, so
  // the caller has to keep the bitmap alive while using it.
  return view->bits != nullptr;
}

}  // namespace win::gdi

namespace win {

using namespace gdi;

// The window is ignored; each call takes a pooled DC that needs its own ReleaseDC.
HDC GetDC(HWND) { return NewDc(true); }

int ReleaseDC(HWND, HDC dc) {
  DeviceContext* d = FindDc(dc);
  if (!d) return 0;
  {
    std::lock_guard dcLock(d->m);
    // Memory DCs are refused here and belong to DeleteDC, which in turn refuses screen DCs.
    if (!d->live || d->gen != HandleGen(dc) || !d->state.screen) return 0;
  }
  Tables& t = T();
  std::scoped_lock both(d->m, t.lock);
  // Checked again because the DC was unlocked for a moment and another thread may have released
  // it.
  if (!d->live || d->gen != HandleGen(dc)) return 0;
  d->live = false;
  d->state = DcState{};
  uint32_t gen = 0, index = 0;
  Decode(reinterpret_cast<uint64_t>(dc), kDcTag, &gen, &index);
  t.freeDcs.push_back(index);
  --t.liveDcs;
  return 1;
}

HDC CreateCompatibleDC(HDC) { return NewDc(false); }

BOOL DeleteDC(HDC dc) {
  DeviceContext* d = FindDc(dc);
  if (!d) return FALSE;
  Tables& t = T();
  // The released objects are dropped outside the locks (a bitmap may unmap its memory).
  DcState old;
  {
    // Both locks are taken together, since the DC's state, the free list and the count must change
    // as one step.
    std::scoped_lock both(d->m, t.lock);
    if (!d->live || d->gen != HandleGen(dc) || d->state.screen) return FALSE;
    // Frees the bitmap for selection into another DC or for DeleteObject, which refuses it while
    // this is set.
    if (d->state.bitmap && d->state.bitmap->selectedIn == d) d->state.bitmap->selectedIn = nullptr;
    old = std::move(d->state);
    // Moving leaves plain values such as colours behind, so the state is reset explicitly.
    d->state = DcState{};
    d->live = false;
    uint32_t gen = 0, index = 0;
    Decode(reinterpret_cast<uint64_t>(dc), kDcTag, &gen, &index);
    t.freeDcs.push_back(index);
    --t.liveDcs;
  }
  return TRUE;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  DcLock lock(dc);
  if (!lock.valid()) return nullptr;
  DcState& s = lock.state();
  Tables& t = T();
  std::shared_ptr<Object> previous;
  {
    // Held across lookup and selection, so DeleteObject can't remove the object in between or read
    // selectedIn half-way through the change.
    std::lock_guard table(t.lock);
    std::shared_ptr<Object> o = LookupLocked(t, object);
    if (!o) return nullptr;
    switch (o->kind()) {
      case Kind::Bitmap: {
        auto b = std::static_pointer_cast<Bitmap>(o);
        if (s.screen) return nullptr;
        // A bitmap belongs to one DC at a time. Stock bitmaps are exempt, because every new memory
        // DC starts with the same one.
        if (!b->stock() && b->selectedIn && b->selectedIn != lock.id()) return nullptr;
        // The old bitmap is cleared before the new one is marked. When the same bitmap is selected
        // again, the reverse order would leave it selected but unmarked.
        if (s.bitmap && s.bitmap->selectedIn == lock.id()) s.bitmap->selectedIn = nullptr;
        if (!b->stock()) b->selectedIn = lock.id();
        previous = std::exchange(s.bitmap, b);
        break;
      }
      case Kind::Pen:
        // Pens carry no owner mark and may sit in several DCs at once; the DC's reference keeps a
        // deleted one alive until it is replaced.
        previous = std::exchange(s.pen, std::static_pointer_cast<Pen>(o));
        break;
      case Kind::Brush:
        previous = std::exchange(s.brush, std::static_pointer_cast<Brush>(o));
        break;
      case Kind::Font:
        previous = std::exchange(s.font, o);
        break;
      default:
        return nullptr;
    }
  }
  return previous ? previous->handle() : nullptr;
}

HGDIOBJ GetCurrentObject(HDC dc, UINT kind) {
  DcLock lock(dc);
  if (!lock.valid()) return nullptr;
  DcState& s = lock.state();
  Object* o = kind == OBJ_BITMAP ? static_cast<Object*>(s.bitmap.get())
              : kind == OBJ_PEN  ? static_cast<Object*>(s.pen.get())
              : kind == OBJ_BRUSH ? static_cast<Object*>(s.brush.get())
              : kind == OBJ_FONT  ? s.font.get()
                                  : nullptr;
  return o ? o->handle() : nullptr;
}

DWORD GetObjectType(HGDIOBJ object) {
  auto o = Lookup(object);
  if (!o) {
    // Object and DC handles have different tags, so a value that fails as an object can still be
    // tried as a DC.
    DcLock lock(reinterpret_cast<HDC>(object));
    if (lock.valid()) return lock.state().screen ? OBJ_DC : OBJ_MEMDC;
    return 0;
  }
  switch (o->kind()) {
    case Kind::Bitmap: return OBJ_BITMAP;
    case Kind::Pen: return OBJ_PEN;
    case Kind::Brush: return OBJ_BRUSH;
    case Kind::Font: return OBJ_FONT;
    default: return 0;
  }
}

BOOL DeleteObject(HGDIOBJ object) {
  Tables& t = T();
  std::shared_ptr<Object> dropped;  // released outside the lock
  // Declared after dropped and therefore destroyed before it, so the object's memory is released
  // with the table unlocked.
  std::lock_guard lock(t.lock);
  uint32_t gen, index;
  if (!Decode(reinterpret_cast<uint64_t>(object), kObjectTag, &gen, &index)) return FALSE;
  // A second delete fails here: the generation still matches, but the slot is already empty.
  if (index >= t.slots.size() || t.slots[index].gen != gen || !t.slots[index].object) return FALSE;
  Slot& s = t.slots[index];
  // Reports success without doing anything, so callers may delete stock handles like their own.
  if (s.object->stock()) return TRUE;
  if (s.object->kind() == Kind::Bitmap && static_cast<Bitmap*>(s.object.get())->selectedIn) return FALSE;
  --t.live[KindIndex(s.object->kind())];
  // Only the table's reference ends here. A pen, brush or font still selected in a DC lives on
  // there, though its handle no longer resolves.
  dropped = std::move(s.object);
  s.object.reset();
  t.freeSlots.push_back(index);
  return TRUE;
}

int GetObjectA(HGDIOBJ object, int size, void* out) {
  auto o = Lookup(object);
  if (!o || size < 0) return 0;
  auto put = [&](const void* data, size_t n) {
    // A null buffer asks for the size needed. One that is too small gets 0 and no partial data.
    if (!out) return static_cast<int>(n);
    if (static_cast<size_t>(size) < n) return 0;
    std::memcpy(out, data, n);
    return static_cast<int>(n);
  };
  switch (o->kind()) {
    case Kind::Bitmap: {
      auto* b = static_cast<Bitmap*>(o.get());
      DIBSECTION ds;
      ds.dsBm.bmWidth = b->view.width;
      ds.dsBm.bmHeight = b->view.height;
      ds.dsBm.bmWidthBytes = b->view.stride;
      ds.dsBm.bmBitsPixel = b->view.bpp;
      ds.dsBm.bmBits = b->view.bits;
      ds.dsBmih = b->header;
      std::memcpy(ds.dsBitfields, b->view.masks, sizeof ds.dsBitfields);
      ds.dshSection = b->section;
      ds.dsOffset = b->offset;
      // Size picks the structure: room for a DIBSECTION gets the full one, less gets only the
      // BITMAP part. A null buffer reports the BITMAP size.
      if (out && static_cast<size_t>(size) >= sizeof ds) return put(&ds, sizeof ds);
      return put(&ds.dsBm, sizeof ds.dsBm);
    }
    case Kind::Pen: {
      auto* p = static_cast<Pen*>(o.get());
      LOGPEN lp;
      lp.lopnStyle = static_cast<UINT>(p->style);
      lp.lopnWidth.x = p->width;
      lp.lopnColor = p->color;
      return put(&lp, sizeof lp);
    }
    case Kind::Brush: {
      auto* b = static_cast<Brush*>(o.get());
      LOGBRUSH lb;
      lb.lbStyle = b->style;
      lb.lbColor = b->color;
      lb.lbHatch = static_cast<uintptr_t>(b->hatch);
      return put(&lb, sizeof lb);
    }
    default:
      return 0;
  }
}

int SetBkMode(HDC dc, int mode) {
  DcLock lock(dc);
  if (!lock.valid() || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
  return std::exchange(lock.state().bkMode, mode);
}

int GetBkMode(HDC dc) {
  DcLock lock(dc);
  return lock.valid() ? lock.state().bkMode : 0;
}

COLORREF SetBkColor(HDC dc, COLORREF color) {
  DcLock lock(dc);
  // The top byte is dropped, so 0xFF0000FF is stored as 0x000000FF and a stored colour can't equal
  // CLR_INVALID.
  return lock.valid() ? std::exchange(lock.state().bkColor, color & 0xFFFFFF) : CLR_INVALID;
}

COLORREF GetBkColor(HDC dc) {
  DcLock lock(dc);
  return lock.valid() ? lock.state().bkColor : CLR_INVALID;
}

COLORREF SetTextColor(HDC dc, COLORREF color) {
  DcLock lock(dc);
  return lock.valid() ? std::exchange(lock.state().textColor, color & 0xFFFFFF) : CLR_INVALID;
}

COLORREF GetTextColor(HDC dc) {
  DcLock lock(dc);
  return lock.valid() ? lock.state().textColor : CLR_INVALID;
}

BOOL SetBrushOrgEx(HDC dc, int x, int y, POINT* previous) {
  DcLock lock(dc);
  if (!lock.valid()) return FALSE;
  // Read before the new origin is stored, so the caller can restore it later.
  if (previous) *previous = lock.state().brushOrigin;
  lock.state().brushOrigin = POINT{x, y};
  return TRUE;
}

HPEN CreatePen(int style, int width, COLORREF color) {
  if (style < PS_SOLID || style > PS_INSIDEFRAME) return nullptr;
  return Insert(std::make_shared<Pen>(style, width < 0 ? 0 : width, color & 0xFFFFFF));
}

HBRUSH CreateSolidBrush(COLORREF color) { return Insert(std::make_shared<Brush>(BS_SOLID, color & 0xFFFFFF, 0)); }

HBRUSH CreateHatchBrush(int hatch, COLORREF color) {
  if (hatch < HS_HORIZONTAL || hatch > HS_DIAGCROSS) return nullptr;
  return Insert(std::make_shared<Brush>(BS_HATCHED, color & 0xFFFFFF, hatch));
}

HBRUSH CreateBrushIndirect(const LOGBRUSH* b) {
  if (!b) return nullptr;
  // Returns the shared stock brush, not a new object; DeleteObject on it succeeds and leaves it in
  // place.
  if (b->lbStyle == BS_NULL) return GetStockObject(NULL_BRUSH);
  if (b->lbStyle == BS_HATCHED) return CreateHatchBrush(static_cast<int>(b->lbHatch), b->lbColor);
  if (b->lbStyle == BS_SOLID) return CreateSolidBrush(b->lbColor);
  return nullptr;
}

HGDIOBJ GetStockObject(int index) {
  if (index < 0 || index >= kStockCount) return nullptr;
  Tables& t = T();
  std::lock_guard lock(t.lock);
  MakeStockObjects(t);
  // Null for an index in range that has no object, such as a font index before registration.
  return t.stock[index] ? t.stock[index]->handle() : nullptr;
}

}  // namespace win
