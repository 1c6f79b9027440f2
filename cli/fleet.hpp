// Fleets: one command on every ready device at once, a worker thread per device, and what a person
// sees of it (whole device blocks, live status lines, a summary, or one JSON document).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/handlers.hpp"

namespace vexa_cli {

// How one device of a fleet ended.
struct FleetResult {
  std::string serial;
  std::string model;                   // empty for a device that was skipped
  std::optional<std::string> skipped;  // why it was not worked on ("unauthorized", "offline")
  std::string out;                     // what its command printed
  std::string err;                     // what it printed on standard error, its error last
  std::optional<std::string> error;
  DeviceReport report;
  bool done() const { return !skipped && !error; }
};

// The command for one ready device; it prints as the one-device command does (its output is kept
// apart per device) and counts in the report. `serials` are all the fleet's devices, skipped ones too.
using DeviceJob =
    std::function<CmdResult(const vexa_core::sync::Device&, DeviceReport&, const std::vector<std::string>& serials)>;

// Runs `job` on every ready device (`all`), on the one named `only`, or else on the first ready one,
// in parallel. Skipped devices
// are listed with their reason. The error names the devices that did not finish.
CmdResult run_fleet(std::string_view command, const std::optional<std::string>& only, bool all, bool json,
                    const DeviceJob& job);

// Pure text of a fleet, apart so that it can be tested without devices.
std::string fleet_block(const FleetResult& r);
std::string fleet_summary(const std::vector<FleetResult>& results);
std::string fleet_json(std::string_view command, const std::vector<FleetResult>& results);
std::optional<std::string> fleet_error(const std::vector<FleetResult>& results);
std::string skip_reason(std::string_view adb_state);
// A live status line: device, step, packages done of total.
std::string status_line(std::string_view serial, std::string_view step, std::size_t done, std::size_t total);

// One file name per serial, safe on every system ([A-Za-z0-9._-] kept, anything else '_'), with a
// short hash of the serial added where two serials would share a name.
std::vector<std::string> profile_file_names(const std::vector<std::string>& serials);

}  // namespace vexa_cli
