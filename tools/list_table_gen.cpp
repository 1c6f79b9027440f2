// Build-time generator: the built-in debloat list, read by the program's own parser, written out as
// C++ tables (entries, index and strings) so that reading the built-in list parses nothing at run time.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "core/vexa_lists/parser.hpp"

namespace {

using namespace vexa_core::vexa_lists;

// A string literal with every byte that is not plain printable ASCII written as an octal escape
// (three digits, so a following digit never joins it), and its exact length.
std::string literal(std::string_view text) {
  std::string out = "ListText(\"";
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '?') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  out += "\", " + std::to_string(text.size()) + ")";
  return out;
}

const char* list_name(ListKind kind) {
  static const char* const kNames[] = {"All", "Aosp", "Carrier", "Google", "Misc", "Oem", "Pending", "Unlisted"};
  return kNames[static_cast<int>(kind)];
}

const char* removal_name(Removal removal) {
  static const char* const kNames[] = {"Recommended", "Advanced", "Expert", "Unsafe", "Unlisted", "All"};
  return kNames[static_cast<int>(removal)];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vexa-list-table LIST_JSON OUTPUT_CPP\n");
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
  const DebloatLists& lists = *parsed;

  std::ostringstream items, entries;
  std::size_t item_count = 0;
  auto list_of = [&](const StringList& list) {
    if (list.empty()) return std::string("StringList()");
    std::string ref = "StringList(kItems + " + std::to_string(item_count) + ", " + std::to_string(list.size()) + ")";
    for (const auto& item : list) items << "    " << literal(item) << ",\n";
    item_count += list.size();
    return ref;
  };
  for (const auto& [name, p] : lists) {
    std::string deps = list_of(p.dependencies), needed = list_of(p.neededBy), labels = list_of(p.labels);
    entries << "    {" << literal(name) << ",\n     Package{ListKind::" << list_name(p.list) << ", "
            << literal(p.description) << ", " << deps << ", " << needed << ", " << labels
            << ", Removal::" << removal_name(p.removal) << "}},\n";
  }
  std::vector<std::uint64_t> slots(slot_count_for(lists.size()), 0);
  std::size_t index = 0;
  for (const auto& entry : lists) {
    const std::uint64_t hash = name_hash(entry.first);
    std::size_t i = static_cast<std::size_t>(hash) & (slots.size() - 1);
    while (slots[i] != 0) i = (i + 1) & (slots.size() - 1);
    slots[i] = slot_value(hash, index++);
  }

  std::ostringstream out;
  out << "// Generated at build time from the built-in debloat list; do not edit.\n"
      << "#include \"core/vexa_lists/builtin_table.hpp\"\n\n"
      << "namespace vexa_core::vexa_lists {\nnamespace {\n\n"
      << "constexpr ListText kItems[] = {\n"
      << items.str() << "    ListText(),\n};\n\n"
      << "constexpr ListEntry kEntries[] = {\n"
      << entries.str() << "    {ListText(), Package{}},\n};\n\n"
      << "constexpr std::uint64_t kSlots[] = {\n";
  for (std::size_t i = 0; i < slots.size(); ++i)
    out << (i % 4 == 0 ? "    " : " ") << slots[i] << "u," << (i % 4 == 3 ? "\n" : "");
  out << "\n};\n\n}  // namespace\n\n"
      << "DebloatLists builtin_table() {\n"
      << "  return DebloatLists::over_static_tables(kEntries, " << lists.size() << ", kSlots, " << slots.size()
      << ");\n"
      << "}\n\n}  // namespace vexa_core::vexa_lists\n";

  const std::string temp = std::string(argv[2]) + ".tmp";
  std::ofstream file(temp, std::ios::binary | std::ios::trunc);
  file << out.str();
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
