// The configuration reader on any file: never a crash, never a slot or a name past its
// field, and exactly what the rules of the file make of it: whole lines by the text rules,
// of any length; lines of fewer than two characters and those that begin with "#" skipped;
// the first other line names the target (127 characters at most), the next ones are patterns
// (49 of 39 characters at most); a line over a limit, or one of them that holds a NUL byte,
// refuses the whole file.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "check.h"
#include "common/console.h"
#include "config/readconfig.h"
#include "fuzz_env.h"
#include "text_model.h"

namespace {

ConfigFile g_job;

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

struct Expected {
  int answer;
  std::string target, as_written;
  std::vector<std::string> patterns;
};

Expected Model(const std::string& file) {
  Expected e{0, "", "", {}};
  int valid = 0;
  for (const ModelLine& model : ModelLines(file)) {
    const std::string& line = model.bytes;
    if (line.size() < 2 || line[0] == '#') continue;
    if (line.find('\0') != std::string::npos) return e;
    if (valid == 0) {
      if (line.size() >= static_cast<size_t>(kTargetSlot)) return e;
      e.target = Upper(line);
      e.as_written = line;
    } else {
      if (valid - 1 >= kMaxKeywords || line.size() >= static_cast<size_t>(kKeywordSlot)) return e;
      e.patterns.push_back(Upper(line));
    }
    valid++;
  }
  // A file without a pattern, or without a name, is refused with a message (on POSIX, where
  // the fuzzers run).
  e.answer = valid <= 1 ? 0 : valid - 1;
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = ScratchFile("SIFTOUT.CFG");
  static FuzzEnv env;
  SetEnv(&env);
  WriteWhole(path, data, size);
  std::memset(&g_job, 0, sizeof g_job);
  const int answer = ReadConfig(&env, path.c_str(), &g_job);
  const Expected e = Model(std::string(reinterpret_cast<const char*>(data), size));
  FUZZ_CHECK(answer == e.answer);
  if (answer != 0) {
    FUZZ_CHECK(std::memchr(g_job.target_name, 0, kTargetSlot) &&
               std::memchr(g_job.target_open, 0, kTargetSlot));
    FUZZ_CHECK(e.target == g_job.target_name && e.as_written == g_job.target_open);
    for (int i = 0; i < answer; i++) {
      FUZZ_CHECK(std::memchr(g_job.keywords.slot[i], 0, kKeywordSlot) != nullptr);
      FUZZ_CHECK(e.patterns[static_cast<size_t>(i)] == g_job.keywords.slot[i]);
    }
  }
  ConsoleFlush();
  SetEnv(nullptr);
  return 0;
}
