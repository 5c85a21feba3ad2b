// The registry hive's text form: quoting, the key and value lines, and a reader that keeps
// every line it can read and names the ones it cannot.
#include "platform/win/registry_text.h"

#include <algorithm>
#include <cstring>

#include "platform/win/registry.h"

namespace win::regtext {

// Turns the in-memory key tree into the hive's text and back, without touching a file. Serialize
// writes the two header lines and hands the tree to AppendKey, which writes each key line, its
// values, then its subkeys. Parse checks the header through HeaderGeneration, then takes the body
// a line at a time with a LineReader, and each value goes to the key set by the last key line. A
// line that cannot be read is recorded and skipped, so the lines after it still load. The writing
// and reading halves must change together.
Key Key::Clone() const {
  Key copy;
  copy.values = values;
  for (const auto& [name, sub] : subkeys) copy.subkeys.emplace(name, std::make_unique<Key>(sub->Clone()));
  return copy;
}

// Looks up without creating; null means no such subkey. The map still owns the result.
Key* Key::Sub(const std::string& name) {
  auto it = subkeys.find(name);
  return it == subkeys.end() ? nullptr : it->second.get();
}

// A found key keeps the spelling it was first inserted with, because operator[] leaves an existing
// map key alone. The reference survives later inserts, since each Key is a separate heap object.
Key& Key::SubOrNew(const std::string& name) {
  auto& slot = subkeys[name];
  if (!slot) slot = std::make_unique<Key>();
  return *slot;
}

// Points into the values vector, so adding or removing a value can invalidate the result.
Value* Key::FindValue(std::string_view name) {
  for (Value& v : values)
    if (posix::SameName(v.name, name)) return &v;
  return nullptr;
}

namespace {

constexpr std::string_view kMagic = "vcap-registry 1";
constexpr char kHex[] = "0123456789abcdef";

// ---- writing -------------------------------------------------------------------------------

void AppendQuoted(std::string& out, std::string_view bytes) {
  out += '"';
  // The unsigned type matters: a signed char of 0x80 or more would be negative and make the shift
  // below index outside kHex.
  for (unsigned char c : bytes) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      // Two digits even for small bytes, since the reader takes exactly two: byte 0 becomes \x00.
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  out += '"';
}

void AppendHex(std::string& out, std::string_view bytes) {
  // Empty data needs a visible mark, because LineReader::Hex refuses an empty word.
  if (bytes.empty()) out += '-';
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
}

void AppendValue(std::string& out, const Value& v) {
  out += "value ";
  AppendQuoted(out, v.name);
  switch (v.type) {
    case REG_DWORD:
      // Only four bytes fit the number form. A REG_DWORD holding the two bytes 01 00 falls through
      // to the general form, " type 4 hex 0100", and so keeps its type and size.
      if (v.data.size() == 4) {
        uint32_t n = 0;
        std::memcpy(&n, v.data.data(), 4);  // little-endian host, as the registry stores it
        out += " dword " + std::to_string(n);
        break;
      }
      [[fallthrough]];
    default:
      out += " type " + std::to_string(v.type) + " hex ";
      AppendHex(out, v.data);
      break;
    case REG_SZ:
    case REG_EXPAND_SZ:
    case REG_MULTI_SZ:
      out += v.type == REG_SZ ? " sz " : v.type == REG_EXPAND_SZ ? " expand_sz " : " multi_sz ";
      AppendQuoted(out, v.data);
      break;
    case REG_BINARY:
      out += " binary ";
      AppendHex(out, v.data);
      break;
  }
  out += '\n';
}

// ---- reading -------------------------------------------------------------------------------

// Reads one line of the text form; every method returns false on a malformed line.
class LineReader {
 public:
  explicit LineReader(std::string_view line) : s_(line) {}

  bool AtEnd() const { return pos_ == s_.size(); }
  bool Space() {
    if (pos_ >= s_.size() || s_[pos_] != ' ') return false;
    ++pos_;
    return true;
  }
  // Stops at the next space without consuming it, so callers must call Space() before the next
  // item. The word is empty when a space or the line's end comes at once.
  std::string_view Word() {
    size_t start = pos_;
    pos_ = std::min(s_.find(' ', pos_), s_.size());
    return s_.substr(start, pos_ - start);
  }
  // The size of a value found too large to read (0: none was).
  size_t Oversize() const { return oversize_; }
  // Succeeds only at an unescaped closing quote and leaves the position just after it; what
  // follows is for the caller to check. A line that ends first is malformed.
  bool Quoted(std::string& out) {
    out.clear();
    if (pos_ >= s_.size() || s_[pos_++] != '"') return false;
    while (pos_ < s_.size()) {
      char c = s_[pos_++];
      if (c == '"') return true;
      if (c != '\\') {
        out += c;
        if (out.size() > kMaxValueBytes) return TooLarge(out.size());
        continue;
      }
      if (pos_ >= s_.size()) return false;
      char e = s_[pos_++];
      if (e == '"' || e == '\\') {
        out += e;
      } else if (e == 'x' && pos_ + 2 <= s_.size()) {
        int hi = HexDigit(s_[pos_]), lo = HexDigit(s_[pos_ + 1]);
        if (hi < 0 || lo < 0) return false;
        // For \x4a the digits are 4 and 10, giving 4 * 16 + 10 = 74, the letter J.
        out += static_cast<char>(hi * 16 + lo);
        pos_ += 2;
      } else {
        return false;
      }
    }
    return false;
  }
  bool Hex(std::string& out) {
    out.clear();
    std::string_view w = Word();
    if (w == "-") return true;
    if (w.empty() || w.size() % 2) return false;
    if (w.size() / 2 > kMaxValueBytes) return TooLarge(w.size() / 2);  // refused before it is decoded
    out.reserve(w.size() / 2);
    for (size_t i = 0; i < w.size(); i += 2) {
      int hi = HexDigit(w[i]), lo = HexDigit(w[i + 1]);
      if (hi < 0 || lo < 0) return false;
      out += static_cast<char>(hi * 16 + lo);
    }
    return true;
  }
  bool Number(uint64_t max, uint64_t& out) {
    std::string_view w = Word();
    // UINT64_MAX has 20 digits, so a longer word is refused even if it is only padded with zeros.
    if (w.empty() || w.size() > 20) return false;
    out = 0;
    for (char c : w) {
      if (c < '0' || c > '9') return false;
      uint64_t next = out * 10 + static_cast<uint64_t>(c - '0');
      // If the multiplication wrapped around, dividing by 10 no longer gives the old value back.
      // With max at UINT32_MAX, 4294967295 is accepted and 4294967296 is not.
      if (next / 10 != out || next > max) return false;
      out = next;
    }
    return true;
  }

 private:
  static int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  bool TooLarge(size_t size) {
    oversize_ = size;
    return false;
  }
  std::string_view s_;
  size_t pos_ = 0;
  size_t oversize_ = 0;
};

// On false, v may be partly filled, so the caller must discard it. Text left over after the data
// also makes the line malformed.
bool ParseValue(LineReader& r, Value& v) {
  if (!r.Quoted(v.name) || !r.Space()) return false;
  std::string_view kind = r.Word();
  if (!r.Space()) return false;
  uint64_t n = 0;
  if (kind == "dword") {
    if (!r.Number(UINT32_MAX, n)) return false;
    uint32_t d = static_cast<uint32_t>(n);
    v.type = REG_DWORD;
    v.data.assign(reinterpret_cast<const char*>(&d), 4);
  } else if (kind == "sz" || kind == "expand_sz" || kind == "multi_sz") {
    v.type = kind == "sz" ? REG_SZ : kind == "expand_sz" ? REG_EXPAND_SZ : REG_MULTI_SZ;
    if (!r.Quoted(v.data)) return false;
  } else if (kind == "binary") {
    v.type = REG_BINARY;
    if (!r.Hex(v.data)) return false;
  } else if (kind == "type") {
    if (!r.Number(UINT32_MAX, n) || !r.Space() || r.Word() != "hex" || !r.Space()) return false;
    v.type = static_cast<DWORD>(n);
    if (!r.Hex(v.data)) return false;
  } else {
    return false;
  }
  return r.AtEnd();
}

// The longest line a value within the bound can take: every byte quoted as \xHH, a long name.
constexpr size_t kMaxLineBytes = 4 * kMaxValueBytes + 65536;

}  // namespace

void AppendKey(std::string& out, const Key& key, KeyPath& path) {
  // A key without values still gets its line, or it would vanish on the next load. The root is
  // written, as a bare "key", only when it has values.
  if (!path.empty() || !key.values.empty()) {
    out += "key";
    for (const std::string& name : path) {
      out += ' ';
      AppendQuoted(out, name);
    }
    out += '\n';
    for (const Value& v : key.values) AppendValue(out, v);
  }
  for (const auto& [name, sub] : key.subkeys) {
    // The one path vector serves the whole recursion; each push is undone, so the caller gets it
    // back unchanged.
    path.push_back(name);
    AppendKey(out, *sub, path);
    path.pop_back();
  }
}

std::string Serialize(const Key& root, uint64_t generation) {
  std::string out;
  out += kMagic;
  out += "\ngeneration " + std::to_string(generation) + "\n";
  KeyPath path;
  AppendKey(out, root, path);
  return out;
}

// The outputs are set only on success. For "vcap-registry 1\ngeneration 7\n" the newlines are at
// 15 and 28, so the body starts at 29.
bool HeaderGeneration(std::string_view text, uint64_t& generation, size_t* bodyStart) {
  size_t nl1 = text.find('\n');
  if (nl1 == text.npos || text.substr(0, nl1) != kMagic) return false;
  size_t nl2 = text.find('\n', nl1 + 1);
  if (nl2 == text.npos) return false;
  LineReader r(text.substr(nl1 + 1, nl2 - nl1 - 1));
  uint64_t gen = 0;
  if (r.Word() != "generation" || !r.Space() || !r.Number(UINT64_MAX, gen) || !r.AtEnd()) return false;
  generation = gen;
  if (bodyStart) *bodyStart = nl2 + 1;
  return true;
}

// Adds to whatever root already holds and leaves it untouched when the header does not match.
ParseResult Parse(std::string_view text, Key& root) {
  ParseResult result;
  size_t pos = 0;
  if (!HeaderGeneration(text, result.generation, &pos)) return result;
  result.header = true;
  Key* current = nullptr;
  size_t damagedKeyLine = 0;  // the key line the values that follow belonged to, when it was damaged
  auto drop = [&](size_t number, std::string reason, std::string_view line) {
    result.dropped.push_back(DroppedLine{number, std::move(reason), std::string(line)});
  };
  for (size_t lineNo = 3; pos < text.size(); ++lineNo) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == text.npos ? text.npos : nl - pos);
    pos = nl == text.npos ? text.size() : nl + 1;
    // A last line without its newline is dropped even if it would parse: "dword 12" could be the
    // start of "dword 123".
    if (nl == text.npos) {
      drop(lineNo, "the last line is cut short", line);
      break;
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    if (line.size() > kMaxLineBytes) {
      drop(lineNo, "a line of " + std::to_string(line.size()) + " bytes, longer than any value may be", line);
      // Without this, the values below would be filed under the previous key.
      if (line.starts_with("key")) current = nullptr, damagedKeyLine = lineNo;
      continue;
    }
    LineReader r(line);
    std::string_view word = r.Word();
    if (word == "key") {
      KeyPath levels;
      bool ok = true;
      while (ok && !r.AtEnd()) {
        std::string name;
        ok = r.Space() && r.Quoted(name);
        levels.push_back(std::move(name));
      }
      if (ok) {
        current = &root;
        // Missing parents are created on the way, and a repeated key line adds to the same key. A
        // bare "key" has no levels and selects the root.
        for (const std::string& name : levels) current = &current->SubOrNew(name);
        damagedKeyLine = 0;
      } else {
        // The values below belong to no known key.
        current = nullptr;
        damagedKeyLine = lineNo;
        drop(lineNo, "malformed key line", line);
      }
    } else if (word == "value" && r.Space()) {
      Value v;
      if (!current) {
        drop(lineNo, damagedKeyLine ? "a value of the damaged key line " + std::to_string(damagedKeyLine)
                                    : std::string("a value before any key"),
             line);
      } else if (!ParseValue(r, v)) {
        if (r.Oversize())
          drop(lineNo, "a value of " + std::to_string(r.Oversize()) + " bytes, over the limit of " +
                           std::to_string(kMaxValueBytes),
               line);
        else
          drop(lineNo, "malformed value line", line);
      } else if (Value* old = current->FindValue(v.name)) {
        *old = std::move(v);
      } else {
        // Appending keeps the file's order. A name seen before has replaced the earlier value in
        // its place instead, so the last line wins.
        current->values.push_back(std::move(v));
      }
    } else {
      // The current key stays selected, so values after an unknown line still load.
      drop(lineNo, "unknown line", line);
    }
  }
  return result;
}

}  // namespace win::regtext
