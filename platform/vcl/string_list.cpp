// The class library's string list: collation, sorted insertion and the text, comma-text,
// "name=value" and file forms of the lines.
#include "platform/vcl/string_list.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/vcl/exceptions.h"

namespace vcl {

namespace {

// Primary weight of a byte: the class in the high bits, the order inside the class below.
int Weight(unsigned char c) {
  // DEL gets the weight of a space, 0x20, so the two compare as equal.
  if (c <= ' ' || c == 0x7F) return c == 0x7F ? 0x20 : c;
  if (c >= '0' && c <= '9') return 0x200 + c;
  // Lower case folds onto upper, so 'a' and 'A' both weigh 0x341 and case plays no part in this
  // weight.
  if (c >= 'a' && c <= 'z') return 0x300 + (c - 'a' + 'A');
  if (c >= 'A' && c <= 'Z') return 0x300 + c;
  // What is left below 0x80 is punctuation: '_' weighs 0x15F and so sorts before '0' at 0x230.
  if (c < 0x80) return 0x100 + c;
  return 0x400 + c;
}

bool IsUpper(unsigned char c) { return c >= 'A' && c <= 'Z'; }

struct FileCloser {
  // unique_ptr skips the deleter for a null pointer, so a failed fopen does not reach fclose.
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

bool NeedsQuotes(std::string_view s) {
  // A lone empty line must be written as "" in quotes, or it would read back as an empty list.
  if (s.empty()) return true;
  return std::any_of(s.begin(), s.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c <= ' ' || c == ',' || c == '"' || c == 0x7F;
  });
}

bool IsBlank(char ch) { return static_cast<unsigned char>(ch) <= ' '; }

}  // namespace

// Weights decide first, then length, and case last: "ab" comes before "ABC" because it is shorter,
// although their common part ties.
int CompareListText(std::string_view a, std::string_view b, bool caseSensitive) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    int d = Weight(static_cast<unsigned char>(a[i])) - Weight(static_cast<unsigned char>(b[i]));
    if (d != 0) return d;
  }
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  if (!caseSensitive) return 0;
  // Only texts of equal length and equal weights get here. The first position where the case
  // differs decides, so "aB" sorts before "Ab".
  for (size_t i = 0; i < n; ++i) {
    bool ua = IsUpper(static_cast<unsigned char>(a[i]));
    bool ub = IsUpper(static_cast<unsigned char>(b[i]));
    if (ua != ub) return ua ? 1 : -1;
  }
  return 0;
}

void TStringList::CheckIndex(int index) const {
  if (index < 0 || index >= Count())
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
}

int TStringList::Add(const std::string& s) { return AddObject(s, 0); }

int TStringList::AddObject(const std::string& s, intptr_t object) {
  int index = Count();
  if (sorted_) {
    // Find sets index whether or not it finds the line, so a new line goes to its sorted place; an
    // unsorted list keeps Count() and appends.
    if (Find(s, index)) {
      // The existing line keeps its own object; the one passed in is dropped.
      if (duplicates_ == dupIgnore) return index;
      if (duplicates_ == dupError) throw EListError("String list does not allow duplicates");
      // dupAccept: after the equal lines, so equal lines keep their order of arrival.
      while (index < Count() && Compare(items_[index].text, s) == 0) ++index;
    }
  }
  items_.insert(items_.begin() + index, Item{s, object});
  return index;
}

void TStringList::Insert(int index, const std::string& s) { InsertObject(index, s, 0); }

void TStringList::InsertObject(int index, const std::string& s, intptr_t object) {
  if (sorted_) throw EListError("Operation not allowed on sorted list");
  // Unlike CheckIndex this accepts Count() itself, which appends.
  if (index < 0 || index > Count())
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  items_.insert(items_.begin() + index, Item{s, object});
}

void TStringList::Delete(int index) {
  CheckIndex(index);
  items_.erase(items_.begin() + index);
}

void TStringList::Exchange(int index1, int index2) {
  // Both indices are checked before the swap, so a bad one leaves the list as it was.
  CheckIndex(index1);
  CheckIndex(index2);
  std::swap(items_[index1], items_[index2]);
}

int TStringList::IndexOf(std::string_view s) const {
  // Both branches report the first equal line; the sorted one depends on the items being in
  // Compare's order.
  if (sorted_) {
    int index = 0;
    return Find(s, index) ? index : -1;
  }
  for (int i = 0; i < Count(); ++i)
    if (Compare(items_[i].text, s) == 0) return i;
  return -1;
}

bool TStringList::Find(std::string_view s, int& index) const {
  // Lower bound, so that among equal lines the first is reported.
  int lo = 0, hi = Count();
  // Lines before lo are less than s, lines from hi on are not. With a, c, e and s = "d": mid 1 is
  // less, so lo = 2; mid 2 is not, so hi = 2; the result is false with index 2, the insert place.
  while (lo < hi) {
    int mid = lo + (hi - lo) / 2;
    if (Compare(items_[mid].text, s) < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  index = lo;
  return lo < Count() && Compare(items_[lo].text, s) == 0;
}

const std::string& TStringList::Strings(int index) const {
  CheckIndex(index);
  return items_[index].text;
}

void TStringList::SetString(int index, const std::string& s) {
  if (sorted_) throw EListError("Operation not allowed on sorted list");
  CheckIndex(index);
  items_[index].text = s;
}

intptr_t TStringList::Objects(int index) const {
  CheckIndex(index);
  return items_[index].object;
}

// Allowed on a sorted list too, because the object takes no part in the order.
void TStringList::SetObject(int index, intptr_t object) {
  CheckIndex(index);
  items_[index].object = object;
}

std::string TStringList::Text() const {
  std::string out;
  for (const Item& it : items_) {
    out += it.text;
    out += "\r\n";
  }
  return out;
}

void TStringList::SetText(std::string_view text) {
  // The old lines go before text is read, so text must not be a view into one of this list's own
  // lines.
  Clear();
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) {
      Add(std::string(text.substr(pos)));
      break;
    }
    Add(std::string(text.substr(pos, end - pos)));
    pos = end + 1;
    // CR LF counts as one terminator: in "a\r\nb\n" the search stops at 1, pos moves to 3, "b" is
    // added, and pos 5 ends the loop without an empty line.
    if (text[end] == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
  }
}

std::string TStringList::CommaText() const {
  std::string out;
  for (size_t i = 0; i < items_.size(); ++i) {
    if (i) out += ',';
    const std::string& s = items_[i].text;
    if (!NeedsQuotes(s)) {
      out += s;
      continue;
    }
    out += '"';
    for (char c : s) {
      // A quote inside is doubled, which SetCommaText undoes: a"b is written as "a""b".
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}

void TStringList::SetCommaText(std::string_view text) {
  Clear();
  size_t i = 0;
  const size_t n = text.size();
  auto skipBlanks = [&] { while (i < n && IsBlank(text[i])) ++i; };
  skipBlanks();
  while (i < n) {
    std::string item;
    if (text[i] == '"') {
      ++i;
      // A missing closing quote is accepted; the item then runs to the end of the text.
      while (i < n) {
        if (text[i] == '"') {
          if (i + 1 < n && text[i + 1] == '"') {
            item += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        item += text[i++];
      }
    } else {
      while (i < n && text[i] != ',' && !IsBlank(text[i])) item += text[i++];
    }
    // Items need no comma between them: "a b,c" gives a, b and c. Two commas in a row give an
    // empty item, as the unquoted loop stops at once on the second.
    Add(item);
    skipBlanks();
    if (i < n && text[i] == ',') {
      ++i;
      skipBlanks();
      if (i == n) Add("");  // "a," ends in an empty item
    }
  }
}

std::string TStringList::Names(int index) const {
  const std::string& s = Strings(index);
  // The first "=" splits the line, so "a=b=c" has the name "a" and the value "b=c".
  size_t eq = s.find('=');
  return eq == std::string::npos ? std::string() : s.substr(0, eq);
}

std::string TStringList::ValueFromIndex(int index) const {
  const std::string& s = Strings(index);
  size_t eq = s.find('=');
  return eq == std::string::npos ? std::string() : s.substr(eq + 1);
}

int TStringList::IndexOfName(std::string_view name) const {
  // A linear walk even on a sorted list, since that order is by whole lines and not by names. The
  // first match wins; lines without "=" are passed over.
  for (int i = 0; i < Count(); ++i) {
    const std::string& s = items_[i].text;
    size_t eq = s.find('=');
    if (eq != std::string::npos && Compare(std::string_view(s).substr(0, eq), name) == 0) return i;
  }
  return -1;
}

std::string TStringList::Values(std::string_view name) const {
  int i = IndexOfName(name);
  // A missing name and a name with an empty value both give "", so use IndexOfName to tell them
  // apart.
  return i < 0 ? std::string() : ValueFromIndex(i);
}

void TStringList::SetValue(const std::string& name, const std::string& value) {
  int i = IndexOfName(name);
  if (value.empty()) {
    // Removes the first line of that name only.
    if (i >= 0) Delete(i);
    return;
  }
  std::string line = name + "=" + value;
  if (i < 0) {
    Add(line);
  } else if (sorted_) {
    // The name decides the place, and it is unchanged; only the value moves.
    items_[i].text = line;
  } else {
    SetString(i, line);
  }
}

void TStringList::LoadFromFile(const std::string& path) {
  // Binary mode hands the bytes over unchanged; SetText deals with the line ends.
  File f(std::fopen(path.c_str(), "rb"));
  if (!f)
    throw EFOpenError("Cannot open file \"" + path + "\". " + std::strerror(errno));
  std::string data;
  char buf[16384];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, f.get())) > 0) data.append(buf, got);
  // fread returns 0 both at the end and on an error, and only ferror tells which. Throwing here,
  // before SetText, keeps the old lines.
  if (std::ferror(f.get()))
    throw EReadError("Cannot read file \"" + path + "\". " + std::strerror(errno));
  SetText(data);
}

void TStringList::SaveToFile(const std::string& path) const {
  File f(std::fopen(path.c_str(), "wb"));
  if (!f)
    throw EFCreateError("Cannot create file \"" + path + "\". " + std::strerror(errno));
  const std::string text = Text();
  bool ok = std::fwrite(text.data(), 1, text.size(), f.get()) == text.size();
  // fwrite may only have filled the buffer, so a full disk can first show at the flush. FileCloser
  // drops fclose's result, which makes this the last chance to report it.
  ok = (std::fflush(f.get()) == 0) && ok;
  if (!ok) throw EWriteError("Cannot write file \"" + path + "\". " + std::strerror(errno));
}

void TStringList::SetSorted(bool sorted) {
  if (sorted && !sorted_) {
    sorted_ = true;
    Sort();
  }
  sorted_ = sorted;
}

void TStringList::Sort() {
  // The stable sort keeps equal lines in their present order, matching where AddObject puts
  // accepted duplicates.
  std::stable_sort(items_.begin(), items_.end(), [this](const Item& a, const Item& b) {
    return Compare(a.text, b.text) < 0;
  });
}

void TStringList::SetCaseSensitive(bool cs) {
  if (cs == caseSensitive_) return;
  caseSensitive_ = cs;
  // The new collation may order ties differently, and Find's binary search needs the items in the
  // current order.
  if (sorted_) Sort();
}

bool operator==(const TStringList& a, const TStringList& b) {
  if (a.Count() != b.Count()) return false;
  // Texts are compared byte for byte, not by collation, and the sorting, case and duplicates
  // settings are ignored.
  for (int i = 0; i < a.Count(); ++i)
    if (a.items_[i].text != b.items_[i].text || a.items_[i].object != b.items_[i].object)
      return false;
  return true;
}

}  // namespace vcl
