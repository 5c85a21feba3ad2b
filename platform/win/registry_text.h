// The registry hive's text form: the key tree in memory, written out and read back line by
// line. The format itself is described in registry.h.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/posix_file.h"
#include "platform/win/types.h"

namespace win::regtext {

// No value larger than this is read or written: a bigger one can only be damage, and reading it
// would stall every program that opens the hive.
inline constexpr size_t kMaxValueBytes = 16 * 1024 * 1024;

struct Value {
  std::string name;
  DWORD type = 0;
  std::string data;
};

struct Key {
  std::map<std::string, std::unique_ptr<Key>, posix::NameLess> subkeys;
  std::vector<Value> values;

  Key Clone() const;
  Key* Sub(const std::string& name);
  Key& SubOrNew(const std::string& name);
  Value* FindValue(std::string_view name);
};

using KeyPath = std::vector<std::string>;

// The whole hive as text, with its generation in the header.
std::string Serialize(const Key& root, uint64_t generation);
// One key and what lies below it, in the same line form ("path" gives the key's levels).
void AppendKey(std::string& out, const Key& key, KeyPath& path);

// The generation the header gives; false when the first two lines are not a hive's header of
// this version.
bool HeaderGeneration(std::string_view text, uint64_t& generation, size_t* bodyStart = nullptr);

struct DroppedLine {
  size_t number = 0;  // from 1
  std::string reason;
  std::string text;   // the line's bytes as they stood
};

struct ParseResult {
  bool header = false;  // false: not a hive at all, nothing was read
  uint64_t generation = 0;
  std::vector<DroppedLine> dropped;
};

// Reads what the text holds into `root`. A line that does not read is dropped and named; the
// values below a damaged key line are dropped with it, since their key is unknown.
ParseResult Parse(std::string_view text, Key& root);

}  // namespace win::regtext
