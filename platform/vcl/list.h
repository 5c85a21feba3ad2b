// The class library's pointer list: an ordered list of borrowed pointers. It owns nothing;
// whoever adds an item frees it. TList holds void*, TListOf<T> holds T*.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "platform/vcl/exceptions.h"

namespace vcl {

template <typename T>
class TListOf {
 public:
  int Count() const { return static_cast<int>(items_.size()); }

  int Add(T* item) {
    items_.push_back(item);
    return Count() - 1;
  }
  void Insert(int index, T* item) {
    if (index < 0 || index > Count()) Fail(index);
    items_.insert(items_.begin() + index, item);
  }
  void Delete(int index) {
    Check(index);
    items_.erase(items_.begin() + index);
  }
  // Removes the first occurrence; returns its former index, -1 when absent.
  int Remove(const T* item) {
    int i = IndexOf(item);
    if (i >= 0) items_.erase(items_.begin() + i);
    return i;
  }
  int IndexOf(const T* item) const {
    for (int i = 0; i < Count(); ++i)
      if (items_[i] == item) return i;
    return -1;
  }
  T* Items(int index) const {
    Check(index);
    return items_[index];
  }
  void SetItem(int index, T* item) {
    Check(index);
    items_[index] = item;
  }
  T* operator[](int index) const { return Items(index); }
  T* First() const { return Items(0); }
  T* Last() const { return Items(Count() - 1); }
  void Exchange(int index1, int index2) {
    Check(index1);
    Check(index2);
    std::swap(items_[index1], items_[index2]);
  }
  void Clear() { items_.clear(); }

  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  void Check(int index) const {
    if (index < 0 || index >= Count()) Fail(index);
  }
  [[noreturn]] static void Fail(int index) {
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  }

  std::vector<T*> items_;
};

using TList = TListOf<void>;

}  // namespace vcl
