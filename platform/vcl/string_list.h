// The class library's string list: ordered lines with an attached value each, sorting with the
// Windows-style collation, duplicates policy, CR LF text, "name=value" lines and files.
#pragma once
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace vcl {

enum TDuplicates { dupIgnore, dupAccept, dupError };

// Collation for ASCII: blank and control characters < punctuation < digits < letters < other
// bytes; letters compare without case, and when caseSensitive only a tie is broken, lower first.
// Returns <0, 0 or >0.
int CompareListText(std::string_view a, std::string_view b, bool caseSensitive);

class TStringList {
  struct Item {
    std::string text;
    intptr_t object = 0;
  };

 public:
  // Iterates over the lines (not the attached values).
  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = std::string;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::string*;
    using reference = const std::string&;

    const_iterator() = default;
    reference operator*() const { return it_->text; }
    pointer operator->() const { return &it_->text; }
    reference operator[](difference_type n) const { return it_[n].text; }
    const_iterator& operator++() { ++it_; return *this; }
    const_iterator operator++(int) { auto t = *this; ++it_; return t; }
    const_iterator& operator--() { --it_; return *this; }
    const_iterator operator--(int) { auto t = *this; --it_; return t; }
    const_iterator& operator+=(difference_type n) { it_ += n; return *this; }
    const_iterator& operator-=(difference_type n) { it_ -= n; return *this; }
    friend const_iterator operator+(const_iterator i, difference_type n) { return i += n; }
    friend const_iterator operator+(difference_type n, const_iterator i) { return i += n; }
    friend const_iterator operator-(const_iterator i, difference_type n) { return i -= n; }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
      return a.it_ - b.it_;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) = default;
    friend auto operator<=>(const const_iterator& a, const const_iterator& b) = default;

   private:
    friend class TStringList;
    explicit const_iterator(std::vector<Item>::const_iterator it) : it_(it) {}
    std::vector<Item>::const_iterator it_;
  };

  TStringList() = default;

  int Count() const { return static_cast<int>(items_.size()); }

  // On a sorted list Add inserts at the sorted place and applies Duplicates; returns the index.
  int Add(const std::string& s);
  int AddObject(const std::string& s, intptr_t object);
  // Insert and SetString raise EListError on a sorted list (the order would break).
  void Insert(int index, const std::string& s);
  void InsertObject(int index, const std::string& s, intptr_t object);
  void Delete(int index);
  void Exchange(int index1, int index2);
  void Clear() { items_.clear(); }

  // Compares with CaseSensitive's collation; -1 when absent.
  int IndexOf(std::string_view s) const;
  // Binary search of a sorted list: true when found; index is the match or the insert place.
  bool Find(std::string_view s, int& index) const;

  const std::string& Strings(int index) const;
  void SetString(int index, const std::string& s);
  const std::string& operator[](int index) const { return Strings(index); }
  intptr_t Objects(int index) const;
  void SetObject(int index, intptr_t object);

  // Every line followed by CR LF, the last too.
  std::string Text() const;
  // Replaces the lines; splits on CR, LF or CR LF; a trailing terminator adds no empty line.
  void SetText(std::string_view text);
  // Lines joined by ","; a line with a blank, comma, quote or control character is quoted "..."
  // with "" for a quote. Reading splits on commas and unquoted blanks.
  std::string CommaText() const;
  void SetCommaText(std::string_view text);

  // "name=value" lines. Names(i) is "" for a line without "=".
  std::string Names(int index) const;
  std::string ValueFromIndex(int index) const;
  int IndexOfName(std::string_view name) const;
  std::string Values(std::string_view name) const;
  // Sets or adds name=value; an empty value removes the line.
  void SetValue(const std::string& name, const std::string& value);

  // Raises EFOpenError (load) or EFCreateError / EWriteError (save) with the path and reason.
  void LoadFromFile(const std::string& path);
  void SaveToFile(const std::string& path) const;

  bool Sorted() const { return sorted_; }
  void SetSorted(bool sorted);  // setting True sorts the lines
  void Sort();
  TDuplicates Duplicates() const { return duplicates_; }
  void SetDuplicates(TDuplicates d) { duplicates_ = d; }
  bool CaseSensitive() const { return caseSensitive_; }
  void SetCaseSensitive(bool cs);  // re-sorts a sorted list

  const_iterator begin() const { return const_iterator(items_.begin()); }
  const_iterator end() const { return const_iterator(items_.end()); }

  friend bool operator==(const TStringList& a, const TStringList& b);

 private:
  void CheckIndex(int index) const;
  int Compare(std::string_view a, std::string_view b) const {
    return CompareListText(a, b, caseSensitive_);
  }

  std::vector<Item> items_;
  bool sorted_ = false;
  bool caseSensitive_ = false;
  TDuplicates duplicates_ = dupIgnore;
};

}  // namespace vcl
