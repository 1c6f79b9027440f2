// Build-time generator: the built-in debloat list, read by the program's own parser, written out as
// a compact image that the program uses where it lies, so reading the built-in list parses nothing.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "core/vexa_lists/image.hpp"
#include "core/vexa_lists/parser.hpp"

int main(int argc, char** argv) {
  using namespace vexa_core::vexa_lists;
  if (argc != 3) {
    std::fprintf(stderr, "usage: vexa-list-table LIST_JSON OUTPUT_IMAGE\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) {
    std::fprintf(stderr, "%s: cannot be read\n", argv[1]);
    return 1;
  }
  auto parsed = parse_debloat_lists(text);
  if (!parsed) {
    std::fprintf(stderr, "%s: %s\n", argv[1], parsed.error().c_str());
    return 1;
  }
  // The program trusts this image without checking it: check it here, once.
  const std::string image = encode_image(*parsed, ImageStamp{});
  if (auto checked = check_image(image); !checked) {
    std::fprintf(stderr, "%s: %s\n", argv[1], checked.error().c_str());
    return 1;
  }

  const std::string temp = std::string(argv[2]) + ".tmp";
  std::ofstream file(temp, std::ios::binary | std::ios::trunc);
  file << image;
  file.close();
#ifdef _WIN32
  std::remove(argv[2]);  // rename does not replace an existing file on Windows
#endif
  if (!file || std::rename(temp.c_str(), argv[2]) != 0) {
    std::fprintf(stderr, "%s: cannot be written\n", argv[2]);
    return 1;
  }
  return 0;
}
