// Runs a fuzz target over files and directories of inputs, so that the committed corpus
// is replayed in every test run without libFuzzer.

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// The linked fuzz target supplies this; each file's bytes go to it whole, in one call.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// Replaced in main by the program's base name, which prefixes every message.
const char* gName = "fuzz_replay";

bool RunFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    fprintf(stderr, "%s: cannot read %s\n", gName, path.c_str());
    return false;
  }
  // Reads every byte, NULs included; an empty file still runs the target, with size zero.
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const char* slash = strrchr(argv[0], '/');
  gName = slash ? slash + 1 : argv[0];
  int ran = 0;
  bool ok = true;
  for (int i = 1; i < argc; i++) {
    struct stat st;
    // A path that stat cannot read goes to the else branch, where RunFile reports it and marks the
    // run failed.
    if (stat(argv[i], &st) == 0 && S_ISDIR(st.st_mode)) {
      std::vector<std::string> names;
      if (DIR* d = opendir(argv[i])) {
        while (dirent* e = readdir(d))
          if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
      }
      // Sorting makes the replay order independent of readdir's order.
      std::sort(names.begin(), names.end());
      for (const std::string& n : names) {
        // RunFile is called first so that one unreadable file does not stop the rest from running.
        ok = RunFile(std::string(argv[i]) + "/" + n) && ok;
        ran++;
      }
    } else {
      ok = RunFile(argv[i]) && ok;
      ran++;
    }
  }
  printf("%s: %d inputs\n", gName, ran);
  // Exits 1 if any file was unreadable or nothing ran, such as with an empty directory or no
  // arguments.
  return ok && ran > 0 ? 0 : 1;
}
