// A stand-in adb for the smoke test of the Windows build: answers each argument list from a fixture file.
//
// The fixture (path in VEXA_FAKE_ADB) holds blocks; "$ ARGS" starts one (the arguments joined by
// single spaces), "2> TEXT" lines go to standard error, "exit N" sets the exit status, every other
// line is standard output. When the same ARGS appear in several blocks, the calls take them in
// order and the last one repeats. Each call is appended to the fixture path + ".calls", which is
// also how the call count is kept.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

struct Block {
  std::string out, err;
  int code = 0;
};

int fail(const std::string& text) {
  std::fputs(("fake adb: " + text + "\n").c_str(), stderr);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // The answers go out byte for byte, as adb's own do.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  const char* fixture = std::getenv("VEXA_FAKE_ADB");
  if (fixture == nullptr) return fail("VEXA_FAKE_ADB is not set");
  std::string args;
  for (int i = 1; i < argc; ++i) args += (i > 1 ? " " : "") + std::string(argv[i]);

  const std::string calls_path = std::string(fixture) + ".calls";
  int earlier = 0;
  {
    std::ifstream calls(calls_path, std::ios::binary);
    for (std::string line; std::getline(calls, line);) earlier += line == args;
  }
  std::ofstream(calls_path, std::ios::binary | std::ios::app) << args << '\n';

  std::ifstream in(fixture, std::ios::binary);
  if (!in) return fail(std::string("cannot read ") + fixture);
  std::vector<Block> blocks;
  Block* current = nullptr;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with("$ ")) {
      current = nullptr;
      if (line.substr(2) == args) current = &blocks.emplace_back();
    } else if (current == nullptr) {
      continue;
    } else if (line.starts_with("2> ")) {
      current->err += line.substr(3) + "\n";
    } else if (line.starts_with("exit ")) {
      current->code = std::atoi(line.c_str() + 5);
    } else {
      current->out += line + "\n";
    }
  }
  if (blocks.empty()) return fail("no answer for: " + args);
  const Block& b = blocks[std::min<std::size_t>(static_cast<std::size_t>(earlier), blocks.size() - 1)];
  std::fwrite(b.out.data(), 1, b.out.size(), stdout);
  std::fwrite(b.err.data(), 1, b.err.size(), stderr);
  return b.code;
}
