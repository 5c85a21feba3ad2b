// Form streaming between form-file trees and components.
#include "platform/vcl/form_streaming.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <typeinfo>

#include "platform/vcl/controls.h"
#include "platform/vcl/exceptions.h"

namespace vcl {
namespace {

// Applies a parsed form tree to live components through their property tables, and walks the same
// tables to write a tree back. Reading goes depth first: a component takes its own values, then
// each child is created, named, parented and read in the same way. References to other components
// wait in a list until the whole tree exists, and Loaded runs last. Writing skips values that
// equal a declared default or are empty, and rebuilds the nesting from each control's Parent.
struct Reader {
  TComponent* root;
  std::string source;
  // Parents stand before their children here, and Loaded is called in this order.
  std::vector<TComponent*> loaded;
  std::vector<std::function<void()>> fixups;  // component references resolved at the end

  // An unnamed component is reported by its class name. The line is that of the node's object
  // keyword, not of the property.
  [[noreturn]] void Fail(const FormNode& node, const std::string& prop, const std::string& what) const {
    throw EReadError(source + ":" + std::to_string(node.line) + ": Error reading " +
                     (node.name.empty() ? node.className : node.name) + "." + prop + ": " + what);
  }

  // A dotted path is walked one object at a time. For "Font.Name", when no property has that full
  // name, Font must be an Object property whose getter returns an object, and Name is then looked
  // up on that object.
  void ApplyValue(TPersistent* target, TComponent* owner, const FormNode& node, const std::string& path,
                  const FormValue& value) {
    TPersistent* object = target;
    std::string rest = path;
    // A class may declare a dotted name itself (a record-like property such as Constraints).
    if (path.find('.') != std::string::npos && target->Properties().Find(path)) {
      object = target;
      rest = path;
      const PropInfo* whole = target->Properties().Find(path);
      try {
        return Assign(object, *whole, owner, value);
      } catch (const std::exception& e) {
        Fail(node, path, e.what());
      }
    }
    for (auto dot = rest.find('.'); dot != std::string::npos; dot = rest.find('.')) {
      const PropInfo* info = object->Properties().Find(rest.substr(0, dot));
      if (!info || info->kind != PropKind::Object || !info->getObject || !info->getObject(object))
        Fail(node, path, "Property " + rest.substr(0, dot) + " does not exist");
      object = info->getObject(object);
      rest = rest.substr(dot + 1);
    }
    const PropInfo* info = object->Properties().Find(rest);
    if (!info) Fail(node, path, "Property " + rest + " does not exist");
    // std::bad_any_cast is itself a std::exception, so its clause has to come first. It arises
    // when an event setter unpacks a handler of another signature.
    try {
      Assign(object, *info, owner, value);
    } catch (const std::bad_any_cast&) {
      Fail(node, path, "Method " + value.text + " has the wrong type");
    } catch (const std::exception& e) {
      Fail(node, path, e.what());
    }
  }

  // A value of a fitting kind returns from inside the switch. Each break leads to the throw at the
  // end, which ApplyValue turns into an error with source and line.
  void Assign(TPersistent* object, const PropInfo& info, TComponent* owner, const FormValue& value) {
    switch (info.kind) {
      case PropKind::Integer:
        if (value.kind == FormValue::Int) return info.setInt(object, value.intValue);
        // A name can stand for a number only where the property supplies setStr to translate it.
        if (value.kind == FormValue::Ident && info.setStr) return info.setStr(object, value.text);
        break;
      case PropKind::Float:
        if (value.kind == FormValue::Float) return info.setFloat(object, value.floatValue);
        // The tree keeps whole numbers as Int, so a stored 2 must still be accepted here and
        // becomes 2.0.
        if (value.kind == FormValue::Int) return info.setFloat(object, static_cast<double>(value.intValue));
        break;
      case PropKind::String:
        if (value.kind == FormValue::String || value.kind == FormValue::Ident) return info.setStr(object, value.text);
        break;
      case PropKind::Enum:
        if (value.kind == FormValue::Ident) return SetPropText(object, info.name, value.text);
        if (value.kind == FormValue::Int) return info.setInt(object, value.intValue);
        break;
      case PropKind::Set:
        if (value.kind == FormValue::Set) {
          // The names are joined into the bracketed text handed to SetPropText: biSystemMenu and
          // biHelp give "[biSystemMenu,biHelp]", and an empty set gives "[]".
          std::string text = "[";
          for (size_t i = 0; i < value.set.size(); ++i) text += (i ? "," : "") + value.set[i];
          return SetPropText(object, info.name, text + "]");
        }
        break;
      case PropKind::Event:
        if (value.kind == FormValue::Ident) {
          const std::any* method = root->FindMethod(value.text);
          if (!method) throw EPropertyError("Method " + value.text + " not found");
          info.setEvent(object, *method);
          // The std::any holds a callable but no name, so the name is kept on the component.
          // WriteInto reads it back through EventName; without it the handler would be missing
          // from the written tree.
          if (auto* c = dynamic_cast<TComponent*>(object)) c->SetEventName(info.name, value.text);
          return;
        }
        break;
      case PropKind::Component:
        if (value.kind == FormValue::Ident) {
          std::string name = value.text;
          auto set = info.setComponent;
          // The named component may come later in the tree, so the lookup waits until every node
          // is read. The name is copied, but object and this are captured as raw pointers, so the
          // Reader must stay alive until the fixups have run.
          fixups.push_back([this, object, set, name] {
            TComponent* c = root->FindComponent(name);
            if (!c) throw EReadError(source + ": Invalid property value: component " + name + " not found");
            set(object, c);
          });
          return;
        }
        break;
      case PropKind::Binary:
        if (value.kind == FormValue::Binary) return info.setBytes(object, value.bytes);
        break;
      case PropKind::Strings:
        if (value.kind == FormValue::List) {
          std::vector<std::string> lines;
          for (const FormValue& item : value.list) {
            // One item that is not a string rejects the whole list before the setter is called, so
            // the property is not half filled.
            if (item.kind != FormValue::String) throw EPropertyError("Invalid property value");
            lines.push_back(item.text);
          }
          return info.setStrings(object, lines);
        }
        break;
      case PropKind::Object: break;
    }
    throw EPropertyError("Invalid property value");
  }

  void ReadNode(TComponent* component, const FormNode& node) {
    component->SetState(csLoading | csReading, true);
    loaded.push_back(component);
    for (const auto& [path, value] : node.props) ApplyValue(component, component, node, path, value);
    for (const FormNode& childNode : node.children) {
      TComponent* child = nullptr;
      try {
        // Every component is created with the root as owner, however deep it is nested; the
        // enclosing component becomes its parent below.
        child = CreateComponentByClass(childNode.className, root);
      } catch (const std::exception& e) {
        throw EReadError(source + ":" + std::to_string(childNode.line) + ": " + e.what());
      }
      // The flags are set before the name and parent are assigned, so that code reacting to those
      // calls can already tell that loading is under way. ReadNode sets them again, which also
      // covers the root.
      child->SetState(csLoading | csReading, true);
      child->SetName(childNode.name);
      child->SetParentComponent(component);
      root->BindStreamedField(child);
      ReadNode(child, childNode);
    }
  }
};

}  // namespace

void ReadComponentTree(TComponent* root, const FormNode& node, const std::string& sourceName) {
  Reader reader{root, sourceName, {}, {}};
  // A root that already has a name keeps it; the name in the tree is used only for an unnamed one.
  if (root->Name().empty()) root->SetName(node.name);
  reader.ReadNode(root, node);
  for (auto& fix : reader.fixups) fix();
  // Reading ends for all components before the first Loaded call, so a Loaded that looks at a
  // sibling does not find it still marked csReading. Merging the two loops would break that.
  for (TComponent* c : reader.loaded) c->SetState(csReading, false);
  for (TComponent* c : reader.loaded) c->Loaded();
}

namespace {

void WriteInto(TPersistent* object, const TComponent* root, const std::string& prefix, FormProps& out) {
  for (const PropInfo& p : object->Properties().All()) {
    // The component's own name is carried by FormNode::name. Under a prefix, Name is an ordinary
    // property, as in "Font.Name", and must be written.
    if (p.name == "Name" && prefix.empty()) continue;
    if (p.stored && !p.stored(object)) continue;
    std::string path = prefix + p.name;
    switch (p.kind) {
      case PropKind::Integer: {
        int64_t v = p.getInt(object);
        if (p.defaultInt && *p.defaultInt == v) break;
        std::string ident = p.getStr ? p.getStr(object) : std::string();
        // The text form is used only if it starts like an identifier. If getStr returns digits,
        // the plain number is written instead.
        bool isIdent = !ident.empty() && (std::isalpha(static_cast<unsigned char>(ident[0])) || ident[0] == '_');
        out.emplace_back(path, isIdent ? FormValue::MakeIdent(ident) : FormValue::MakeInt(v));
        break;
      }
      // There is no default test for floats, so even zero is written unless the stored test
      // rejects it.
      case PropKind::Float: out.emplace_back(path, FormValue::MakeFloat(p.getFloat(object))); break;
      case PropKind::String: {
        std::string v = p.getStr(object);
        if (!v.empty()) out.emplace_back(path, FormValue::MakeString(v));
        break;
      }
      case PropKind::Enum: {
        int64_t v = p.getInt(object);
        if (p.defaultInt && *p.defaultInt == v) break;
        out.emplace_back(path, FormValue::MakeIdent(GetPropText(object, p.name)));
        break;
      }
      case PropKind::Set: {
        int64_t v = p.getInt(object);
        if (p.defaultInt && *p.defaultInt == v) break;
        std::vector<std::string> names;
        // Bit i stands for names[i]. For BorderIcons, 5 is bits 0 and 2 and gives biSystemMenu and
        // biMaximize.
        for (size_t i = 0; i < p.names.size(); ++i)
          if (v & (int64_t{1} << i)) names.push_back(p.names[i]);
        out.emplace_back(path, FormValue::MakeSet(names));
        break;
      }
      case PropKind::Object:
        // Nested values go into the same flat list with the path as prefix, which is the form
        // ApplyValue walks when reading.
        if (TPersistent* nested = p.getObject(object)) WriteInto(nested, root, path + ".", out);
        break;
      case PropKind::Event: {
        auto* c = dynamic_cast<TComponent*>(object);
        std::string name = c ? c->EventName(p.name) : std::string();
        if (!name.empty()) out.emplace_back(path, FormValue::MakeIdent(name));
        break;
      }
      case PropKind::Component: {
        TComponent* c = p.getComponent ? p.getComponent(object) : nullptr;
        if (c) out.emplace_back(path, FormValue::MakeIdent(c->Name()));
        break;
      }
      case PropKind::Strings: {
        std::vector<FormValue> items;
        for (auto& line : p.getStrings ? p.getStrings(object) : std::vector<std::string>{})
          items.push_back(FormValue::MakeString(line));
        if (!items.empty()) out.emplace_back(path, FormValue::MakeList(std::move(items)));
        break;
      }
      case PropKind::Binary: {
        std::vector<uint8_t> bytes = p.getBytes ? p.getBytes(object) : std::vector<uint8_t>{};
        if (!bytes.empty()) out.emplace_back(path, FormValue::MakeBinary(std::move(bytes)));
        break;
      }
    }
  }
}

}  // namespace

FormProps WriteProperties(TPersistent* object, const TComponent* root) {
  FormProps props;
  WriteInto(object, root, "", props);
  return props;
}

FormNode WriteComponentTree(TComponent* root) {
  FormNode node;
  node.name = root->Name();
  node.className = root->ClassName();
  node.props = WriteProperties(root, root);
  std::function<void(TWinControl*, FormNode&)> addChildren;
  // Children are written under the control that holds them; other components under the root.
  std::vector<TComponent*> placed;
  addChildren = [&](TWinControl* container, FormNode& into) {
    for (int i = 0; i < root->ComponentCount(); ++i) {
      TComponent* c = root->Components(i);
      auto* control = dynamic_cast<TControl*>(c);
      TWinControl* parent = control ? control->Parent() : nullptr;
      // With a container, only its direct children match. With nullptr, components that are not
      // controls, controls without a parent and those placed directly on the root match.
      bool belongsHere = container ? parent == container : parent == nullptr || parent == root;
      if (!belongsHere || std::find(placed.begin(), placed.end(), c) != placed.end()) continue;
      placed.push_back(c);
      FormNode child;
      child.name = c->Name();
      child.className = c->ClassName();
      child.props = WriteProperties(c, root);
      if (auto* wc = dynamic_cast<TWinControl*>(c)) addChildren(wc, child);
      into.children.push_back(std::move(child));
    }
  };
  addChildren(dynamic_cast<TWinControl*>(root), node);
  // The second pass picks up what the first could not place, such as non-visual components, so
  // these follow the root's controls. The placed list stops those controls from being written
  // twice. A root that is not a TWinControl had the nullptr pass already.
  if (dynamic_cast<TWinControl*>(root)) addChildren(nullptr, node);
  return node;
}

}  // namespace vcl
