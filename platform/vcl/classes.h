// Component model: TObject, TPersistent with properties by name, TComponent (owner, name,
// owned components, loading and designing states, Loaded) and the class registry used by
// form streaming.
#pragma once
#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vcl {

class TObject {
 public:
  virtual ~TObject() = default;
  virtual std::string ClassName() const { return "TObject"; }
};

using TNotifyEvent = std::function<void(TObject* Sender)>;

class TPersistent;
class TComponent;

// How a published property is read and written by name.
enum class PropKind { Integer, Float, String, Enum, Set, Object, Event, Component, Binary, Strings };

struct PropInfo {
  std::string name;
  PropKind kind = PropKind::Integer;
  std::vector<std::string> names;  // enumeration or set element names, by ordinal
  std::function<int64_t(TPersistent*)> getInt;  // Integer, Enum (ordinal), Set (bit mask)
  std::function<void(TPersistent*, int64_t)> setInt;
  std::function<double(TPersistent*)> getFloat;
  std::function<void(TPersistent*, double)> setFloat;
  std::function<std::string(TPersistent*)> getStr;
  std::function<void(TPersistent*, const std::string&)> setStr;
  std::function<TPersistent*(TPersistent*)> getObject;  // nested object (Font)
  std::function<void(TPersistent*, const std::any&)> setEvent;  // a method of the root
  std::function<TComponent*(TPersistent*)> getComponent;
  std::function<void(TPersistent*, TComponent*)> setComponent;
  std::function<std::vector<uint8_t>(TPersistent*)> getBytes;  // Binary: { hex } in a form file
  std::function<void(TPersistent*, const std::vector<uint8_t>&)> setBytes;
  std::function<std::vector<std::string>(TPersistent*)> getStrings;  // Strings: ( 'a' 'b' )
  std::function<void(TPersistent*, const std::vector<std::string>&)> setStrings;
  std::function<bool(TPersistent*)> stored;  // empty: always stored
  std::optional<int64_t> defaultInt;  // an ordinal default is not stored
};

class PropList {
 public:
  PropInfo& Add(PropInfo info);
  const PropInfo* Find(const std::string& name) const;
  const std::vector<PropInfo>& All() const { return props_; }

 private:
  std::vector<PropInfo> props_;
};

class TPersistent : public TObject {
 public:
  std::string ClassName() const override { return "TPersistent"; }
  // Published properties in declaration order, ancestors first.
  virtual void DefineProperties(PropList& list) {}
  const PropList& Properties();
  virtual void Assign(const TPersistent& source);

 private:
  std::unique_ptr<PropList> props_;
};

// Typed helpers to declare properties of class C.
template <class C>
PropInfo IntProp(const std::string& name, int64_t (C::*get)() const, void (C::*set)(int64_t)) {
  PropInfo p;
  p.name = name;
  p.kind = PropKind::Integer;
  p.getInt = [get](TPersistent* o) { return (static_cast<C*>(o)->*get)(); };
  p.setInt = [set](TPersistent* o, int64_t v) { (static_cast<C*>(o)->*set)(v); };
  return p;
}

enum ComponentStateFlag : uint32_t {
  csLoading = 1,
  csReading = 2,
  csWriting = 4,
  csDestroying = 8,
  csDesigning = 16,
};

enum TOperation { opInsert, opRemove };

class TComponent : public TPersistent {
 public:
  explicit TComponent(TComponent* owner);
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;
  std::string ClassName() const override { return "TComponent"; }
  void DefineProperties(PropList& list) override;

  TComponent* Owner() const { return owner_; }
  const std::string& Name() const { return name_; }
  virtual void SetName(const std::string& name);
  int ComponentCount() const { return static_cast<int>(components_.size()); }
  TComponent* Components(int index) const { return components_.at(index).get(); }
  TComponent* FindComponent(const std::string& name) const;
  int64_t Tag() const { return tag_; }
  void SetTag(int64_t tag) { tag_ = tag; }

  uint32_t ComponentState() const { return state_; }
  bool HasState(uint32_t flag) const { return (state_ & flag) != 0; }
  void SetState(uint32_t flag, bool on);
  // "In the form designer": only tests set it; owned components follow their owner.
  void SetDesigning(bool designing);
  bool IsDesigning() const { return HasState(csDesigning); }
  bool IsLoading() const { return HasState(csLoading); }

  // Called when form streaming has read every component of the form.
  virtual void Loaded();
  // Form streaming places a nested component under the one it is written in.
  virtual void SetParentComponent(TComponent* parent) {}

  // Event handlers a form offers to streaming, by method name.
  void PublishMethod(const std::string& name, std::any method);
  const std::any* FindMethod(const std::string& name) const;
  // Fields a form offers to streaming: the streamed component is stored there by name.
  void BindField(const std::string& name, std::function<void(TComponent*)> bind);
  void BindStreamedField(TComponent* component);
  // The handler name bound to an event property, for writing a form back.
  void SetEventName(const std::string& prop, const std::string& method) { eventNames_[prop] = method; }
  std::string EventName(const std::string& prop) const;

  // Ownership: the owner frees what it owns; deleting a component detaches it first.
  void InsertComponent(TComponent* component);
  void RemoveComponent(TComponent* component);

  // Free notification, both ways: whichever of the two is freed first tells the other
  // through Notification(freed, opRemove), so neither keeps a reference to a freed one.
  void FreeNotification(TComponent* component);
  void RemoveFreeNotification(TComponent* component);
  // Also called on the owner of a component being freed (unless the owner is itself being
  // destroyed); the default passes it on to every owned component.
  virtual void Notification(TComponent* component, TOperation operation);

 private:
  TComponent* owner_ = nullptr;
  std::string name_;
  int64_t tag_ = 0;
  uint32_t state_ = 0;
  std::vector<std::unique_ptr<TComponent>> components_;
  std::vector<TComponent*> freeNotifies_;
  std::map<std::string, std::any> methods_;
  std::map<std::string, std::function<void(TComponent*)>> fields_;
  std::map<std::string, std::string> eventNames_;
};

// Frees a component once no message handler of the thread runs any more (at once outside any):
// a window, form or menu item freed from inside its own handler stays valid until then. When
// something else frees it first, nothing more happens.
void FreeAfterDispatch(TComponent* component);

// Classes that form streaming can create by name.
using ComponentFactory = std::function<TComponent*(TComponent* owner)>;
void RegisterComponentClass(const std::string& className, ComponentFactory factory);
// Creates a component owned by `owner` (the owner takes it); raises EClassNotFound.
TComponent* CreateComponentByClass(const std::string& className, TComponent* owner);

template <class T>
struct ClassRegistration {
  explicit ClassRegistration(const std::string& name) {
    RegisterComponentClass(name, [](TComponent* owner) -> TComponent* { return new T(owner); });
  }
};

// Properties by name, as text (enumerations by element name, sets as "[a,b]").
std::string GetPropText(TPersistent* object, const std::string& path);
void SetPropText(TPersistent* object, const std::string& path, const std::string& value);

}  // namespace vcl
