// The registry: HKEY_CURRENT_USER as a tree of keys holding typed values, behind the Win32-style
// calls. The hive lives in one text file, <platform home>/registry.txt, shared by every process
// of the user: each change is made under an exclusive flock on registry.txt.lock, against the
// newest file (re-read when another process saved since), and saved by writing a temporary file
// in the same folder, fsync and rename, so a crash leaves the old or the new hive, never a mix.
// Every save also bumps a change counter that all processes of the home share (the first
// bytes of registry.txt.lock, mapped): a read that finds it unchanged uses the loaded tree
// without a system call, so another process's change is seen at once and an unchanged hive
// costs nothing. A file replaced by hand is taken up by the next save, which always looks at
// the file under the lock. Saving a value as it already stands writes nothing.
//
// File format (text, one item a line, UTF-8 agnostic):
//   vcap-registry 1                      first line: magic and version
//   generation <n>                       bumped by every save
//   key "Software" "Lumicor" "Devices"   a key: its path from the root, one quoted name a level
//   value "FrameRate" binary 0000000000003940
//   value "VideoSize" dword 3
//   value "Caption" sz "Hello\x00"
//   value "Path" expand_sz "%HOME%\x00"
//   value "Odd" type 11 hex 0100000000000000
// A value line belongs to the key line above it. Quoted texts stand for their bytes: printable
// ASCII as is, \" and \\ for a quote and a backslash, \xHH for any other byte. Names are data,
// never file paths: "/", "..", "\\" and any byte may appear in them. "dword" is used only for a
// 4-byte REG_DWORD; any type and size can be written as "type <n> hex <bytes>". Lines that are
// blank or start with "#" are ignored. Any other line is damaged, and so is a value of more than
// 16 MiB: such lines are dropped (the values under a damaged key line with them), written to
// registry.txt.damaged-<time>, the rest is saved back, and one line on standard error names the
// dropped lines. A file without the header goes aside whole and the hive starts empty.
//
// A home that cannot take the file (read-only, full, not a folder) is reported once; changes are
// then kept in memory for the rest of the run.
//
// Key and value names compare without regard to ASCII case and keep the case they were created
// with. Key names have no length limit. A handle names a key path: after the key is deleted the
// handle fails with ERROR_KEY_DELETED until a key of that path exists again.
#pragma once
#include <string>

#include "platform/win/types.h"

namespace win {

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using REGSAM = DWORD;

inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000001));

// Results.
constexpr LONG ERROR_SUCCESS = 0;
constexpr LONG ERROR_FILE_NOT_FOUND = 2;
constexpr LONG ERROR_ACCESS_DENIED = 5;
constexpr LONG ERROR_INVALID_HANDLE = 6;
constexpr LONG ERROR_LOCK_VIOLATION = 33;
constexpr LONG ERROR_INVALID_PARAMETER = 87;
constexpr LONG ERROR_BAD_PATHNAME = 161;
constexpr LONG ERROR_MORE_DATA = 234;
constexpr LONG ERROR_NO_MORE_ITEMS = 259;
constexpr LONG ERROR_CANTWRITE = 1013;
constexpr LONG ERROR_KEY_DELETED = 1018;

// Value types; any other number is kept as given.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

// Access rights. Setting or deleting a value needs KEY_SET_VALUE on the handle; creating a new
// subkey needs KEY_CREATE_SUB_KEY.
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Sub key paths are relative to hKey, levels separated by "\"; one trailing "\" is allowed, a
// leading one or an empty level gives ERROR_BAD_PATHNAME. NULL or "" names hKey itself.
// Class, security and last-write-time arguments are accepted and ignored.
LONG RegCreateKeyExA(HKEY hKey, const char* lpSubKey, DWORD Reserved, char* lpClass,
                     DWORD dwOptions, REGSAM samDesired, const void* lpSecurityAttributes,
                     PHKEY phkResult, DWORD* lpdwDisposition);
LONG RegOpenKeyExA(HKEY hKey, const char* lpSubKey, DWORD ulOptions, REGSAM samDesired,
                   PHKEY phkResult);
LONG RegCloseKey(HKEY hKey);

// A NULL or "" value name is the key's default value.
// lpData NULL with lpcbData set: the size is returned. A buffer smaller than the value:
// ERROR_MORE_DATA, *lpcbData = the size needed. Strings are returned as stored.
LONG RegQueryValueExA(HKEY hKey, const char* lpValueName, DWORD* lpReserved, DWORD* lpType,
                      BYTE* lpData, DWORD* lpcbData);
LONG RegSetValueExA(HKEY hKey, const char* lpValueName, DWORD Reserved, DWORD dwType,
                    const BYTE* lpData, DWORD cbData);
LONG RegDeleteValueA(HKEY hKey, const char* lpValueName);

// Deletes a key without subkeys (ERROR_ACCESS_DENIED when it has some).
LONG RegDeleteKeyA(HKEY hKey, const char* lpSubKey);
// Deletes lpSubKey with everything below it; NULL or "" empties hKey itself (its subkeys and
// values) and keeps the key.
LONG RegDeleteTreeA(HKEY hKey, const char* lpSubKey);

// Subkeys are enumerated in name order (without case), values in the order they were created.
// lpcchName: in, the buffer size with the NUL; out, the length without it.
LONG RegEnumKeyExA(HKEY hKey, DWORD dwIndex, char* lpName, DWORD* lpcchName, DWORD* lpReserved,
                   char* lpClass, DWORD* lpcchClass, void* lpftLastWriteTime);
LONG RegEnumValueA(HKEY hKey, DWORD dwIndex, char* lpValueName, DWORD* lpcchValueName,
                   DWORD* lpReserved, DWORD* lpType, BYTE* lpData, DWORD* lpcbData);
// Counts and longest lengths (names without the NUL, data in bytes); any output may be NULL.
LONG RegQueryInfoKeyA(HKEY hKey, char* lpClass, DWORD* lpcchClass, DWORD* lpReserved,
                      DWORD* lpcSubKeys, DWORD* lpcbMaxSubKeyLen, DWORD* lpcbMaxClassLen,
                      DWORD* lpcValues, DWORD* lpcbMaxValueNameLen, DWORD* lpcbMaxValueLen,
                      DWORD* lpcbSecurityDescriptor, void* lpftLastWriteTime);

namespace testing {

struct RegistryFaults {
  bool openFails = false;   // RegOpenKeyExA and RegCreateKeyExA give ERROR_ACCESS_DENIED
  bool writeFails = false;  // every change gives ERROR_CANTWRITE and leaves the hive as it was
};
void SetRegistryFaults(const RegistryFaults& faults);

// Forgets what this process loaded and every open handle, as a new program run would; the next
// call reads the file again (and picks up a changed platform home).
void ReloadRegistry();

// The key at `path` ("\"-separated levels from the root, leading "\" optional) and everything
// below it, in the file's key/value line form; "" when the key does not exist.
std::string DumpRegistry(const std::string& path);

}  // namespace testing

}  // namespace win
