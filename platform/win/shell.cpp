// Opening documents through xdg-open, without a shell.
#include "platform/win/shell.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

// Opens a document by starting xdg-open directly with the file's real path as its single argument.
// ShellExecuteA checks the verb, makes the name absolute with Resolve, and requires a regular file
// before it spawns anything. Failures are reported on standard error and returned as an SE_ERR
// code.
extern char** environ;

namespace win {
namespace {

void Report(const std::string& text) {
  std::fprintf(stderr, "vcap: shell: %s\n", text.c_str());
  std::fflush(stderr);
}

// With file "a.txt", directory "docs" and working directory "/home", the result is
// "/home/docs/a.txt". An empty result means the working directory could not be read.
std::string Resolve(const std::string& file, const char* directory) {
  if (!file.empty() && file[0] == '/') return file;
  std::string base = directory && *directory ? directory : "";
  if (base.empty() || base[0] != '/') {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return {};
    base = base.empty() ? std::string(cwd) : std::string(cwd) + "/" + base;
  }
  if (base.back() != '/') base += '/';
  return base + file;
}

}  // namespace

intptr_t ShellExecuteA(HWND, const char* verb, const char* file, const char*, const char* directory, int) {
  if (verb && *verb && std::strcmp(verb, "open") != 0) {
    Report(std::string("the verb \"") + verb + "\" is not offered");
    return SE_ERR_NOASSOC;
  }
  std::string wanted = Resolve(file ? file : "", directory);
  char real[PATH_MAX];
  struct stat st {};
  // realpath follows links and removes "..", so the type check and xdg-open both get the final
  // target.
  if (wanted.empty() || !realpath(wanted.c_str(), real) || stat(real, &st) != 0) {
    Report("cannot open " + (wanted.empty() ? std::string("an empty name") : wanted) + ": " + std::strerror(errno));
    return SE_ERR_FNF;
  }
  if (!S_ISREG(st.st_mode)) {
    Report("cannot open " + std::string(real) + ": not a regular file");
    return SE_ERR_FNF;
  }
  // The name is absolute, so the opener cannot take it for an option.
  char program[] = "xdg-open";
  char* argv[] = {program, real, nullptr};
  pid_t pid = 0;
  // posix_spawnp returns the error number itself, so the message uses that and not errno.
  if (int error = posix_spawnp(&pid, program, nullptr, nullptr, argv, environ)) {
    Report("cannot start xdg-open for " + std::string(real) + ": " + std::strerror(error));
    return SE_ERR_NOASSOC;
  }
  // The child must be waited for or it stays a zombie; a detached thread does this so the caller
  // need not block. Its exit status is not examined.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  // Callers of ShellExecute take a result above 32 as success; here it means only that xdg-open
  // was started.
  return 42;
}

}  // namespace win
