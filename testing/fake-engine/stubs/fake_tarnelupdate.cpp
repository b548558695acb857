// A stand-in of the program's own updater: it only leaves "tarnelupdate.ran" beside itself, so
// a test sees that it was started, and with which arguments (one per line).
#include <unistd.h>

#include <climits>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  char self[PATH_MAX] = {};
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n <= 0) return 1;
  std::string folder(self, size_t(n));
  folder.erase(folder.rfind('/') + 1);
  std::ofstream marker(folder + "tarnelupdate.ran.tmp");
  for (int i = 0; i < argc; ++i) marker << argv[i] << "\n";
  marker.close();
  return std::rename((folder + "tarnelupdate.ran.tmp").c_str(), (folder + "tarnelupdate.ran").c_str()) == 0 ? 0 : 1;
}
