// The picker's screens drawn from its model: one text line per terminal row, with SGR attributes,
// each exactly as wide as the terminal. Knows nothing of the terminal itself.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "cli/browse_model.hpp"
#include "cli/terminal.hpp"

namespace vexa_cli::browse {

struct ViewInfo {
  std::string device;  // "Google Pixel 7 (SERIAL)", printable
  std::uint16_t user = 0;
  bool colour = true;
  // While a batch runs: the progress line (the review stays on screen, keys wait).
  std::string progress;
  // The device command lines of a planned change, for the review.
  std::function<std::vector<std::string>(const PlanItem&)> commands;
};

// The smallest screen the picker draws on; a smaller one shows only a request to enlarge it.
inline constexpr std::size_t kMinRows = 10;
inline constexpr std::size_t kMinCols = 40;

// Package lines on a screen of that size (the model's page).
std::size_t list_lines(term::Size size);

// The whole screen.
std::vector<std::string> render(const Model& model, term::Size size, const ViewInfo& info);

}  // namespace vexa_cli::browse
