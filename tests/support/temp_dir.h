// A temporary folder that becomes the current directory and the platform home of a test.
#pragma once
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace testsupport {

// Makes a uniquely named folder and moves the process into it, then moves back and deletes it on
// destruction. The current directory and the environment belong to the whole process, so objects
// that overlap in life must be nested.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/vcap-test-XXXXXX";
    path_ = mkdtemp(pattern);
    char buf[4096];
    old_ = getcwd(buf, sizeof buf) ? buf : "/";
    if (chdir(path_.c_str()) != 0) path_.clear();
    setenv("VCAP_HOME", (path_ + "/home").c_str(), 1);
  }
  ~TempDir() {
    // The folder is left before it is deleted; if the old directory cannot be entered, nothing is
    // removed.
    if (chdir(old_.c_str()) != 0) return;
    std::error_code ec;
    // The error_code form reports a failed removal without throwing from the destructor.
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
  std::string old_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace testsupport
