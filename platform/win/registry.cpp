// The registry hive: an in-memory key tree mirrored by one text file under the platform home,
// and the Win32-style calls over it. The file format is described in registry.h.
#include "platform/win/registry.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/win/home.h"
#include "platform/win/posix_file.h"
#include "platform/win/registry_text.h"

namespace win {
namespace {

using posix::SameName;
using posix::UniqueFd;
using regtext::Key;
using regtext::KeyPath;
using regtext::Value;

constexpr int kLockDeadlineMs = 10000;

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

struct FileStamp {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  int64_t mtimeNs = 0;
  bool operator==(const FileStamp&) const = default;
};

FileStamp StampOf(const struct stat& st) {
  return {true, st.st_dev, st.st_ino, st.st_size,
          static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

std::string TimeText() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &tm);
  return text;
}

// The hive's change counter, shared by every process of the home: the first 8 bytes of the lock
// file, mapped. Each save bumps it under the lock, so a reader that finds it unchanged knows
// its loaded tree is the file's without asking the file system.
class SharedGeneration {
 public:
  ~SharedGeneration() { Unmap(); }
  void Map(int lockFd) {
    Unmap();
    struct stat st {};
    if (::fstat(lockFd, &st) != 0) return;
    if (st.st_size < static_cast<off_t>(sizeof(uint64_t)) && ::ftruncate(lockFd, sizeof(uint64_t)) != 0) return;
    void* p = ::mmap(nullptr, sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, lockFd, 0);
    if (p != MAP_FAILED) word_ = static_cast<uint64_t*>(p);
  }
  bool Mapped() const { return word_ != nullptr; }
  uint64_t Load() const { return std::atomic_ref<uint64_t>(*word_).load(std::memory_order_acquire); }
  void Bump() {
    if (word_) std::atomic_ref<uint64_t>(*word_).fetch_add(1, std::memory_order_release);
  }
  void Unmap() {
    if (word_) ::munmap(word_, sizeof(uint64_t));
    word_ = nullptr;
  }

 private:
  uint64_t* word_ = nullptr;
};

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
  // A home that cannot take the file keeps the change in memory, said once.
  template <class F>
  LONG Change(F&& change) {
    if (faults.writeFails) return ERROR_CANTWRITE;
    Locate();
    if (memoryOnly_) return ChangeInMemory(change);
    posix::FileLock lock;
    if (int error = LockHive(lock)) {
      if (!home::IsNotWritable(error)) return ERROR_CANTWRITE;
      EnterMemoryOnly(file_ + ".lock", error);
      return ChangeInMemory(change);
    }
    if (LONG r = Refresh(true); r != ERROR_SUCCESS) return r;
    Key next = root_.Clone();
    bool changed = false;
    LONG r = change(next, changed);
    if (r != ERROR_SUCCESS || !changed) return r;
    if (int error = Save(next)) {
      if (!home::IsNotWritable(error)) return ERROR_CANTWRITE;
      EnterMemoryOnly(file_, error);
    }
    root_ = std::move(next);
    return ERROR_SUCCESS;
  }

  void Forget() {
    handles_.clear();
    root_ = Key();
    loaded_ = false;
    memoryOnly_ = false;
    triedMapping_ = false;
    folder_.clear();
    generation_.Unmap();
  }

 private:
  template <class F>
  LONG ChangeInMemory(F&& change) {
    bool changed = false;
    return change(root_, changed);
  }

  void EnterMemoryOnly(const std::string& path, int error) {
    memoryOnly_ = true;
    home::ReportNotWritable(path, error);
  }

  void Locate() {
    std::string folder = home::Path();
    if (folder == folder_) return;
    folder_ = folder;
    file_ = folder + "/registry.txt";
    loaded_ = false;
    tempsSwept_ = false;
    memoryOnly_ = false;
    triedMapping_ = false;
    generation_.Unmap();
    root_ = Key();
  }

  // Takes the hive lock; the lock file's first bytes are the shared change counter.
  int LockHive(posix::FileLock& lock) {
    if (int error = lock.Acquire(file_ + ".lock", kLockDeadlineMs)) return error;
    if (!generation_.Mapped()) MapGeneration();
    return 0;
  }

  void MapGeneration() {
    UniqueFd fd(::open((file_ + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.Valid()) generation_.Map(fd.Get());  // the mapping outlives the descriptor
  }

  // Brings the tree up to the file. A reader that finds the shared counter unchanged trusts its
  // tree without a system call; otherwise the file's identity tells whether to read it again.
  // Under the lock the file is always looked at, so a file replaced by hand is not overwritten.
  LONG Refresh(bool lockHeld) {
    Locate();
    if (memoryOnly_) return ERROR_SUCCESS;
    if (!generation_.Mapped() && !triedMapping_) {
      triedMapping_ = true;
      MapGeneration();
    }
    uint64_t seen = generation_.Mapped() ? generation_.Load() : 0;
    if (!lockHeld && loaded_ && generation_.Mapped() && seen == seenGeneration_) return ERROR_SUCCESS;
    for (int attempt = 0; attempt < 3; ++attempt) {
      std::string text;
      struct stat st {};
      UniqueFd fd(::open(file_.c_str(), O_RDONLY | O_CLOEXEC));
      if (!fd.Valid()) {
        if (errno != ENOENT && errno != ENOTDIR) return ERROR_ACCESS_DENIED;
        if (!loaded_ || stamp_.exists) {
          root_ = Key();
          stamp_ = FileStamp{};
        }
        loaded_ = true;
        seenGeneration_ = seen;
        return ERROR_SUCCESS;
      }
      if (::fstat(fd.Get(), &st) != 0) return ERROR_ACCESS_DENIED;
      if (loaded_ && StampOf(st) == stamp_) {
        seenGeneration_ = seen;
        return ERROR_SUCCESS;
      }
      if (posix::ReadWholeFd(fd.Get(), text) != 0) return ERROR_ACCESS_DENIED;
      Key parsed;
      regtext::ParseResult result = regtext::Parse(text, parsed);
      if (result.header && result.dropped.empty()) {
        Adopt(std::move(parsed), st, result.generation, seen);
        return ERROR_SUCCESS;
      }
      if (Repair(st, text, result, parsed, lockHeld)) {
        Adopt(std::move(parsed), StampOf(st), result.generation, seen, /*stampFromSave=*/true);
        return ERROR_SUCCESS;
      }
      // Another process replaced or moved the file meanwhile: look again.
    }
    return ERROR_ACCESS_DENIED;
  }

  void Adopt(Key tree, const struct stat& st, uint64_t generation, uint64_t seen) {
    Adopt(std::move(tree), StampOf(st), generation, seen, false);
  }
  void Adopt(Key tree, FileStamp stamp, uint64_t generation, uint64_t seen, bool stampFromSave) {
    root_ = std::move(tree);
    if (!stampFromSave) {
      stamp_ = stamp;
      fileGeneration_ = generation;
    }
    loaded_ = true;
    seenGeneration_ = seen;
  }

  // A hive with lines that do not read: those lines go to a file beside it, the rest is saved
  // back, and one line on standard error says which were dropped. A file that is no hive at all
  // goes aside whole. Runs under the lock, and only while the file is still the one read.
  bool Repair(struct stat& damaged, const std::string& text, const regtext::ParseResult& result, Key& parsed,
              bool lockHeld) {
    posix::FileLock lock;
    if (!lockHeld && LockHive(lock) != 0) return ReportUnrepaired(result);
    struct stat now {};
    if (::stat(file_.c_str(), &now) != 0 || now.st_ino != damaged.st_ino || now.st_dev != damaged.st_dev)
      return false;
    std::string aside = AsideName();
    std::string dropped;
    for (const regtext::DroppedLine& d : result.dropped) dropped += d.text + "\n";
    if (!result.header) {
      if (::rename(file_.c_str(), aside.c_str()) != 0) return ReportUnrepaired(result);
      std::fprintf(stderr, "vcap: registry file %s is not a registry hive; moved to %s, the registry starts empty\n",
                   file_.c_str(), aside.c_str());
      parsed = Key();
      stamp_ = FileStamp{};
      fileGeneration_ = 0;
      return true;
    }
    if (posix::ReplaceFile(aside, dropped) != 0) return ReportUnrepaired(result);
    fileGeneration_ = result.generation;
    if (int error = Save(parsed)) {
      ::unlink(aside.c_str());
      if (home::IsNotWritable(error)) EnterMemoryOnly(file_, error);
      return ReportUnrepaired(result);
    }
    std::fprintf(stderr, "vcap: registry file %s: dropped %s; they are kept in %s\n", file_.c_str(),
                 DroppedText(result).c_str(), aside.c_str());
    return true;
  }

  // Without the lock or the right to write, the lines that read are used all the same.
  bool ReportUnrepaired(const regtext::ParseResult& result) {
    if (!result.header) {
      std::fprintf(stderr, "vcap: registry file %s is not a registry hive; the registry starts empty\n",
                   file_.c_str());
    } else {
      std::fprintf(stderr, "vcap: registry file %s: dropped %s; the file is left as it is\n", file_.c_str(),
                   DroppedText(result).c_str());
    }
    memoryOnly_ = true;  // what was read must not be lost to a re-read
    return true;
  }

  static std::string DroppedText(const regtext::ParseResult& result) {
    std::string text;
    for (const regtext::DroppedLine& d : result.dropped) {
      if (!text.empty()) text += ", ";
      text += "line " + std::to_string(d.number) + " (" + d.reason + ")";
    }
    return text;
  }

  std::string AsideName() const {
    std::string base = file_ + ".damaged-" + TimeText();
    std::string aside = base;
    for (int i = 1; ::access(aside.c_str(), F_OK) == 0; ++i) aside = base + "-" + std::to_string(i);
    return aside;
  }

  // Writes the tree as the file's next generation; 0 or errno. Call under the lock.
  int Save(const Key& tree) {
    if (!tempsSwept_) {
      tempsSwept_ = true;  // none is in use: we hold the lock
      posix::SweepStaleTemps(folder_, "registry.txt.tmp-");
    }
    uint64_t generation = fileGeneration_ + 1;
    struct stat st {};
    if (int error = posix::ReplaceFile(file_, regtext::Serialize(tree, generation), {}, &st)) return error;
    generation_.Bump();
    stamp_ = StampOf(st);
    fileGeneration_ = generation;
    if (generation_.Mapped()) seenGeneration_ = generation_.Load();
    return 0;
  }

  std::string folder_;
  std::string file_;
  Key root_;
  FileStamp stamp_;
  uint64_t fileGeneration_ = 0;   // the header's generation of the file loaded
  uint64_t seenGeneration_ = 0;   // the shared counter when the tree was last checked
  SharedGeneration generation_;
  bool triedMapping_ = false;
  bool loaded_ = false;
  bool tempsSwept_ = false;
  bool memoryOnly_ = false;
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
  if (cbData > regtext::kMaxValueBytes) return ERROR_INVALID_PARAMETER;  // it could not be read back
  Value value{ValueName(lpValueName), dwType, std::string()};
  if (lpData) value.data.assign(reinterpret_cast<const char*>(lpData), cbData);
  // Saving the same value again (as every settings save does) needs neither lock nor file.
  Key* root = nullptr;
  if (!h.faults.writeFails && h.Current(root) == ERROR_SUCCESS)
    if (Key* key = Find(*root, path))
      if (const Value* old = key->FindValue(value.name); old && old->type == value.type && old->data == value.data)
        return ERROR_SUCCESS;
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
