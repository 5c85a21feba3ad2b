// One registry read of a loaded hive that no program changed, beside one stat() of the hive
// file (the cheapest look at the file system it could make) in the same run.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/win/home.h"
#include "platform/win/registry.h"

namespace {

namespace fs = std::filesystem;

struct Hive {
  Hive() {
    root = (fs::temp_directory_path() / "vcap-bench-reg-XXXXXX").string();
    root = mkdtemp(root.data());
    setenv("VCAP_HOME", root.c_str(), 1);
    win::home::ResetForTests();
    win::testing::ReloadRegistry();
    win::RegCreateKeyExA(win::HKEY_CURRENT_USER, "Software\\Lumicor\\Devices\\0 Camera", 0, nullptr, 0,
                         win::KEY_ALL_ACCESS, nullptr, &key, nullptr);
    win::DWORD value = 25;
    win::RegSetValueExA(key, "FrameRate", 0, win::REG_DWORD, reinterpret_cast<const win::BYTE*>(&value), 4);
  }
  ~Hive() {
    win::RegCloseKey(key);
    win::testing::ReloadRegistry();
    fs::remove_all(root);
  }
  std::string root;
  win::HKEY key = nullptr;
};

void BM_RegistryReadUnchangedHive(benchmark::State& state) {
  Hive hive;
  for (auto _ : state) {
    win::DWORD type = 0, data = 0, size = sizeof data;
    win::RegQueryValueExA(hive.key, "FrameRate", nullptr, &type, reinterpret_cast<win::BYTE*>(&data), &size);
    benchmark::DoNotOptimize(data);
  }
}
BENCHMARK(BM_RegistryReadUnchangedHive);

void BM_OneStatOfTheHiveFile(benchmark::State& state) {
  Hive hive;
  std::string file = hive.root + "/registry.txt";
  for (auto _ : state) {
    struct stat st {};
    benchmark::DoNotOptimize(stat(file.c_str(), &st));
  }
}
BENCHMARK(BM_OneStatOfTheHiveFile);

}  // namespace

BENCHMARK_MAIN();
