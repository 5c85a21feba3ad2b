// The text form format read into a plain tree, and written back. It knows nothing of classes:
// a node is a component's name, class name, stored properties in order and child components.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vcl {

struct FormValue;
using FormProps = std::vector<std::pair<std::string, FormValue>>;

struct FormValue {
  enum Kind { Int, Float, String, Ident, Set, List, Binary, Collection };

  Kind kind = Int;
  int64_t intValue = 0;            // Int (decimal, negative or $hex in the file)
  double floatValue = 0;           // Float
  std::string text;                // String (UTF-8; #N codes are code points) or Ident
  std::vector<std::string> set;    // Set: the element names
  std::vector<FormValue> list;     // List: ( item item ... )
  std::vector<uint8_t> bytes;      // Binary: { hex }
  std::vector<FormProps> items;    // Collection: < item props end ... >

  static FormValue MakeInt(int64_t v);
  static FormValue MakeFloat(double v);
  static FormValue MakeString(std::string s);
  static FormValue MakeIdent(std::string name);
  static FormValue MakeSet(std::vector<std::string> names);
  static FormValue MakeList(std::vector<FormValue> values);
  static FormValue MakeBinary(std::vector<uint8_t> data);
  static FormValue MakeCollection(std::vector<FormProps> items);

  friend bool operator==(const FormValue& a, const FormValue& b);
};

struct FormNode {
  std::string name;       // empty for an unnamed component ("object TClass")
  std::string className;
  FormProps props;        // in stored order; dotted paths ("Font.Name") are one name
  std::vector<FormNode> children;
  int line = 0;           // line of the node's "object" keyword in its source

  // The first property of that name (compared without case), or nullptr.
  const FormValue* Prop(std::string_view propName) const;

  // Equal content; the source line is not compared.
  friend bool operator==(const FormNode& a, const FormNode& b);
};

// Reads one top-level object ("object", "inherited" or "inline"). Raises EReadError with
// "sourceName:line:col: what" for the first mistake.
FormNode ParseForm(std::string_view text, const std::string& sourceName);

// Text that ParseForm reads back to an equal tree. Raises EWriteError for a value the format
// cannot hold (a float that is not finite, a name that is not an identifier path).
std::string WriteForm(const FormNode& root);

}  // namespace vcl
