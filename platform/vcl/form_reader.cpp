// Reader and writer of the text form format: a recursive-descent parser over the characters,
// with line and column kept for error reports, and a writer in the same layout.
#include "platform/vcl/form_reader.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "platform/vcl/exceptions.h"
#include "platform/vcl/sysutils.h"

namespace vcl {

// ---- values -------------------------------------------------------------------------------

FormValue FormValue::MakeInt(int64_t v) {
  // Each of these makers sets kind and the one member that belongs to it; the other members keep
  // their initial values and must not be read for that kind.
  FormValue f;
  f.kind = Int;
  f.intValue = v;
  return f;
}
FormValue FormValue::MakeFloat(double v) {
  FormValue f;
  f.kind = Float;
  f.floatValue = v;
  return f;
}
FormValue FormValue::MakeString(std::string s) {
  FormValue f;
  f.kind = String;
  f.text = std::move(s);
  return f;
}
// Identifiers share the text member with strings, so kind alone tells the word True from the
// quoted 'True'.
FormValue FormValue::MakeIdent(std::string name) {
  FormValue f;
  f.kind = Ident;
  f.text = std::move(name);
  return f;
}
FormValue FormValue::MakeSet(std::vector<std::string> names) {
  FormValue f;
  f.kind = Set;
  f.set = std::move(names);
  return f;
}
FormValue FormValue::MakeList(std::vector<FormValue> values) {
  FormValue f;
  f.kind = List;
  f.list = std::move(values);
  return f;
}
FormValue FormValue::MakeBinary(std::vector<uint8_t> data) {
  FormValue f;
  f.kind = Binary;
  f.bytes = std::move(data);
  return f;
}
FormValue FormValue::MakeCollection(std::vector<FormProps> items) {
  FormValue f;
  f.kind = Collection;
  f.items = std::move(items);
  return f;
}

// Values of different kinds are unequal even when they look alike: the integer 1 does not equal
// the float 1.0. Within a kind just the matching member is compared, floats exactly, and lists and
// collections element by element in order.
bool operator==(const FormValue& a, const FormValue& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case FormValue::Int: return a.intValue == b.intValue;
    case FormValue::Float: return a.floatValue == b.floatValue;
    case FormValue::String:
    case FormValue::Ident: return a.text == b.text;
    case FormValue::Set: return a.set == b.set;
    case FormValue::List: return a.list == b.list;
    case FormValue::Binary: return a.bytes == b.bytes;
    case FormValue::Collection: return a.items == b.items;
  }
  return false;
}

// Returns the first match, so a later duplicate of a name is hidden, and null if there is none.
// The pointer leads into props and becomes invalid when that vector is changed.
const FormValue* FormNode::Prop(std::string_view propName) const {
  for (const auto& [n, v] : props)
    if (SameText(n, propName)) return &v;
  return nullptr;
}

// The source line is left out, so the same form read from differently laid out text compares
// equal. The order of properties and children does count.
bool operator==(const FormNode& a, const FormNode& b) {
  return a.name == b.name && a.className == b.className && a.props == b.props &&
         a.children == b.children;
}

// ---- reader -------------------------------------------------------------------------------

namespace {

// Limits the recursion so that deeply nested text gives an error report instead of exhausting the
// stack. Objects and values count towards the same depth: 256 is accepted, 257 is refused.
constexpr int kMaxDepth = 256;

// Plain ASCII ranges, independent of the locale; bytes of multi-byte UTF-8 characters do not
// belong to identifiers.
bool IsIdentStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool IsIdentChar(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9'); }
bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// The caller must have checked IsHex. Setting bit 0x20 turns a capital into its small letter: 'F'
// becomes 'f', and 'f' - 'a' + 10 is 15.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// The caller has already refused surrogates and values above 0x10FFFF. For example, 0xE9 takes the
// two-byte branch: 0xC0 | 3 and 0x80 | 0x29 give C3 A9.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Reads the text once from front to back. pos_ is the next unread character; each Parse method
// starts on the first character of its construct and leaves pos_ just after it. An error throws,
// so no partial tree is returned.
class Parser {
 public:
  Parser(std::string_view text, const std::string& source) : text_(text), source_(source) {
    // A UTF-8 byte order mark is dropped before counting starts, so the first real character is at
    // column 1.
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") text_.remove_prefix(3);
  }

  // The text must hold exactly one root object, with nothing but blanks around it.
  FormNode ParseRoot() {
    SkipBlanks();
    if (AtEnd()) Fail("empty form: expected 'object'");
    if (!AtObjectKeyword()) Fail("expected 'object', 'inherited' or 'inline'");
    FormNode root = ParseObject(0);
    SkipBlanks();
    if (!AtEnd()) Fail("unexpected text after the final 'end'");
    return root;
  }

 private:
  // A saved position, so that an error found later can be reported where the construct began.
  struct Mark {
    size_t pos;
    int line, col;
  };

  bool AtEnd() const { return pos_ >= text_.size(); }
  // Yields '\0' past the end, which lets the loops over digits and letters stop without a separate
  // end test. A real NUL in the text looks the same, so callers ask AtEnd where the difference
  // matters.
  char Peek(size_t ahead = 0) const {
    return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
  }
  // Must not be called at the end of the text. All movement goes through here, which keeps line
  // and column in step with pos_.
  void Advance() {
    char c = text_[pos_++];
    if (c == '\n') {
      ++line_;
      col_ = 1;
    } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      ++col_;  // columns count characters, not UTF-8 continuation bytes
    }
  }
  // Every byte up to the space counts as blank, line ends included. The unsigned cast matters
  // where char is signed: UTF-8 bytes would be negative and be skipped as blanks.
  void SkipBlanks() {
    while (!AtEnd() && static_cast<unsigned char>(Peek()) <= ' ') Advance();
  }
  Mark Here() const { return {pos_, line_, col_}; }

  // The report has the form source:line:column: text.
  [[noreturn]] void FailAt(const Mark& m, const std::string& what) const {
    throw EReadError(source_ + ":" + std::to_string(m.line) + ":" + std::to_string(m.col) + ": " +
                     what);
  }
  [[noreturn]] void Fail(const std::string& what) const { FailAt(Here(), what); }

  std::string Describe() const {
    if (AtEnd()) return "end of file";
    char c = Peek();
    // A control character is shown by its number, such as #10 for a line feed, because printing it
    // would break up the message.
    if (static_cast<unsigned char>(c) < ' ') return "character #" + std::to_string(int(c));
    std::string quoted(1, '\'');  // built by appends: GCC 12 -O3 misreads "'" + string as overlapping
    quoted += c;
    quoted += '\'';
    return quoted;
  }

  void Expect(char c, const std::string& context) {
    SkipBlanks();
    if (Peek() != c || AtEnd())
      Fail("expected '" + std::string(1, c) + "' " + context + ", found " + Describe());
    Advance();
  }

  // Looks at the word without moving, so the caller can still decide to read it as something else.
  // Dots are not part of it.
  std::string PeekWord() const {
    size_t p = pos_;
    while (p < text_.size() && IsIdentChar(text_[p])) ++p;
    return std::string(text_.substr(pos_, p - pos_));
  }
  // Compares the whole word, so a property named endpoint is not taken for the keyword end.
  bool AtKeyword(std::string_view kw) const {
    return IsIdentStart(Peek()) && SameText(PeekWord(), kw);
  }
  bool AtObjectKeyword() const {
    return AtKeyword("object") || AtKeyword("inherited") || AtKeyword("inline");
  }
  void SkipWord() {
    while (!AtEnd() && IsIdentChar(Peek())) Advance();
  }

  std::string ReadIdent(const std::string& what) {
    SkipBlanks();
    if (!IsIdentStart(Peek())) Fail("expected " + what + ", found " + Describe());
    std::string s;
    while (!AtEnd() && IsIdentChar(Peek())) {
      s += Peek();
      Advance();
    }
    return s;
  }
  // ident ('.' ident)*
  std::string ReadPath(const std::string& what) {
    std::string s = ReadIdent(what);
    // The dot counts just when a name follows directly, so blanks around a dot end the path.
    while (Peek() == '.' && IsIdentStart(Peek(1))) {
      Advance();
      s += '.';
      s += ReadIdent(what);
    }
    return s;
  }

  void CheckDepth(int depth) const {
    if (depth > kMaxDepth) Fail("nesting deeper than " + std::to_string(kMaxDepth) + " levels");
  }

  // Called with pos_ on the opening keyword. All three keywords are read alike, and which one
  // stood there is not recorded in the node.
  FormNode ParseObject(int depth) {
    CheckDepth(depth);
    FormNode node;
    const Mark start = Here();
    node.line = start.line;
    SkipWord();  // object / inherited / inline
    std::string first = ReadIdent("a component name or class name");
    SkipBlanks();
    // With a colon the first word is the component name and the second its class; without one the
    // single word is the class and the name stays empty.
    if (Peek() == ':') {
      Advance();
      node.name = std::move(first);
      node.className = ReadIdent("a class name after ':'");
    } else {
      node.className = std::move(first);
    }
    const std::string label = node.name.empty() ? node.className : node.name;
    while (true) {
      SkipBlanks();
      if (AtEnd())
        Fail("missing 'end' of object " + label + " opened at line " + std::to_string(start.line));
      // The keywords are tested before properties, so a property name cannot begin with one of
      // them as its first word.
      if (AtKeyword("end")) {
        SkipWord();
        return node;
      }
      if (AtObjectKeyword()) {
        // Children and properties may be mixed in the text. They go into separate vectors, so
        // their order relative to each other is lost.
        node.children.push_back(ParseObject(depth + 1));
        continue;
      }
      node.props.push_back(ParseProperty("a property name, 'object' or 'end' in " + label, depth));
    }
  }

  // `expected` says what may stand here, for the report when it is none of them.
  std::pair<std::string, FormValue> ParseProperty(const std::string& expected, int depth) {
    std::string name = ReadPath(expected);
    Expect('=', "after property " + name);
    SkipBlanks();
    // A value lies one level below its owner, which makes nested lists and collections count
    // towards kMaxDepth.
    return {name, ParseValue(name, depth + 1)};
  }

  // The first character alone decides the kind of value, so no branch has to back up and try
  // another.
  FormValue ParseValue(const std::string& prop, int depth) {
    CheckDepth(depth);
    SkipBlanks();
    char c = Peek();
    if (AtEnd()) Fail("expected a value for " + prop + ", found end of file");
    if (c == '-' || c == '$' || (c >= '0' && c <= '9')) return ParseNumber(prop);
    if (c == '\'' || c == '#') return FormValue::MakeString(ParseStringSum(prop));
    if (IsIdentStart(c)) {
      // Catches a property left without a value. Otherwise the `end` that closes the object would
      // be taken as an identifier and the error would show up much later.
      if (AtKeyword("end") || AtObjectKeyword()) Fail("expected a value for " + prop + ", found '" + PeekWord() + "'");
      return FormValue::MakeIdent(ReadPath("an identifier"));
    }
    if (c == '[') return ParseSet(prop);
    if (c == '(') return ParseList(prop, depth);
    if (c == '{') return ParseBinary(prop);
    if (c == '<') return ParseCollection(prop, depth);
    Fail("expected a value for " + prop + ", found " + Describe());
  }

  // Reads a decimal integer, a hexadecimal integer after '$', or a float. Decimal text is gathered
  // in s and converted once its extent and kind are known.
  FormValue ParseNumber(const std::string& prop) {
    const Mark start = Here();
    std::string s;
    bool negative = false;
    if (Peek() == '-') {
      negative = true;
      Advance();
    }
    if (Peek() == '$') {
      Advance();
      uint64_t v = 0;
      int digits = 0;
      while (IsHex(Peek())) {
        // If the top four bits are in use, another digit would push them out. Sixteen significant
        // digits fit and a seventeenth fails; leading zeros do not count.
        if (v >> 60) FailAt(start, "number out of range for " + prop);
        v = v * 16 + static_cast<uint64_t>(HexValue(Peek()));
        ++digits;
        Advance();
      }
      if (digits == 0) Fail("expected hexadecimal digits after '$' in " + prop);
      CheckNumberEnd(prop);
      // $FFFFFFFFFFFFFFFF reads as -1, as a 64-bit pattern
      int64_t iv = static_cast<int64_t>(v);
      return FormValue::MakeInt(negative ? -iv : iv);
    }
    // The sign is converted together with the digits, because -9223372036854775808 fits in 64 bits
    // while its positive counterpart does not.
    if (negative) s += '-';
    bool isFloat = false;
    auto digitsRun = [&] {
      size_t n = 0;
      while (Peek() >= '0' && Peek() <= '9') {
        s += Peek();
        Advance();
        ++n;
      }
      return n;
    };
    if (digitsRun() == 0) Fail("expected digits in the value of " + prop);
    // A dot needs a digit after it to belong to the number; in "5." it is left for CheckNumberEnd
    // to reject.
    if (Peek() == '.' && Peek(1) >= '0' && Peek(1) <= '9') {
      isFloat = true;
      s += '.';
      Advance();
      digitsRun();
    }
    if (Peek() == 'e' || Peek() == 'E') {
      // An exponent makes a float even without a dot: 1e3 is read as 1000.0, not as an integer.
      isFloat = true;
      s += 'e';
      Advance();
      if (Peek() == '+' || Peek() == '-') {
        s += Peek();
        Advance();
      }
      if (digitsRun() == 0) Fail("expected exponent digits in the value of " + prop);
    }
    CheckNumberEnd(prop);
    const char* b = s.data();
    const char* e = s.data() + s.size();
    if (isFloat) {
      double d = 0;
      // from_chars ignores the locale, so the decimal separator is a dot everywhere.
      auto r = std::from_chars(b, e, d);
      if (r.ec != std::errc() || !std::isfinite(d)) FailAt(start, "number out of range for " + prop);
      return FormValue::MakeFloat(d);
    }
    int64_t v = 0;
    auto r = std::from_chars(b, e, v);
    if (r.ec != std::errc()) FailAt(start, "number out of range for " + prop);
    return FormValue::MakeInt(v);
  }

  // A number must end at a character that cannot continue it. "12abc" and "1.2.3" are therefore
  // errors instead of being split into a number and further text.
  void CheckNumberEnd(const std::string& prop) {
    if (IsIdentChar(Peek()) || Peek() == '.')
      Fail("unexpected " + Describe() + " in the number of " + prop);
  }

  // 'text'#13#10'more' with no blanks between the parts.
  std::string ParseStringChain(const std::string& prop) {
    std::string out;
    bool any = false;
    while (Peek() == '\'' || Peek() == '#') {
      any = true;
      if (Peek() == '\'') {
        const Mark open = Here();
        Advance();
        while (true) {
          // A quoted part may not run over a line end. The report points at its opening quote.
          if (AtEnd() || Peek() == '\n' || Peek() == '\r')
            FailAt(open, "unterminated string in " + prop);
          // After one quote the next character decides: anything else closes the part, while a
          // second quote falls through and is added once. So 'it''s' gives it's.
          if (Peek() == '\'') {
            Advance();
            if (Peek() != '\'') break;
          }
          out += Peek();
          Advance();
        }
      } else {
        const Mark hash = Here();
        Advance();
        uint32_t cp = 0;
        int digits = 0;
        if (Peek() == '$') {
          Advance();
          // The bound in the loop stops cp before it can overflow. The largest value it can reach,
          // 0x10FFFFF, still fits in 32 bits and is refused below.
          while (IsHex(Peek()) && cp <= 0x10FFFF) {
            cp = cp * 16 + static_cast<uint32_t>(HexValue(Peek()));
            ++digits;
            Advance();
          }
        } else {
          while (Peek() >= '0' && Peek() <= '9' && cp <= 0x10FFFF) {
            cp = cp * 10 + static_cast<uint32_t>(Peek() - '0');
            ++digits;
            Advance();
          }
        }
        if (digits == 0) FailAt(hash, "expected a character code after '#' in " + prop);
        // Surrogate codes are refused because they are not characters and have no valid UTF-8
        // form.
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
          FailAt(hash, "character code out of range in " + prop);
        AppendUtf8(out, cp);
      }
    }
    // ParseValue starts a string just on a quote or '#', so an empty chain can occur only after a
    // '+'.
    if (!any) Fail("expected a string after '+' in " + prop + ", found " + Describe());
    return out;
  }

  // chain ('+' chain)*, the parts across lines
  std::string ParseStringSum(const std::string& prop) {
    // Parts are joined across blanks and lines just when a '+' stands between them. Two strings in
    // a list without one stay two values.
    std::string out = ParseStringChain(prop);
    while (true) {
      SkipBlanks();
      if (Peek() != '+') return out;
      Advance();
      SkipBlanks();
      out += ParseStringChain(prop);
    }
  }

  // Names are kept in written order, duplicates included. A comma must be followed by another
  // name, so [a,] is an error.
  FormValue ParseSet(const std::string& prop) {
    Advance();  // [
    std::vector<std::string> names;
    SkipBlanks();
    if (Peek() == ']') {
      Advance();
      return FormValue::MakeSet(std::move(names));
    }
    while (true) {
      names.push_back(ReadIdent("a set element in " + prop));
      SkipBlanks();
      if (Peek() == ']') {
        Advance();
        return FormValue::MakeSet(std::move(names));
      }
      if (Peek() != ',') Fail("expected ',' or ']' in the set of " + prop + ", found " + Describe());
      Advance();
    }
  }

  // The elements are separated by blanks, not commas, and may be of different kinds: (1 'two' 3.0)
  // has three.
  FormValue ParseList(const std::string& prop, int depth) {
    Advance();  // (
    std::vector<FormValue> values;
    while (true) {
      SkipBlanks();
      if (AtEnd()) Fail("missing ')' at the end of the list of " + prop);
      if (Peek() == ')') {
        Advance();
        return FormValue::MakeList(std::move(values));
      }
      values.push_back(ParseValue(prop, depth + 1));
    }
  }

  FormValue ParseBinary(const std::string& prop) {
    const Mark open = Here();
    Advance();  // {
    std::vector<uint8_t> bytes;
    // Holds the first digit of a byte until the second arrives; -1 means none is waiting. Blanks
    // may fall between the two. For 4A it holds 4, and the byte becomes 4 * 16 + 10 = 74.
    int pending = -1;
    while (true) {
      SkipBlanks();
      if (AtEnd()) FailAt(open, "missing '}' at the end of the data of " + prop);
      char c = Peek();
      if (c == '}') {
        // A digit still waiting at the closing brace is half a byte, so the data is refused rather
        // than padded.
        if (pending >= 0) Fail("odd number of hexadecimal digits in the data of " + prop);
        Advance();
        return FormValue::MakeBinary(std::move(bytes));
      }
      if (!IsHex(c)) Fail("unexpected " + Describe() + " in the data of " + prop);
      if (pending < 0) {
        pending = HexValue(c);
      } else {
        bytes.push_back(static_cast<uint8_t>(pending * 16 + HexValue(c)));
        pending = -1;
      }
      Advance();
    }
  }

  // Each item is a list of properties between `item` and `end`, without a name or class of its
  // own.
  FormValue ParseCollection(const std::string& prop, int depth) {
    Advance();  // <
    std::vector<FormProps> items;
    while (true) {
      SkipBlanks();
      if (AtEnd()) Fail("missing '>' at the end of the collection " + prop);
      if (Peek() == '>') {
        Advance();
        return FormValue::MakeCollection(std::move(items));
      }
      if (!AtKeyword("item")) Fail("expected 'item' or '>' in the collection " + prop + ", found " + Describe());
      // Kept so that an item without its `end` is reported where the item began, not at the end of
      // the text.
      const Mark itemStart = Here();
      SkipWord();
      FormProps props;
      while (true) {
        SkipBlanks();
        if (AtEnd())
          FailAt(itemStart, "missing 'end' of an item of " + prop);
        if (AtKeyword("end")) {
          SkipWord();
          break;
        }
        // The item counts as a level and ParseProperty adds another, so a value in an item lies
        // two levels below the collection.
        props.push_back(ParseProperty("a property name or 'end' in an item of " + prop, depth + 1));
      }
      items.push_back(std::move(props));
    }
  }

  // Neither the text nor the source name is copied; both must outlive the parser.
  std::string_view text_;
  const std::string& source_;
  size_t pos_ = 0;
  int line_ = 1, col_ = 1;
};

// ---- writer -------------------------------------------------------------------------------

constexpr size_t kStringLine = 64;   // characters of string text a line before a "+" break
constexpr size_t kBinaryLine = 32;   // bytes a line of binary data

// Accepts the paths that ReadPath reads. atStart is true while a segment still needs its first
// character, so ".a", "a..b" and "a." are refused, as is empty text.
bool IsPath(std::string_view s) {
  if (s.empty()) return false;
  bool atStart = true;
  for (char c : s) {
    if (c == '.') {
      if (atStart) return false;
      atStart = true;
    } else if (atStart ? IsIdentStart(c) : IsIdentChar(c)) {
      atStart = false;
    } else {
      return false;
    }
  }
  return !atStart;
}

bool IsIdent(std::string_view s) { return IsPath(s) && s.find('.') == std::string_view::npos; }

// Stops a name the reader's identifier grammar would reject, such as one with a blank, from
// getting into the text.
void CheckName(std::string_view s, bool dotted, const char* what) {
  if (!(dotted ? IsPath(s) : IsIdent(s)))
    throw EWriteError(std::string("cannot store ") + what + " '" + std::string(s) + "'");
}

// Appends to one string while walking the tree. The level passed down sets the indentation.
class Writer {
 public:
  // Moves the text out, so call it once, after the last write.
  std::string Take() { return std::move(out_); }

  // Writes the keyword `object` whatever keyword the node was read with, and puts all properties
  // before the children.
  void Object(const FormNode& n, int level) {
    CheckName(n.className, false, "class name");
    Indent(level);
    out_ += "object ";
    if (!n.name.empty()) {
      CheckName(n.name, false, "component name");
      out_ += n.name + ": ";
    }
    out_ += n.className + "\n";
    Props(n.props, level + 1);
    for (const FormNode& child : n.children) Object(child, level + 1);
    Indent(level);
    out_ += "end\n";
  }

 private:
  void Indent(int level) { out_.append(static_cast<size_t>(level) * 2, ' '); }

  void Props(const FormProps& props, int level) {
    for (const auto& [name, value] : props) {
      CheckName(name, true, "property name");
      Indent(level);
      out_ += name + " = ";
      Value(value, level);
      out_ += "\n";
    }
  }

  void Value(const FormValue& v, int level) {
    switch (v.kind) {
      case FormValue::Int: out_ += std::to_string(v.intValue); break;
      case FormValue::Float: out_ += Float(v.floatValue); break;
      case FormValue::String: String(v.text, level); break;
      case FormValue::Ident:
        CheckName(v.text, true, "identifier");
        out_ += v.text;
        break;
      case FormValue::Set: SetValue(v.set); break;
      case FormValue::List: List(v.list, level); break;
      case FormValue::Binary: Binary(v.bytes, level); break;
      case FormValue::Collection: Collection(v.items, level); break;
    }
  }

  static std::string Float(double d) {
    // Infinities and NaN have no form that ParseNumber accepts.
    if (!std::isfinite(d)) throw EWriteError("cannot store a float that is not finite");
    char buf[64];
    // Gives the shortest digits that read back as exactly the same double, independent of the
    // locale.
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    std::string s(buf, r.ptr);
    size_t e = s.find('e');
    if (e != std::string::npos) s[e] = 'E';
    // Shown as a float, so that it reads back as one.
    if (s.find_first_of(".E") == std::string::npos) s += ".0";
    return s;
  }

  // Printable runs in quotes, control characters as #N; long texts go on "+" lines.
  void String(const std::string& s, int level) {
    if (s.empty()) {
      out_ += "''";
      return;
    }
    // Counts characters since the last break. quoted tells whether a quote is open and must be
    // closed before a break, a #N code or the end.
    size_t lineLen = 0;
    bool quoted = false;
    for (size_t i = 0; i < s.size(); ++i) {
      const auto c = static_cast<unsigned char>(s[i]);
      const bool continuation = (c & 0xC0) == 0x80;
      // The break waits for the first byte of a character, so a multi-byte UTF-8 character is not
      // split between two lines.
      if (lineLen >= kStringLine && !continuation) {
        if (quoted) out_ += '\'';
        quoted = false;
        out_ += " +\n";
        Indent(level + 1);
        lineLen = 0;
      }
      // Control characters stand outside the quotes, so a followed by CR, LF and b is written as
      // 'a'#13#10'b'. Bytes from 0x80 up are written as they are, inside the quotes.
      if (c < ' ' || c == 0x7F) {
        if (quoted) out_ += '\'';
        quoted = false;
        out_ += '#';
        out_ += std::to_string(c);
      } else {
        if (!quoted) out_ += '\'';
        quoted = true;
        out_ += static_cast<char>(c);
        // A quote in the text is doubled, which ParseStringChain turns back into one.
        if (c == '\'') out_ += '\'';
      }
      if (!continuation) ++lineLen;
    }
    if (quoted) out_ += '\'';
  }

  void SetValue(const std::vector<std::string>& names) {
    out_ += '[';
    for (size_t i = 0; i < names.size(); ++i) {
      CheckName(names[i], false, "set element");
      if (i) out_ += ", ";
      out_ += names[i];
    }
    out_ += ']';
  }

  // Each element goes on its own line, one level deeper than the property; an empty list is
  // written as ().
  void List(const std::vector<FormValue>& values, int level) {
    out_ += '(';
    for (const FormValue& v : values) {
      out_ += '\n';
      Indent(level + 1);
      Value(v, level + 1);
    }
    out_ += ')';
  }

  void Binary(const std::vector<uint8_t>& bytes, int level) {
    static const char kHex[] = "0123456789ABCDEF";
    out_ += '{';
    for (size_t i = 0; i < bytes.size(); ++i) {
      // True for the first byte as well, so the data starts on a line of its own. 33 bytes take
      // two lines, 32 on the first and 1 on the second.
      if (i % kBinaryLine == 0) {
        out_ += '\n';
        Indent(level + 1);
      }
      // The high four bits come first, in the order ParseBinary puts them together: 74 is written
      // as 4A.
      out_ += kHex[bytes[i] >> 4];
      out_ += kHex[bytes[i] & 15];
    }
    out_ += '}';
  }

  void Collection(const std::vector<FormProps>& items, int level) {
    out_ += '<';
    for (const FormProps& item : items) {
      out_ += '\n';
      Indent(level + 1);
      out_ += "item\n";
      // The properties of an item stand two levels below the property that holds the collection,
      // one for the item and one for its content.
      Props(item, level + 2);
      Indent(level + 1);
      out_ += "end";
    }
    out_ += '>';
  }

  std::string out_;
};

}  // namespace

// The parser lives for this one call, so the references it holds to the arguments stay valid.
// sourceName appears just in error messages.
FormNode ParseForm(std::string_view text, const std::string& sourceName) {
  return Parser(text, sourceName).ParseRoot();
}

// If a name or float cannot be stored, EWriteError leaves this function and the text written so
// far is discarded with the writer.
std::string WriteForm(const FormNode& root) {
  Writer w;
  w.Object(root, 0);
  return w.Take();
}

}  // namespace vcl
