// The text of a fleet run: device blocks, the summary table, the JSON document and file names.
#include <algorithm>
#include <map>

#include "cli/fleet.hpp"
#include "core/utils/hash.hpp"
#include "core/utils/json_writer.hpp"
#include "core/utils/text.hpp"
#include "core/utils/width.hpp"

namespace vexa_cli {
namespace {

using vexa_core::utils::printable;

// Shows only the serial when no model is known (a skipped device, or one that failed before it was
// described). Otherwise the model comes first with the serial in brackets.
std::string device_name(const FleetResult& r) {
  return r.model.empty() ? printable(r.serial) : printable(r.model, true) + " (" + printable(r.serial) + ")";
}

// A skip reason takes precedence over an error; everything else is "done".
std::string outcome(const FleetResult& r) {
  if (r.skipped) return "skipped: " + *r.skipped;
  if (r.error) return "failed";
  return "done";
}

// Widths are columns on the screen, not bytes: names may hold any UTF-8.
std::string padded(std::string text, std::size_t width, bool right) {
  // Never cuts text: when the text is as wide as `width` or wider, it is returned unchanged. For
  // example, "Device" padded to width 10 gets four spaces.
  const std::size_t columns = vexa_core::utils::display_width(text);
  if (columns >= width) return text;
  std::string pad(width - columns, ' ');
  return right ? pad + text : text + pad;
}

}  // namespace

// Any other adb state is shown as it is, passed through printable.
std::string skip_reason(std::string_view adb_state) {
  if (adb_state == "unauthorized") return "unauthorized (allow USB debugging on the phone's screen)";
  if (adb_state == "offline") return "offline (reconnect it)";
  return printable(adb_state);
}

// The counter appears only when there is a total. For example, serial abc at step "working" with 3
// of 10 gives "  abc  working  3/10".
std::string status_line(std::string_view serial, std::string_view step, std::size_t done, std::size_t total) {
  std::string line = "  " + printable(serial) + "  " + std::string(step);
  if (total > 0) line += "  " + std::to_string(done) + "/" + std::to_string(total);
  return line;
}

// A newline is added after the output and after the error text when either lacks one, so the
// "Error:" line starts on a line of its own. A blank line ends each block.
std::string fleet_block(const FleetResult& r) {
  std::string text = "== " + device_name(r) + " ==\n";
  if (r.skipped) return text + "Skipped: " + *r.skipped + "\n\n";
  text += r.out;
  if (!r.out.empty() && r.out.back() != '\n') text += '\n';
  text += r.err;
  if (!r.err.empty() && r.err.back() != '\n') text += '\n';
  if (r.error) text += "Error: " + printable(*r.error, true) + "\n";
  return text + "\n";
}

std::string fleet_summary(const std::vector<FleetResult>& results) {
  // Starts at 6, the width of the "Device" header, and grows to fit the widest device name.
  std::size_t width = 6;
  for (const auto& r : results) width = std::max(width, vexa_core::utils::display_width(device_name(r)));
  std::string text = padded("Device", width, false) + "  Changed  Skipped  Failed  Outcome\n";
  for (const auto& r : results) {
    // Seven columns, the width of "Changed" and "Skipped", with counts aligned right. A skipped
    // device shows "-" instead of zeros; the Failed column does the same at width 6.
    auto count = [&](std::size_t n) { return padded(r.skipped ? "-" : std::to_string(n), 7, true); };
    text += padded(device_name(r), width, false) + "  " + count(r.report.changed) + "  " + count(r.report.skipped) +
            "  " + padded(r.skipped ? "-" : std::to_string(r.report.failed), 6, true) + "  " + outcome(r) + "\n";
  }
  return text;
}

// Returns nothing when every device is done. For example, one skipped and one failed device out of
// five gives "2 of 5 device(s) did not finish: a (skipped), b (failed)".
std::optional<std::string> fleet_error(const std::vector<FleetResult>& results) {
  std::vector<std::string> not_done;
  for (const auto& r : results)
    if (!r.done()) not_done.push_back(printable(r.serial) + " (" + (r.skipped ? "skipped" : "failed") + ")");
  if (not_done.empty()) return std::nullopt;
  std::string names;
  for (const auto& n : not_done) names += (names.empty() ? "" : ", ") + n;
  return std::to_string(not_done.size()) + " of " + std::to_string(results.size()) +
         " device(s) did not finish: " + names;
}

// Writes one object per device in fleet order, with `model` set to null when it is empty. The skip
// reason is preferred over the error as `reason`, and `output` is standard output followed by
// standard error.
std::string fleet_json(std::string_view command, const std::vector<FleetResult>& results) {
  vexa_core::utils::JsonWriter w;
  w.begin_object().key("command").value(command).key("devices").begin_array();
  for (const auto& r : results) {
    w.begin_object().key("serial").value(r.serial);
    w.key("model");
    if (r.model.empty())
      w.null();
    else
      w.value(r.model);
    w.key("outcome").value(r.skipped ? "skipped" : r.error ? "failed" : "done");
    w.key("reason").value(r.skipped ? r.skipped : r.error);
    w.key("changed").number(static_cast<std::int64_t>(r.report.changed));
    w.key("skipped").number(static_cast<std::int64_t>(r.report.skipped));
    w.key("failed").number(static_cast<std::int64_t>(r.report.failed));
    w.key("output").value(r.out + r.err);
    w.end_object();
  }
  w.end_array().end_object();
  return w.take() + "\n";
}

// Serials that map to the same name all get a hash of their own serial appended. For example,
// "a:b" and "a/b" both become "a_b", so each gets "-" plus its hash. A name used once just gets
// ".profile".
std::vector<std::string> profile_file_names(const std::vector<std::string>& serials) {
  std::vector<std::string> names;
  std::map<std::string, int> uses;
  for (const auto& serial : serials) {
    std::string name;
    for (char c : serial) {
      const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
      name += keep ? c : '_';
    }
    // No hidden files, no "." or "..", nothing empty.
    if (name.empty() || name.front() == '.') name.insert(name.begin(), '_');
    names.push_back(name);
    ++uses[name];
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (uses[names[i]] > 1) names[i] += "-" + vexa_core::utils::content_hash_hex(serials[i], 8);
    names[i] += ".profile";
  }
  return names;
}

}  // namespace vexa_cli
