// Component model and properties by name.
#include "platform/vcl/classes.h"

#include <algorithm>
#include <strings.h>

#include "platform/vcl/exceptions.h"
#include "platform/win/window.h"

namespace vcl {

// Keeps published properties, component ownership and creation by class name, and turns property
// values into text and back. GetPropText and SetPropText walk a dotted path through Resolve, which
// asks each object for its property table and then calls the accessors stored in the entry found.
// That table is built on first use by DefineProperties. Components form a tree in which the owner
// deletes its children, while free notifications link components outside that tree. Both kinds of
// link are undone in the TComponent destructor, whose order of steps matters.
PropInfo& PropList::Add(PropInfo info) {
  for (auto& p : props_) {
    if (strcasecmp(p.name.c_str(), info.name.c_str()) == 0) {
      p = std::move(info);  // a descendant redeclares an inherited property
      return p;
    }
  }
  // May move the stored entries, so a reference returned by an earlier Add must not be used after
  // this one.
  props_.push_back(std::move(info));
  return props_.back();
}

const PropInfo* PropList::Find(const std::string& name) const {
  for (const auto& p : props_)
    if (strcasecmp(p.name.c_str(), name.c_str()) == 0) return &p;
  return nullptr;
}

const PropList& TPersistent::Properties() {
  // Built on first use rather than in a constructor, so the virtual call reaches the most derived
  // DefineProperties. Afterwards the list stays unchanged, and pointers into it last as long as
  // the object.
  if (!props_) {
    props_ = std::make_unique<PropList>();
    DefineProperties(*props_);
  }
  return *props_;
}

// Reached when no override accepts the source, so an unsupported pair of classes raises instead of
// copying nothing.
void TPersistent::Assign(const TPersistent& source) {
  throw EConvertError("Cannot assign a " + source.ClassName() + " to a " + ClassName());
}

// ---- TComponent -----------------------------------------------------------------------

TComponent::TComponent(TComponent* owner) {
  if (owner) {
    // The designing state is taken over once here; later changes reach owned components through
    // SetDesigning.
    if (owner->IsDesigning()) state_ |= csDesigning;
    owner->InsertComponent(this);
  }
}

TComponent::~TComponent() {
  // Set before anything else, so that owned components freed below see it and skip notifying this
  // owner.
  state_ |= csDestroying;
  // Both halves of a link are removed before the other side is told, so its Notification may
  // change free notifications without disturbing this loop. Descendant destructors have already
  // run by now, so receivers should use the pointer for comparison only.
  while (!freeNotifies_.empty()) {
    TComponent* other = freeNotifies_.back();
    freeNotifies_.pop_back();
    other->freeNotifies_.erase(std::remove(other->freeNotifies_.begin(), other->freeNotifies_.end(), this),
                               other->freeNotifies_.end());
    other->Notification(this, opRemove);
  }
  while (!components_.empty()) {
    // Free owned components last-created first; each detaches itself from this list.
    TComponent* last = components_.back().get();
    // The loop ends because the child's destructor calls RemoveComponent here, which releases the
    // unique_ptr and erases the entry. Without that release the child would be deleted twice.
    delete last;
  }
  // The owner hears of it while this component is still in its list, then drops it. The default
  // Notification skips the component being freed.
  if (owner_ && !owner_->HasState(csDestroying)) owner_->Notification(this, opRemove);
  if (owner_) owner_->RemoveComponent(this);
}

void TComponent::FreeNotification(TComponent* component) {
  if (!component || component == this) return;
  // Links are added and removed on both sides together, so checking this side is enough to keep a
  // single entry on each.
  if (std::find(freeNotifies_.begin(), freeNotifies_.end(), component) != freeNotifies_.end()) return;
  freeNotifies_.push_back(component);
  component->freeNotifies_.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* component) {
  if (!component) return;
  freeNotifies_.erase(std::remove(freeNotifies_.begin(), freeNotifies_.end(), component), freeNotifies_.end());
  component->freeNotifies_.erase(
      std::remove(component->freeNotifies_.begin(), component->freeNotifies_.end(), this),
      component->freeNotifies_.end());
}

void TComponent::Notification(TComponent* component, TOperation operation) {
  // Walks backwards and checks the index again, since a handler may free siblings and shorten the
  // list. If three components shrink to one while i is 2, index 1 is skipped and 0 is still told.
  for (size_t i = components_.size(); i-- > 0;)
    if (i < components_.size() && components_[i].get() != component) components_[i]->Notification(component, operation);
}

namespace {
// Forgets its component when something else frees that first.
class FreeWatch : public TComponent {
 public:
  explicit FreeWatch(TComponent* target) : TComponent(nullptr), target_(target) { FreeNotification(target); }
  void Notification(TComponent* component, TOperation operation) override {
    if (operation == opRemove && component == target_) target_ = nullptr;
  }
  TComponent* Take() {
    // Unlinks before handing the target over, so deleting it does not call back into this watch.
    // Returns null when the target has already gone, and deleting null does nothing.
    TComponent* t = target_;
    if (t) RemoveFreeNotification(t);
    target_ = nullptr;
    return t;
  }

 private:
  TComponent* target_;
};
}  // namespace

void FreeAfterDispatch(TComponent* component) {
  if (!component) return;
  // Shared by all copies of the callback, because the target's notification list holds the watch's
  // address. If a component is queued twice, the first callback deletes it and the second watch
  // forgets it.
  auto watch = std::make_shared<FreeWatch>(component);
  win::RunAfterOutermostDispatch([watch] { delete watch->Take(); });
}

void TComponent::DefineProperties(PropList& list) {
  PropInfo name;
  name.name = "Name";
  name.kind = PropKind::String;
  name.getStr = [](TPersistent* o) { return static_cast<TComponent*>(o)->Name(); };
  name.setStr = [](TPersistent* o, const std::string& v) { static_cast<TComponent*>(o)->SetName(v); };
  list.Add(std::move(name));
  PropInfo tag;
  tag.name = "Tag";
  tag.kind = PropKind::Integer;
  tag.getInt = [](TPersistent* o) { return static_cast<TComponent*>(o)->Tag(); };
  tag.setInt = [](TPersistent* o, int64_t v) { static_cast<TComponent*>(o)->SetTag(v); };
  tag.defaultInt = 0;
  list.Add(std::move(tag));
}

void TComponent::SetName(const std::string& name) { name_ = name; }

// Looks only at directly owned components, in insertion order, so the earliest match wins.
TComponent* TComponent::FindComponent(const std::string& name) const {
  for (const auto& c : components_)
    if (strcasecmp(c->Name().c_str(), name.c_str()) == 0) return c.get();
  return nullptr;
}

void TComponent::SetState(uint32_t flag, bool on) {
  if (on)
    state_ |= flag;
  else
    state_ &= ~flag;
}

void TComponent::SetDesigning(bool designing) {
  SetState(csDesigning, designing);
  for (auto& c : components_) c->SetDesigning(designing);
}

void TComponent::Loaded() { SetState(csLoading, false); }

void TComponent::PublishMethod(const std::string& name, std::any method) { methods_[name] = std::move(method); }

const std::any* TComponent::FindMethod(const std::string& name) const {
  for (const auto& [key, value] : methods_)
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return &value;
  return nullptr;
}

void TComponent::BindField(const std::string& name, std::function<void(TComponent*)> bind) {
  fields_[name] = std::move(bind);
}

// A component whose name matches no binding is passed over silently.
void TComponent::BindStreamedField(TComponent* component) {
  for (const auto& [key, bind] : fields_)
    if (strcasecmp(key.c_str(), component->Name().c_str()) == 0) bind(component);
}

std::string TComponent::EventName(const std::string& prop) const {
  auto it = eventNames_.find(prop);
  return it == eventNames_.end() ? std::string() : it->second;
}

// Takes ownership, so the component must come from new and have no owner yet.
void TComponent::InsertComponent(TComponent* component) {
  component->owner_ = this;
  components_.emplace_back(component);
}

void TComponent::RemoveComponent(TComponent* component) {
  auto it = std::find_if(components_.begin(), components_.end(),
                         [&](const auto& p) { return p.get() == component; });
  if (it == components_.end()) return;
  it->release();  // the component is being deleted by its own destructor
  components_.erase(it);
  component->owner_ = nullptr;
}

// ---- class registry --------------------------------------------------------------------

namespace {
std::map<std::string, ComponentFactory>& Factories() {
  // Created on first call and never destroyed, so classes can register during static
  // initialization in any order.
  static auto* factories = new std::map<std::string, ComponentFactory>;
  return *factories;
}
}  // namespace

void RegisterComponentClass(const std::string& className, ComponentFactory factory) {
  Factories()[className] = std::move(factory);
}

TComponent* CreateComponentByClass(const std::string& className, TComponent* owner) {
  // The caller gets a plain pointer, so an owner is required to free the component later.
  if (!owner) throw EComponentError("Component of class " + className + " needs an owner");
  for (const auto& [name, factory] : Factories())
    if (strcasecmp(name.c_str(), className.c_str()) == 0) return factory(owner);
  throw EClassNotFound("Class " + className + " not found");
}

// ---- properties as text -----------------------------------------------------------------

namespace {

struct Resolved {
  TPersistent* object;
  const PropInfo* info;
};

// For "Font.Size", the first round finds Font and moves to the object it returns; the second finds
// Size there and returns that object with its entry. Each step before the last must be an object
// property with a non-null value.
Resolved Resolve(TPersistent* object, const std::string& path) {
  std::string rest = path;
  for (;;) {
    auto dot = rest.find('.');
    std::string head = rest.substr(0, dot);
    const PropInfo* info = object->Properties().Find(head);
    if (!info) throw EPropertyError("Unknown property: " + path);
    if (dot == std::string::npos) return {object, info};
    if (info->kind != PropKind::Object || !info->getObject)
      throw EPropertyError("Not an object property: " + head);
    object = info->getObject(object);
    if (!object) throw EPropertyError("Property not assigned: " + head);
    rest = rest.substr(dot + 1);
  }
}

int64_t OrdinalOf(const PropInfo& info, const std::string& name) {
  for (size_t i = 0; i < info.names.size(); ++i)
    if (strcasecmp(info.names[i].c_str(), name.c_str()) == 0) return static_cast<int64_t>(i);
  throw EPropertyError("Invalid property value " + name + " for " + info.name);
}

std::string Trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

}  // namespace

std::string GetPropText(TPersistent* object, const std::string& path) {
  Resolved r = Resolve(object, path);
  const PropInfo& p = *r.info;
  switch (p.kind) {
    case PropKind::Integer: return std::to_string(p.getInt(r.object));
    case PropKind::Float: {
      char buf[64];
      // 17 significant digits are enough to read the same double back; 0.1 is written as
      // 0.10000000000000001.
      snprintf(buf, sizeof buf, "%.17g", p.getFloat(r.object));
      return buf;
    }
    case PropKind::String: return p.getStr(r.object);
    case PropKind::Enum: {
      int64_t v = p.getInt(r.object);
      // An ordinal outside the names is written as a number instead of indexing past the list.
      return v >= 0 && v < static_cast<int64_t>(p.names.size()) ? p.names[v] : std::to_string(v);
    }
    case PropKind::Set: {
      int64_t mask = p.getInt(r.object);
      std::string out = "[";
      // With names a, b, c, mask 5 gives "[a,c]" and mask 0 gives "[]". Bits beyond the last name
      // are left out.
      for (size_t i = 0; i < p.names.size(); ++i) {
        if (!(mask & (int64_t{1} << i))) continue;
        if (out.size() > 1) out += ",";
        out += p.names[i];
      }
      return out + "]";
    }
    case PropKind::Component: {
      TComponent* c = p.getComponent ? p.getComponent(r.object) : nullptr;
      return c ? c->Name() : std::string();
    }
    case PropKind::Event:
    case PropKind::Binary:
    case PropKind::Strings:
    case PropKind::Object: break;
  }
  throw EPropertyError("Property " + path + " has no text form");
}

void SetPropText(TPersistent* object, const std::string& path, const std::string& value) {
  Resolved r = Resolve(object, path);
  const PropInfo& p = *r.info;
  switch (p.kind) {
    case PropKind::Integer: {
      size_t used = 0;
      int64_t v = 0;
      try {
        // Base 0 accepts prefixes: "0x10" is 16 and "010" is 8. The used count must then cover the
        // whole text, so "12x" is refused, and empty or overflowing text ends in the same
        // EConvertError.
        v = std::stoll(value, &used, 0);
      } catch (const std::exception&) {
        used = 0;
      }
      if (used == 0 || used != value.size()) throw EConvertError("'" + value + "' is not a valid integer value");
      p.setInt(r.object, v);
      return;
    }
    case PropKind::Float: {
      size_t used = 0;
      double v = 0;
      try {
        v = std::stod(value, &used);
      } catch (const std::exception&) {
        used = 0;
      }
      if (used == 0 || used != value.size())
        throw EConvertError("'" + value + "' is not a valid floating point value");
      p.setFloat(r.object, v);
      return;
    }
    case PropKind::String: p.setStr(r.object, value); return;
    case PropKind::Enum: p.setInt(r.object, OrdinalOf(p, value)); return;
    case PropKind::Set: {
      std::string body = value;
      if (!body.empty() && body.front() == '[') body = body.substr(1);
      if (!body.empty() && body.back() == ']') body.pop_back();
      int64_t mask = 0;
      size_t start = 0;
      // With names a, b, c, "[a, c]" yields 1 and then 4, so mask 5. Empty items are skipped,
      // which makes "[]" an empty set. The setter runs after the loop, so an unknown name raises
      // before the property changes.
      while (start <= body.size()) {
        size_t comma = body.find(',', start);
        std::string item = Trimmed(body.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (!item.empty()) mask |= int64_t{1} << OrdinalOf(p, item);
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
      p.setInt(r.object, mask);
      return;
    }
    case PropKind::Event:
    case PropKind::Object:
    case PropKind::Binary:
    case PropKind::Strings:
    // A component reference reads as a name but cannot be set here, since setComponent needs the
    // component itself.
    case PropKind::Component: break;
  }
  throw EPropertyError("Property " + path + " cannot be set from text");
}

}  // namespace vcl
