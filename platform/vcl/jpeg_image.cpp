// JPEG encoding and decoding through libjpeg's own API. libjpeg reports a failure by calling
// error_exit, whose default ends the process; ours jumps back to the routine that started the
// work, which turns it into EJPEG. The jumping routines hold nothing that needs a destructor.
#include "platform/vcl/jpeg_image.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "platform/vcl/graphics.h"
#include "platform/win/gdi_objects.h"

#include <jpeglib.h>
#include <jerror.h>

namespace vcl {
namespace {

// Turns rows of pixels into JPEG data and back through libjpeg. A TJPEGImage keeps a source
// picture, JPEG data or both: AssignPixels and LoadFromBytes fill that state, Data encodes on
// first demand, and SaveToFile and Decode start from Data. Encoding and decoding follow the same
// order: install the error handlers, arm a jump target, create the libjpeg object, run it, destroy
// it. ErrorManager ties the failure path together, and its jpeg_error_mgr comes first so that
// ErrorExit can cast libjpeg's pointer back to the whole struct.
struct ErrorManager {
  jpeg_error_mgr pub;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void ErrorExit(j_common_ptr c) {
  auto* e = reinterpret_cast<ErrorManager*>(c->err);
  (*c->err->format_message)(c, e->message);
  // The jump needs a setjmp whose function has not returned yet, so RunCompress, ReadHeader and
  // ReadPixels each arm their own.
  longjmp(e->jump, 1);
}

// Warnings (corrupt-data hints while decoding) are not printed on the console.
void OutputMessage(j_common_ptr) {}

void InitErrors(ErrorManager& e) {
  // This fills the whole table, so the two replacements must come after it.
  jpeg_std_error(&e.pub);
  e.pub.error_exit = ErrorExit;
  e.pub.output_message = OutputMessage;
  e.message[0] = '\0';
}

// Output into a std::vector whose capacity is reused from one picture to the next.
struct VectorDestination {
  jpeg_destination_mgr pub;
  std::vector<uint8_t>* out;
  size_t initial;
};

// An exception must not unwind through libjpeg's C frames, so a failed allocation comes back as
// false and the caller reports it with ERREXIT.
bool Grow(std::vector<uint8_t>& v, size_t size) noexcept {
  try {
    v.resize(size);
    return true;
  } catch (...) {
    return false;
  }
}

void InitDestination(j_compress_ptr c) {
  auto* d = reinterpret_cast<VectorDestination*>(c->dest);
  // Starting at the full capacity left by the last picture means a result of similar size needs no
  // new allocation.
  if (!Grow(*d->out, std::max(d->out->capacity(), d->initial))) ERREXIT(c, JERR_OUT_OF_MEMORY);
  d->pub.next_output_byte = d->out->data();
  d->pub.free_in_buffer = d->out->size();
}

boolean EmptyOutputBuffer(j_compress_ptr c) {
  auto* d = reinterpret_cast<VectorDestination*>(c->dest);
  // libjpeg calls this when the buffer is full, so all of it counts as used: 4096 bytes become
  // 8192 and writing goes on at offset 4096. The pointer is taken anew because resize may move the
  // data.
  const size_t used = d->out->size();
  if (!Grow(*d->out, used * 2)) ERREXIT(c, JERR_OUT_OF_MEMORY);
  d->pub.next_output_byte = d->out->data() + used;
  d->pub.free_in_buffer = d->out->size() - used;
  return TRUE;
}

void TermDestination(j_compress_ptr c) {
  auto* d = reinterpret_cast<VectorDestination*>(c->dest);
  // Cuts off the unused tail: of 8192 bytes with 1000 free, 7192 remain.
  d->out->resize(d->out->size() - d->pub.free_in_buffer);
}

// 16-bit pixels have no libjpeg colour space: one row at a time becomes BGR.
void Expand16(const uint8_t* src, uint8_t* dst, int32_t width, bool is565) {
  for (int32_t x = 0; x < width; ++x) {
    const uint32_t p = src[2 * x] | (src[2 * x + 1] << 8);
    uint32_t r, g, b;
    if (is565) {
      r = (p >> 11) & 31; g = (p >> 5) & 63; b = p & 31;
      // Repeating the top bits at the bottom spreads the value over 0..255: green 63 becomes 252 |
      // 3 = 255, where a plain shift would stop at 252.
      g = (g << 2) | (g >> 4);
    } else {
      r = (p >> 10) & 31; g = (p >> 5) & 31; b = p & 31;
      g = (g << 3) | (g >> 2);
    }
    dst[3 * x] = static_cast<uint8_t>((b << 3) | (b >> 2));
    dst[3 * x + 1] = static_cast<uint8_t>(g);
    dst[3 * x + 2] = static_cast<uint8_t>((r << 3) | (r >> 2));
  }
}

struct EncodeJob {
  const win::PixelView* picture;
  const JPEGSettings* settings;
  JSAMPROW* rows;     // picture rows, top first (for 24 and 32 bits)
  uint8_t* scratch;   // one BGR row (for 16 bits)
};

bool RunCompress(jpeg_compress_struct* c, ErrorManager* err, VectorDestination* dest, const EncodeJob* job) {
  // After a jump nothing but this return runs; c still belongs to the caller, which destroys it.
  if (setjmp(err->jump)) return false;
  jpeg_create_compress(c);
  // Creation clears the struct except for a few fields such as err, so dest can only be set
  // afterwards.
  c->dest = &dest->pub;
  const win::PixelView& p = *job->picture;
  c->image_width = static_cast<JDIMENSION>(p.width);
  c->image_height = static_cast<JDIMENSION>(p.height);
  c->input_components = p.bpp == 32 ? 4 : 3;
  c->in_color_space = p.bpp == 32 ? JCS_EXT_BGRX : JCS_EXT_BGR;
  // The defaults follow from in_color_space and overwrite quality, DCT method and scan script, so
  // the calls that adjust those come later.
  jpeg_set_defaults(c);
  jpeg_set_quality(c, std::clamp(job->settings->quality, 1, 100), TRUE);
  c->dct_method = job->settings->performance == jpBestSpeed ? JDCT_IFAST : JDCT_ISLOW;
  if (job->settings->progressive) jpeg_simple_progression(c);
  jpeg_start_compress(c, TRUE);
  if (p.bpp == 16) {
    const bool is565 = p.greenMask == 0x07E0;
    for (int32_t y = 0; y < p.height; ++y) {
      Expand16(p.Row(y), job->scratch, p.width, is565);
      JSAMPROW row = job->scratch;
      jpeg_write_scanlines(c, &row, 1);
    }
  } else {
    // libjpeg may take fewer rows than it is offered; next_scanline tells where to go on.
    while (c->next_scanline < c->image_height)
      jpeg_write_scanlines(c, job->rows + c->next_scanline, c->image_height - c->next_scanline);
  }
  jpeg_finish_compress(c);
  return true;
}

struct DecodeJob {
  const uint8_t* data;
  size_t length;
  bool headerOnly;
  DecodedPicture* out;  // sized by the caller between the two passes
};

bool ReadHeader(jpeg_decompress_struct* d, ErrorManager* err, const uint8_t* data, size_t length) {
  if (setjmp(err->jump)) return false;
  jpeg_create_decompress(d);
  // The source only points at data, so the caller's bytes must stay in place until the pixels are
  // read.
  jpeg_mem_src(d, data, static_cast<unsigned long>(length));
  jpeg_read_header(d, TRUE);
  return true;
}

bool ReadPixels(jpeg_decompress_struct* d, ErrorManager* err, DecodedPicture* out) {
  // ReadHeader has returned, which makes its jump target invalid, so a new one is armed here.
  if (setjmp(err->jump)) return false;
  d->out_color_space = JCS_EXT_BGR;
  jpeg_start_decompress(d);
  while (d->output_scanline < d->output_height) {
    // No scaling is requested, so output_height equals the image height the buffer was sized for.
    JSAMPROW row = out->bits.data() + static_cast<size_t>(d->output_scanline) * out->stride;
    jpeg_read_scanlines(d, &row, 1);
  }
  jpeg_finish_decompress(d);
  return true;
}

// Reads the header and, when pixels is set, the picture. Raises EJPEG.
DecodedPicture Decompress(const uint8_t* data, size_t length, bool pixels) {
  // Zeroed because the guard below also runs when the data is empty and nothing was created;
  // jpeg_destroy_decompress accepts such a struct.
  jpeg_decompress_struct d{};
  ErrorManager err;
  InitErrors(err);
  d.err = &err.pub;
  struct Destroy {
    jpeg_decompress_struct* d;
    ~Destroy() { jpeg_destroy_decompress(d); }
  } destroy{&d};
  if (!data || length == 0) throw EJPEG("JPEG error: no data");
  if (!ReadHeader(&d, &err, data, length)) throw EJPEG(std::string("JPEG error: ") + err.message);
  DecodedPicture out;
  out.width = static_cast<int32_t>(d.image_width);
  out.height = static_cast<int32_t>(d.image_height);
  if (!pixels) return out;
  if (d.image_width > 65500 || d.image_height > 65500) throw EJPEG("JPEG error: picture too large");
  // Rows are padded to four bytes: 5 pixels take 15 bytes, so the stride is 16.
  out.stride = win::PixelView::DibStride(out.width, 24);
  out.bits.assign(static_cast<size_t>(out.stride) * out.height, 0);
  if (!ReadPixels(&d, &err, &out)) throw EJPEG(std::string("JPEG error: ") + err.message);
  return out;
}

}  // namespace

void EncodeJPEG(const win::PixelView& picture, const JPEGSettings& settings, std::vector<uint8_t>& out) {
  if (!picture.Valid()) throw EJPEG("JPEG error: no picture to compress");
  if (picture.width > 65500 || picture.height > 65500) throw EJPEG("JPEG error: picture too large");
  std::vector<JSAMPROW> rows;
  std::vector<uint8_t> scratch;
  if (picture.bpp == 16) {
    scratch.resize(static_cast<size_t>(picture.width) * 3);
  } else {
    rows.resize(static_cast<size_t>(picture.height));
    for (int32_t y = 0; y < picture.height; ++y) rows[y] = picture.Row(y);  // bottom-up: reversed
  }
  jpeg_compress_struct c{};
  ErrorManager err;
  InitErrors(err);
  c.err = &err.pub;
  struct Destroy {
    jpeg_compress_struct* c;
    ~Destroy() { jpeg_destroy_compress(c); }
  } destroy{&c};
  VectorDestination dest{};
  dest.pub.init_destination = InitDestination;
  dest.pub.empty_output_buffer = EmptyOutputBuffer;
  dest.pub.term_destination = TermDestination;
  dest.out = &out;
  // Half a byte per pixel plus a fixed part: 640 x 480 starts with 157696 bytes. The fixed part
  // also keeps the size above zero, without which doubling would never grow it.
  dest.initial = static_cast<size_t>(picture.width) * picture.height / 2 + 4096;
  const EncodeJob job{&picture, &settings, rows.data(), scratch.data()};
  if (!RunCompress(&c, &err, &dest, &job)) {
    // An aborted run can leave the buffer untrimmed with half a picture in it.
    out.clear();
    throw EJPEG(std::string("JPEG error: ") + err.message);
  }
}

DecodedPicture DecodeJPEG(const uint8_t* data, size_t length) { return Decompress(data, length, true); }

void TJPEGImage::AssignPixels(const win::PixelView& picture, std::shared_ptr<const void> owner) {
  data_.clear();
  sourceOwner_ = std::move(owner);
  source_ = picture;
  width_ = picture.Valid() ? picture.width : 0;
  height_ = picture.Valid() ? picture.height : 0;
  // Without an owner nothing keeps the caller's pixels alive, so they are copied and the view is
  // pointed at the copy.
  if (!sourceOwner_ && picture.Valid()) {
    sourceCopy_.assign(picture.bits, picture.bits + static_cast<size_t>(picture.stride) * picture.height);
    source_.bits = sourceCopy_.data();
  } else {
    sourceCopy_.clear();
  }
}

void TJPEGImage::Assign(const TPersistent& source) {
  auto* bitmap = dynamic_cast<const TBitmap*>(&source);
  if (!bitmap) return TPersistent::Assign(source);
  auto object = win::gdi::LookupAs<win::gdi::Bitmap>(const_cast<TBitmap*>(bitmap)->Handle(), win::gdi::Kind::Bitmap);
  if (!object || !object->view.bits) throw EJPEG("JPEG error: the bitmap has no pixels");
  const win::gdi::PixelView& v = object->view;
  win::PixelView view{v.bits, v.width, v.height, v.stride, v.bpp, v.bottomUp,
                      v.masks[1] == 0x07E0 ? 0x07E0u : 0x03E0u};
  // The looked-up object serves as owner, so the pixels are shared until they are encoded: drawing
  // on them before the first Data call still shows in the JPEG.
  AssignPixels(view, object);
}

void TJPEGImage::Compress() {
  // Data that is present counts as current, so whatever changes the picture or the settings must
  // clear data_.
  if (!data_.empty()) return;
  if (!source_.Valid()) throw EJPEG("JPEG error: no picture to compress");
  EncodeJPEG(source_, settings_, data_);
}

const std::vector<uint8_t>& TJPEGImage::Data() {
  Compress();
  return data_;
}

void TJPEGImage::SaveToFile(const std::string& fileName) {
  // Encoding comes before open, so a failed encode does not truncate an existing file.
  const std::vector<uint8_t>& data = Data();
  const int fd = open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw EFCreateError("Cannot create file \"" + fileName + "\". " + strerror(errno));
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // close may change errno, so the cause is kept first.
      const int e = errno;
      close(fd);
      throw EWriteError("Error writing \"" + fileName + "\". " + strerror(e));
    }
    done += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at close.
  if (close(fd) != 0) throw EWriteError("Error writing \"" + fileName + "\". " + strerror(errno));
}

void TJPEGImage::LoadFromBytes(const uint8_t* data, size_t length) {
  // Read before any member changes: if it throws, the image keeps its former picture.
  const DecodedPicture header = Decompress(data, length, false);
  sourceOwner_.reset();
  sourceCopy_.clear();
  source_ = {};
  data_.assign(data, data + length);
  width_ = header.width;
  height_ = header.height;
}

void TJPEGImage::LoadFromFile(const std::string& fileName) {
  FILE* f = fopen(fileName.c_str(), "rbe");
  if (!f) throw EFOpenError("Cannot open file \"" + fileName + "\". " + strerror(errno));
  std::vector<uint8_t> bytes;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  const bool failed = ferror(f);
  fclose(f);
  if (failed) throw EReadError("Error reading \"" + fileName + "\"");
  // An empty file arrives here with length 0 and ends in EJPEG.
  LoadFromBytes(bytes.data(), bytes.size());
}

DecodedPicture TJPEGImage::Decode() {
  // An assigned picture is encoded first, so the result has been through JPEG's loss.
  const std::vector<uint8_t>& data = Data();
  return DecodeJPEG(data.data(), data.size());
}

}  // namespace vcl
