// Where settings live: the platform home chosen from the environment, the Windows folder, and
// which file a profile call reaches for a bare name, an absolute path and a relative path.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/vcl/inifiles.h"
#include "platform/win/home.h"
#include "platform/win/profile.h"

namespace fs = std::filesystem;
using namespace win;

namespace {

std::string ReadFileBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sets or clears an environment variable for the scope, restoring it afterwards.
class EnvVar {
 public:
  // No value unsets the variable, while "" sets it to empty, and the tests rely on the difference.
  // The old value is copied because the pointer from getenv may not survive the change. Only the
  // pointer to the name is kept, so the name has to outlive the object.
  EnvVar(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  ~EnvVar() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class ProfileLocation : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "vcap-loc-XXXXXX").string();
    // mkdtemp fills in the X's inside tmpl and returns a pointer to that same buffer, so the path
    // is copied into root_ before tmpl goes away.
    root_ = mkdtemp(tmpl.data());
    home::ResetForTests();
  }
  void TearDown() override {
    home::ResetForTests();
    fs::remove_all(root_);
  }
  // Permission bits only. A missing path gives 0, so comparing with 0700 also proves that the
  // folder exists.
  static unsigned Mode(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
  }
  fs::path root_;
};

TEST_F(ProfileLocation, HomeComesFromTheEnvironmentAndIsMadePrivate) {
  struct Case {
    const char* label;
    std::optional<std::string> vcapHome, xdg, userHome;
    std::string expected;  // relative to the test's folder
  };
  std::string r = root_.string();
  // VCAP_HOME is used as it stands, whereas the other two get a folder of their own added: "vcap"
  // under XDG_CONFIG_HOME, ".config/vcap" under HOME. An empty or, for XDG_CONFIG_HOME, a relative
  // value passes the choice on to the next variable.
  const std::vector<Case> cases = {
      {"VCAP_HOME wins", r + "/explicit/home", r + "/xdg", r + "/user", "explicit/home"},
      {"VCAP_HOME relative to the current folder", std::string("rel/home"), std::nullopt,
       r + "/user", "rel/home"},
      {"empty VCAP_HOME is unset", std::string(""), r + "/xdg", r + "/user", "xdg/vcap"},
      {"XDG_CONFIG_HOME", std::nullopt, r + "/xdg", r + "/user", "xdg/vcap"},
      {"relative XDG_CONFIG_HOME is ignored", std::nullopt, std::string("xdg"), r + "/user",
       "user/.config/vcap"},
      {"the user's home", std::nullopt, std::nullopt, r + "/user", "user/.config/vcap"},
  };
  fs::path cwd = fs::current_path();
  // The relative VCAP_HOME is resolved against this folder, so "rel/home" has to come out as an
  // absolute path below root_.
  fs::current_path(root_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The three variables are set before the reset, so the home is chosen from this case alone;
    // they are restored at the end of each round.
    EnvVar a("VCAP_HOME", c.vcapHome), b("XDG_CONFIG_HOME", c.xdg), d("HOME", c.userHome);
    home::ResetForTests();
    fs::path expected = root_ / c.expected;
    EXPECT_EQ(home::Path(), expected.string());
    EXPECT_EQ(Mode(expected), 0700u);
    EXPECT_EQ(home::WindowsPath(), (expected / "windows").string());
    EXPECT_EQ(Mode(expected / "windows"), 0700u);
    char buffer[4096];
    UINT n = GetWindowsDirectoryA(buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, n), (expected / "windows").string());
    // Success returns the length without the terminator, n, but a buffer that is too small returns
    // the size needed with it, n + 1.
    EXPECT_EQ(GetWindowsDirectoryA(buffer, 3), n + 1) << "too small: the size needed";
  }
  // The process has to leave root_ before TearDown removes it.
  fs::current_path(cwd);
}

TEST_F(ProfileLocation, BareNamesLiveInTheWindowsFolderPathsAreUsedAsGiven) {
  EnvVar h("VCAP_HOME", (root_ / "home").string());
  home::ResetForTests();
  fs::create_directories(root_ / "work" / "rel");
  fs::path cwd = fs::current_path();
  // Working in a folder other than the home keeps the two rules apart: a bare name must not land
  // here, a relative path must.
  fs::current_path(root_ / "work");
  struct Case {
    std::string name;
    fs::path lands;
  };
  // The slash decides: "./here.ini" is a path and goes to the current folder, while the same kind
  // of name without one goes to the Windows folder.
  const std::vector<Case> cases = {
      {"Vistamod_WDM.ini", root_ / "home" / "windows" / "Vistamod_WDM.ini"},
      {(root_ / "elsewhere.ini").string(), root_ / "elsewhere.ini"},
      {"rel/x.ini", root_ / "work" / "rel" / "x.ini"},
      {"./here.ini", root_ / "work" / "here.ini"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vcl::TIniFile ini(c.name);
    ini.WriteString("Directories", "Main", "/opt/vcap/");
    // Compared before the next write adds [S] to the same file.
    EXPECT_EQ(ReadFileBytes(c.lands), "[Directories]\nMain=/opt/vcap/\n");
    EXPECT_EQ(WritePrivateProfileStringA("S", "k", "v", c.name.c_str()), TRUE);
    char buffer[16];
    // The length of "v", which shows that the profile functions reach the file the ini object
    // wrote.
    EXPECT_EQ(GetPrivateProfileStringA("S", "k", "", buffer, sizeof buffer, c.name.c_str()), 1u);
  }
  fs::current_path(cwd);
}

}  // namespace
