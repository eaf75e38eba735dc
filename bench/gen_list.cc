// Writes a download list of a given size for the benchmark, or prints one of its pattern sets.
//
//   gen_list [--kind download|clean|pathological] [--seed N] (--mb N | --kb N | --bytes N) OUT
//   gen_list --wildcards SET     the set's patterns, one a line, as a configuration holds them
//   gen_list --regex SET         the equivalent regular expressions joined by '|'
//
// The list ends at the first line end at or past the size; the same arguments give the same bytes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "listgen.h"
#include "pattern_sets.h"

namespace {

int Usage() {
  std::fprintf(
      stderr,
      "usage: gen_list [--kind download|clean|pathological] [--seed N] "
      "(--mb N | --kb N | --bytes N) OUT\n"
      "       gen_list --wildcards SET | --regex SET   (SET: sample, mix49, pathological,\n"
      "         manystar, fullwidth)\n");
  return 2;
}

int PrintSet(const char* name, bool regex) {
  const PatternSet* set = FindPatternSet(name);
  if (!set) {
    std::fprintf(stderr, "gen_list: no pattern set %s\n", name);
    return 2;
  }
  for (int i = 0; i < set->count; i++) {
    const BenchPattern& p = set->patterns[i];
    if (regex) {
      if (!p.regex) {
        std::fprintf(stderr, "gen_list: set %s has no regular expressions\n", name);
        return 2;
      }
      std::printf("%s%s", i ? "|" : "", p.regex);
    } else {
      // A configuration line holds at most 39 characters.
      if (std::strlen(p.wildcard) > 39) {
        std::fprintf(stderr, "gen_list: pattern too long: %s\n", p.wildcard);
        return 2;
      }
      std::printf("%s\n", p.wildcard);
    }
  }
  if (regex) std::printf("\n");
  return 0;
}

int ParseCount(const char* text, unsigned long long* value) {
  char* end = nullptr;
  *value = std::strtoull(text, &end, 10);
  return end != text && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
  ListKind kind = ListKind::kDownload;
  unsigned long long seed = 1, bytes = 0;
  const char* output = nullptr;
  for (int i = 1; i < argc; i++) {
    const char* arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    unsigned long long n;
    if (std::strcmp(arg, "--wildcards") == 0 && value) return PrintSet(value, false);
    if (std::strcmp(arg, "--regex") == 0 && value) return PrintSet(value, true);
    if (std::strcmp(arg, "--kind") == 0 && value) {
      if (!ParseListKind(value, &kind)) return Usage();
    } else if (std::strcmp(arg, "--seed") == 0 && value) {
      if (!ParseCount(value, &seed)) return Usage();
    } else if ((std::strcmp(arg, "--mb") == 0 || std::strcmp(arg, "--kb") == 0 ||
                std::strcmp(arg, "--bytes") == 0) &&
               value) {
      if (!ParseCount(value, &n)) return Usage();
      bytes = arg[2] == 'm' ? n << 20 : arg[2] == 'k' ? n << 10 : n;
    } else if (arg[0] != '-' && !output) {
      output = arg;
      continue;
    } else {
      return Usage();
    }
    i++;
  }
  if (!output || bytes == 0) return Usage();

  std::FILE* f = std::fopen(output, "wb");
  if (!f) {
    std::perror(output);
    return 1;
  }
  ListGenerator gen(seed, kind);
  std::string block;
  unsigned long long written = 0;
  while (written < bytes) {
    block.clear();
    while (block.size() < (1u << 20) && written + block.size() < bytes) gen.AppendLine(&block);
    if (std::fwrite(block.data(), 1, block.size(), f) != block.size()) {
      std::perror(output);
      std::fclose(f);
      return 1;
    }
    written += block.size();
  }
  if (std::fclose(f) != 0) {
    std::perror(output);
    return 1;
  }
  return 0;
}
