// The registry hive: an in-memory key tree mirrored by one text file under the platform home,
// and the Win32-style calls over it. The file format is described in registry.h.
#include "platform/win/registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/win/home.h"

namespace win {
namespace {

// ---------------------------------------------------------------------------------------------
// The tree

unsigned char Fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Fold(a[i]) != Fold(b[i])) return false;
  return true;
}

struct NameLess {
  bool operator()(const std::string& a, const std::string& b) const {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
      unsigned char x = Fold(a[i]), y = Fold(b[i]);
      if (x != y) return x < y;
    }
    return a.size() < b.size();
  }
};

struct Value {
  std::string name;
  DWORD type = REG_NONE;
  std::string data;
};

struct Key {
  std::map<std::string, std::unique_ptr<Key>, NameLess> subkeys;
  std::vector<Value> values;

  Key Clone() const {
    Key copy;
    copy.values = values;
    for (const auto& [name, sub] : subkeys)
      copy.subkeys.emplace(name, std::make_unique<Key>(sub->Clone()));
    return copy;
  }
  Key* Sub(const std::string& name) {
    auto it = subkeys.find(name);
    return it == subkeys.end() ? nullptr : it->second.get();
  }
  Key& SubOrNew(const std::string& name) {
    auto& slot = subkeys[name];
    if (!slot) slot = std::make_unique<Key>();
    return *slot;
  }
  Value* FindValue(std::string_view name) {
    for (Value& v : values)
      if (SameName(v.name, name)) return &v;
    return nullptr;
  }
};

using KeyPath = std::vector<std::string>;

Key* Find(Key& root, const KeyPath& path) {
  Key* key = &root;
  for (const std::string& name : path)
    if (!(key = key->Sub(name))) return nullptr;
  return key;
}

// "\"-separated levels; one trailing "\" allowed; a leading one or an empty level is refused.
LONG SplitSubKey(const char* subKey, KeyPath& out) {
  out.clear();
  if (!subKey || !*subKey) return ERROR_SUCCESS;
  std::string_view s(subKey);
  if (s.back() == '\\') s.remove_suffix(1);
  size_t start = 0;
  while (true) {
    size_t end = s.find('\\', start);
    std::string_view level = s.substr(start, end == std::string_view::npos ? s.npos : end - start);
    if (level.empty()) return ERROR_BAD_PATHNAME;
    out.emplace_back(level);
    if (end == std::string_view::npos) return ERROR_SUCCESS;
    start = end + 1;
  }
}

// ---------------------------------------------------------------------------------------------
// The text form

constexpr std::string_view kMagic = "vcap-registry 1";
constexpr char kHex[] = "0123456789abcdef";

void AppendQuoted(std::string& out, std::string_view bytes) {
  out += '"';
  for (unsigned char c : bytes) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  out += '"';
}

void AppendHex(std::string& out, std::string_view bytes) {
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

void AppendKey(std::string& out, const Key& key, KeyPath& path) {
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
  std::string_view Word() {
    size_t start = pos_;
    while (pos_ < s_.size() && s_[pos_] != ' ') ++pos_;
    return s_.substr(start, pos_ - start);
  }
  bool Quoted(std::string& out) {
    out.clear();
    if (pos_ >= s_.size() || s_[pos_++] != '"') return false;
    while (pos_ < s_.size()) {
      char c = s_[pos_++];
      if (c == '"') return true;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= s_.size()) return false;
      char e = s_[pos_++];
      if (e == '"' || e == '\\') {
        out += e;
      } else if (e == 'x' && pos_ + 2 <= s_.size()) {
        int hi = HexDigit(s_[pos_]), lo = HexDigit(s_[pos_ + 1]);
        if (hi < 0 || lo < 0) return false;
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
    for (size_t i = 0; i < w.size(); i += 2) {
      int hi = HexDigit(w[i]), lo = HexDigit(w[i + 1]);
      if (hi < 0 || lo < 0) return false;
      out += static_cast<char>(hi * 16 + lo);
    }
    return true;
  }
  bool Number(uint64_t max, uint64_t& out) {
    std::string_view w = Word();
    if (w.empty() || w.size() > 20) return false;
    out = 0;
    for (char c : w) {
      if (c < '0' || c > '9') return false;
      uint64_t next = out * 10 + static_cast<uint64_t>(c - '0');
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
  std::string_view s_;
  size_t pos_ = 0;
};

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

struct ParseError {
  size_t line = 0;
  std::string reason;
};

// Reads the generation from the first two lines; nullopt when they are not a hive's header.
std::optional<uint64_t> HeaderGeneration(std::string_view text, size_t* bodyStart = nullptr) {
  size_t nl1 = text.find('\n');
  if (nl1 == text.npos || text.substr(0, nl1) != kMagic) return std::nullopt;
  size_t nl2 = text.find('\n', nl1 + 1);
  if (nl2 == text.npos) return std::nullopt;
  LineReader r(text.substr(nl1 + 1, nl2 - nl1 - 1));
  uint64_t gen = 0;
  if (r.Word() != "generation" || !r.Space() || !r.Number(UINT64_MAX, gen) || !r.AtEnd())
    return std::nullopt;
  if (bodyStart) *bodyStart = nl2 + 1;
  return gen;
}

bool Parse(std::string_view text, Key& root, uint64_t& generation, ParseError& error) {
  size_t pos = 0;
  std::optional<uint64_t> gen = HeaderGeneration(text, &pos);
  if (!gen) {
    error = {1, "not a registry file header"};
    return false;
  }
  generation = *gen;
  Key* current = nullptr;
  for (size_t lineNo = 3; pos < text.size(); ++lineNo) {
    size_t nl = text.find('\n', pos);
    if (nl == text.npos) {
      error = {lineNo, "the last line is cut short"};
      return false;
    }
    std::string_view line = text.substr(pos, nl - pos);
    pos = nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    LineReader r(line);
    std::string_view word = r.Word();
    if (word == "key") {
      current = &root;
      std::string name;
      while (!r.AtEnd()) {
        if (!r.Space() || !r.Quoted(name)) {
          error = {lineNo, "malformed key line"};
          return false;
        }
        current = &current->SubOrNew(name);
      }
    } else if (word == "value" && r.Space()) {
      Value v;
      if (!current || !ParseValue(r, v)) {
        error = {lineNo, current ? "malformed value line" : "a value before any key"};
        return false;
      }
      if (Value* old = current->FindValue(v.name))
        *old = std::move(v);
      else
        current->values.push_back(std::move(v));
    } else {
      error = {lineNo, "unknown line"};
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// File helpers

struct FileStamp {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  int64_t mtimeNs = 0;
  uint64_t generation = 0;
  bool operator==(const FileStamp&) const = default;
};

FileStamp StampOf(const struct stat& st, uint64_t generation) {
  return {true,
          st.st_dev,
          st.st_ino,
          st.st_size,
          static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
          generation};
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

bool ReadAll(int fd, std::string& out) {
  out.clear();
  char buffer[65536];
  for (off_t offset = 0;;) {
    ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buffer, static_cast<size_t>(n));
    offset += n;
  }
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// An exclusive flock on the hive's lock file, waited for at most a few seconds.
class HiveLock {
 public:
  bool Acquire(const std::string& path) {
    fd_ = std::make_unique<Fd>(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd_->ok()) return false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (::flock(fd_->get(), LOCK_EX | LOCK_NB) != 0) {
      if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() > deadline)
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

 private:
  std::unique_ptr<Fd> fd_;  // closing it releases the lock
};

std::string TimeText() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &tm);
  return text;
}

void SyncFolder(const std::string& folder) {
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.ok()) ::fsync(dir.get());
}

// ---------------------------------------------------------------------------------------------
// The hive of this process

constexpr uintptr_t kFirstHandle = 0x1000;

class Hive {
 public:
  std::mutex mutex;
  testing::RegistryFaults faults;

  struct Handle {
    KeyPath path;
    REGSAM access = 0;
  };

  // Resolves a handle to its key path and access rights.
  LONG Resolve(HKEY h, KeyPath& path, REGSAM& access) const {
    if (h == HKEY_CURRENT_USER) {
      path.clear();
      access = KEY_ALL_ACCESS;
      return ERROR_SUCCESS;
    }
    auto it = handles_.find(reinterpret_cast<uintptr_t>(h));
    if (it == handles_.end()) return ERROR_INVALID_HANDLE;
    path = it->second.path;
    access = it->second.access;
    return ERROR_SUCCESS;
  }
  HKEY NewHandle(KeyPath path, REGSAM access) {
    uintptr_t id = nextHandle_;
    nextHandle_ += 4;
    handles_.emplace(id, Handle{std::move(path), access});
    return reinterpret_cast<HKEY>(id);
  }
  LONG CloseHandle(HKEY h) {
    if (h == HKEY_CURRENT_USER) return ERROR_SUCCESS;
    return handles_.erase(reinterpret_cast<uintptr_t>(h)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
  }

  // The tree as the file holds it now.
  LONG Current(Key*& root) {
    LONG r = Refresh(false);
    root = &root_;
    return r;
  }

  // Runs `change` on a copy of the newest tree under the hive lock and saves the result when
  // `change` succeeded and reports a change; the tree stays as it was when anything fails.
  template <class F>
  LONG Change(F&& change) {
    if (faults.writeFails) return ERROR_CANTWRITE;
    Locate();
    HiveLock lock;
    if (!lock.Acquire(file_ + ".lock")) return ERROR_CANTWRITE;
    if (LONG r = Refresh(true); r != ERROR_SUCCESS) return r;
    Key next = root_.Clone();
    bool changed = false;
    LONG r = change(next, changed);
    if (r != ERROR_SUCCESS || !changed) return r;
    if (!Save(next)) return ERROR_CANTWRITE;
    root_ = std::move(next);
    return ERROR_SUCCESS;
  }

  void Forget() {
    handles_.clear();
    root_ = Key();
    loaded_ = false;
    folder_.clear();
  }

 private:
  void Locate() {
    std::string folder = home::Path();
    if (folder == folder_) return;
    folder_ = folder;
    file_ = folder + "/registry.txt";
    loaded_ = false;
    tempsSwept_ = false;
    root_ = Key();
  }

  // Brings the tree up to the file. The file is replaced only by rename, so whatever one open
  // sees is a whole hive; the header's generation tells whether it is the one already loaded.
  LONG Refresh(bool lockHeld) {
    Locate();
    for (int attempt = 0; attempt < 3; ++attempt) {
      Fd fd(::open(file_.c_str(), O_RDONLY | O_CLOEXEC));
      if (!fd.ok()) {
        if (errno != ENOENT && errno != ENOTDIR) return ERROR_ACCESS_DENIED;
        if (!loaded_ || stamp_.exists) {
          root_ = Key();
          stamp_ = FileStamp{};
          loaded_ = true;
        }
        return ERROR_SUCCESS;
      }
      struct stat st {};
      char head[96];
      ssize_t n = ::pread(fd.get(), head, sizeof head, 0);
      if (::fstat(fd.get(), &st) != 0 || n < 0) return ERROR_ACCESS_DENIED;
      std::optional<uint64_t> gen =
          HeaderGeneration(std::string_view(head, static_cast<size_t>(n)));
      FileStamp stamp = StampOf(st, gen.value_or(UINT64_MAX));
      if (loaded_ && gen && stamp == stamp_) return ERROR_SUCCESS;

      std::string text;
      if (!ReadAll(fd.get(), text)) return ERROR_ACCESS_DENIED;
      Key parsed;
      uint64_t generation = 0;
      ParseError error;
      if (Parse(text, parsed, generation, error)) {
        root_ = std::move(parsed);
        stamp_ = StampOf(st, generation);
        loaded_ = true;
        return ERROR_SUCCESS;
      }
      if (SetAside(st, error, lockHeld)) {
        root_ = Key();
        stamp_ = FileStamp{};
        loaded_ = true;
        return ERROR_SUCCESS;
      }
      // Another process replaced or moved the file meanwhile: look again.
    }
    return ERROR_ACCESS_DENIED;
  }

  // Moves a damaged hive out of the way (under the lock, and only if it is still the file that
  // was read) and says so on standard error.
  bool SetAside(const struct stat& damaged, const ParseError& error, bool lockHeld) {
    HiveLock lock;
    if (!lockHeld && !lock.Acquire(file_ + ".lock")) return false;
    struct stat now {};
    if (::stat(file_.c_str(), &now) != 0 || now.st_ino != damaged.st_ino ||
        now.st_dev != damaged.st_dev)
      return false;
    std::string base = file_ + ".damaged-" + TimeText();
    std::string aside = base;
    for (int i = 1; ::access(aside.c_str(), F_OK) == 0; ++i) aside = base + "-" + std::to_string(i);
    if (::rename(file_.c_str(), aside.c_str()) != 0) return false;
    std::fprintf(stderr,
                 "vcap: registry file %s is damaged (line %zu: %s); moved to %s, the registry "
                 "starts empty\n",
                 file_.c_str(), error.line, error.reason.c_str(), aside.c_str());
    return true;
  }

  // Temporary files left by a process that died while saving (none is in use: we hold the lock).
  void SweepTemps() {
    if (tempsSwept_) return;
    tempsSwept_ = true;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder_.c_str()), ::closedir);
    if (!dir) return;
    while (dirent* e = ::readdir(dir.get()))
      if (std::strncmp(e->d_name, "registry.txt.tmp-", 17) == 0)
        ::unlinkat(::dirfd(dir.get()), e->d_name, 0);
  }

  bool Save(const Key& tree) {
    SweepTemps();
    uint64_t generation = stamp_.generation + 1;
    std::string text = Serialize(tree, generation);
    std::string temp = file_ + ".tmp-XXXXXX";
    Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd.ok()) return false;
    struct stat st {};
    bool ok = WriteAll(fd.get(), text) && ::fsync(fd.get()) == 0 && ::fstat(fd.get(), &st) == 0;
    ::close(fd.release());
    if (!ok || ::rename(temp.c_str(), file_.c_str()) != 0) {
      ::unlink(temp.c_str());
      return false;
    }
    SyncFolder(folder_);
    stamp_ = StampOf(st, generation);
    return true;
  }

  std::string folder_;
  std::string file_;
  Key root_;
  FileStamp stamp_;
  bool loaded_ = false;
  bool tempsSwept_ = false;
  std::unordered_map<uintptr_t, Handle> handles_;
  uintptr_t nextHandle_ = kFirstHandle;
};

Hive& hive() {
  static Hive h;
  return h;
}

KeyPath Join(KeyPath base, const KeyPath& sub) {
  base.insert(base.end(), sub.begin(), sub.end());
  return base;
}

// Resolves hKey + lpSubKey; `access` receives the rights of hKey.
LONG ResolvePath(Hive& h, HKEY hKey, const char* subKey, KeyPath& path, REGSAM* access = nullptr) {
  KeyPath base, sub;
  REGSAM rights = 0;
  if (LONG r = h.Resolve(hKey, base, rights); r != ERROR_SUCCESS) return r;
  if (LONG r = SplitSubKey(subKey, sub); r != ERROR_SUCCESS) return r;
  path = Join(std::move(base), sub);
  if (access) *access = rights;
  return ERROR_SUCCESS;
}

// The key a handle names, in the current tree.
LONG KeyOf(Hive& h, HKEY hKey, Key*& key, REGSAM* access = nullptr) {
  KeyPath path;
  REGSAM rights = 0;
  if (LONG r = h.Resolve(hKey, path, rights); r != ERROR_SUCCESS) return r;
  Key* root = nullptr;
  if (LONG r = h.Current(root); r != ERROR_SUCCESS) return r;
  key = Find(*root, path);
  if (access) *access = rights;
  return key ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

std::string ValueName(const char* name) { return name ? std::string(name) : std::string(); }

// Copies `text` with a NUL into a buffer of *cch characters.
LONG CopyName(const std::string& text, char* buffer, DWORD* cch) {
  if (!buffer || !cch) return ERROR_INVALID_PARAMETER;
  if (*cch <= text.size()) return ERROR_MORE_DATA;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  *cch = static_cast<DWORD>(text.size());
  return ERROR_SUCCESS;
}

LONG CopyData(const Value& v, DWORD* type, BYTE* data, DWORD* cbData) {
  if (type) *type = v.type;
  if (!cbData) return data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
  DWORD size = static_cast<DWORD>(v.data.size());
  if (data && *cbData < size) {
    *cbData = size;
    return ERROR_MORE_DATA;
  }
  if (data) std::memcpy(data, v.data.data(), size);
  *cbData = size;
  return ERROR_SUCCESS;
}

LONG OpenOrCreate(HKEY hKey, const char* subKey, REGSAM sam, bool create, PHKEY result,
                  DWORD* disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  Hive& h = hive();
  std::lock_guard guard(h.mutex);
  if (h.faults.openFails) return ERROR_ACCESS_DENIED;
  KeyPath path;
  REGSAM rights = 0;
  if (LONG r = ResolvePath(h, hKey, subKey, path, &rights); r != ERROR_SUCCESS) return r;
  Key* root = nullptr;
  if (LONG r = h.Current(root); r != ERROR_SUCCESS) return r;
  bool exists = Find(*root, path) != nullptr;
  if (!exists && !create) return ERROR_FILE_NOT_FOUND;
  if (!exists) {
    if (!(rights & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
    KeyPath base;
    REGSAM unused = 0;
    h.Resolve(hKey, base, unused);
    LONG r = h.Change([&](Key& tree, bool& changed) {
      Key* key = Find(tree, base);
      if (!key) return ERROR_KEY_DELETED;
      for (size_t i = base.size(); i < path.size(); ++i) {
        if (Key* sub = key->Sub(path[i])) {
          key = sub;
        } else {
          key = &key->SubOrNew(path[i]);
          changed = true;
        }
      }
      return ERROR_SUCCESS;
    });
    if (r != ERROR_SUCCESS) return r;
  }
  if (disposition) *disposition = exists ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
  *result = h.NewHandle(std::move(path), sam);
  return ERROR_SUCCESS;
}

}  // namespace

LONG RegCreateKeyExA(HKEY hKey, const char* lpSubKey, DWORD, char*, DWORD, REGSAM samDesired,
                     const void*, PHKEY phkResult, DWORD* lpdwDisposition) {
  return OpenOrCreate(hKey, lpSubKey, samDesired, true, phkResult, lpdwDisposition);
}

LONG RegOpenKeyExA(HKEY hKey, const char* lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
  return OpenOrCreate(hKey, lpSubKey, samDesired, false, phkResult, nullptr);
}

LONG RegCloseKey(HKEY hKey) {
  Hive& h = hive();
  std::lock_guard guard(h.mutex);
  return h.CloseHandle(hKey);
}

LONG RegQueryValueExA(HKEY hKey, const char* lpValueName, DWORD*, DWORD* lpType, BYTE* lpData,
                      DWORD* lpcbData) {
  Hive& h = hive();
  std::lock_guard guard(h.mutex);
  Key* key = nullptr;
  if (LONG r = KeyOf(h, hKey, key); r != ERROR_SUCCESS) return r;
  const Value* v = key->FindValue(ValueName(lpValueName));
  if (!v) return ERROR_FILE_NOT_FOUND;
  return CopyData(*v, lpType, lpData, lpcbData);
}

LONG RegSetValueExA(HKEY hKey, const char* lpValueName, DWORD, DWORD dwType, const BYTE* lpData,
                    DWORD cbData) {
  if (!lpData && cbData) return ERROR_INVALID_PARAMETER;
  Hive& h = hive();
  std::lock_guard guard(h.mutex);
  KeyPath path;
  REGSAM rights = 0;
  if (LONG r = h.Resolve(hKey, path, rights); r != ERROR_SUCCESS) return r;
  if (!(rights & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  Value value{ValueName(lpValueName), dwType, std::string()};
  if (lpData) value.data.assign(reinterpret_cast<const char*>(lpData), cbData);
  return h.Change([&](Key& tree, bool& changed) {
    Key* key = Find(tree, path);
    if (!key) return ERROR_KEY_DELETED;
    Value* old = key->FindValue(value.name);
    if (old && old->type == value.type && old->data == value.data) return ERROR_SUCCESS;
    if (old) {
      old->type = value.type;
      old->data = value.data;
    } else {
      key->values.push_back(value);
    }
    changed = true;
    return ERROR_SUCCESS;
  });
}

LONG RegDeleteValueA(HKEY hKey, const char* lpValueName) {
  Hive& h = hive();
  std::lock_guard guard(h.mutex);
  KeyPath path;
  REGSAM rights = 0;
  if (LONG r = h.Resolve(hKey, path, rights); r != ERROR_SUCCESS) return r;
  if (!(rights & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  std::string name = ValueName(lpValueName);
  return h.Change([&](Key& tree, bool& changed) {
    Key* key = Find(tree, path);
    if (!key) return ERROR_KEY_DELETED;
    for (auto it = key->values.begin(); it != key->values.end(); ++it) {
      if (SameName(it->name, name)) {
        key->values.erase(it);
        changed = true;
        return ERROR_SUCCESS;
      }
    }
    return ERROR_FILE_NOT_FOUND;
  });
}

namespace {

LONG DeleteKey(HKEY hKey, const char* lpSubKey, bool tree) {
  Hive& h = hive();
  std::lock_guard guard(h.mutex);
  KeyPath path, base;
  if (LONG r = ResolvePath(h, hKey, lpSubKey, path); r != ERROR_SUCCESS) return r;
  REGSAM unused = 0;
  h.Resolve(hKey, base, unused);
  bool self = path.size() == base.size();
  if (self && !tree) return ERROR_INVALID_PARAMETER;
  return h.Change([&](Key& root, bool& changed) {
    if (self) {
      Key* key = Find(root, path);
      if (!key) return ERROR_KEY_DELETED;
      changed = !key->subkeys.empty() || !key->values.empty();
      *key = Key();
      return ERROR_SUCCESS;
    }
    if (!Find(root, base)) return ERROR_KEY_DELETED;
    KeyPath parentPath(path.begin(), path.end() - 1);
    Key* parent = Find(root, parentPath);
    Key* key = parent ? parent->Sub(path.back()) : nullptr;
    if (!key) return ERROR_FILE_NOT_FOUND;
    if (!tree && !key->subkeys.empty()) return ERROR_ACCESS_DENIED;
    parent->subkeys.erase(path.back());
    changed = true;
    return ERROR_SUCCESS;
  });
}

}  // namespace

LONG RegDeleteKeyA(HKEY hKey, const char* lpSubKey) { return DeleteKey(hKey, lpSubKey, false); }

LONG RegDeleteTreeA(HKEY hKey, const char* lpSubKey) { return DeleteKey(hKey, lpSubKey, true); }

LONG RegEnumKeyExA(HKEY hKey, DWORD dwIndex, char* lpName, DWORD* lpcchName, DWORD*, char*, DWORD*,
                   void*) {
  Hive& h = hive();
  std::lock_guard guard(h.mutex);
  Key* key = nullptr;
  if (LONG r = KeyOf(h, hKey, key); r != ERROR_SUCCESS) return r;
  if (dwIndex >= key->subkeys.size()) return ERROR_NO_MORE_ITEMS;
  auto it = key->subkeys.begin();
  std::advance(it, dwIndex);
  return CopyName(it->first, lpName, lpcchName);
}

LONG RegEnumValueA(HKEY hKey, DWORD dwIndex, char* lpValueName, DWORD* lpcchValueName, DWORD*,
                   DWORD* lpType, BYTE* lpData, DWORD* lpcbData) {
  Hive& h = hive();
  std::lock_guard guard(h.mutex);
  Key* key = nullptr;
  if (LONG r = KeyOf(h, hKey, key); r != ERROR_SUCCESS) return r;
  if (dwIndex >= key->values.size()) return ERROR_NO_MORE_ITEMS;
  const Value& v = key->values[dwIndex];
  if (LONG r = CopyName(v.name, lpValueName, lpcchValueName); r != ERROR_SUCCESS) return r;
  return CopyData(v, lpType, lpData, lpcbData);
}

LONG RegQueryInfoKeyA(HKEY hKey, char*, DWORD* lpcchClass, DWORD*, DWORD* lpcSubKeys,
                      DWORD* lpcbMaxSubKeyLen, DWORD* lpcbMaxClassLen, DWORD* lpcValues,
                      DWORD* lpcbMaxValueNameLen, DWORD* lpcbMaxValueLen,
                      DWORD* lpcbSecurityDescriptor, void*) {
  Hive& h = hive();
  std::lock_guard guard(h.mutex);
  Key* key = nullptr;
  if (LONG r = KeyOf(h, hKey, key); r != ERROR_SUCCESS) return r;
  size_t maxKey = 0, maxName = 0, maxData = 0;
  for (const auto& entry : key->subkeys) maxKey = std::max(maxKey, entry.first.size());
  for (const Value& v : key->values) {
    maxName = std::max(maxName, v.name.size());
    maxData = std::max(maxData, v.data.size());
  }
  auto put = [](DWORD* out, size_t n) {
    if (out) *out = static_cast<DWORD>(n);
  };
  put(lpcchClass, 0);
  put(lpcSubKeys, key->subkeys.size());
  put(lpcbMaxSubKeyLen, maxKey);
  put(lpcbMaxClassLen, 0);
  put(lpcValues, key->values.size());
  put(lpcbMaxValueNameLen, maxName);
  put(lpcbMaxValueLen, maxData);
  put(lpcbSecurityDescriptor, 0);
  return ERROR_SUCCESS;
}

namespace testing {

void SetRegistryFaults(const RegistryFaults& faults) {
  Hive& h = hive();
  std::lock_guard guard(h.mutex);
  h.faults = faults;
}

void ReloadRegistry() {
  Hive& h = hive();
  std::lock_guard guard(h.mutex);
  h.Forget();
}

std::string DumpRegistry(const std::string& path) {
  Hive& h = hive();
  std::lock_guard guard(h.mutex);
  std::string_view sub(path);
  if (!sub.empty() && sub.front() == '\\') sub.remove_prefix(1);
  KeyPath keyPath;
  if (SplitSubKey(std::string(sub).c_str(), keyPath) != ERROR_SUCCESS) return "";
  Key* root = nullptr;
  if (h.Current(root) != ERROR_SUCCESS) return "";
  Key* key = Find(*root, keyPath);
  if (!key) return "";
  // Stored case of every level, as the file shows it.
  KeyPath stored;
  Key* walk = root;
  for (const std::string& name : keyPath) {
    auto it = walk->subkeys.find(name);
    stored.push_back(it->first);
    walk = it->second.get();
  }
  std::string out;
  if (stored.empty() && key->values.empty()) out += "key\n";
  AppendKey(out, *key, stored);
  return out;
}

}  // namespace testing

}  // namespace win
