// Display texts of the list and removal enumerations.
#include "core/vexa_lists/model.hpp"

namespace vexa_core::vexa_lists {

std::string_view display_text(ListKind kind) {
  switch (kind) {
    case ListKind::All:
      return "All lists";
    case ListKind::Aosp:
      return "aosp";
    case ListKind::Carrier:
      return "carrier";
    case ListKind::Google:
      return "google";
    case ListKind::Misc:
      return "misc";
    case ListKind::Oem:
      return "oem";
    case ListKind::Pending:
      return "pending";
    case ListKind::Unlisted:
      return "unlisted";
  }
  return "";
}

std::string_view display_text(Removal removal) {
  switch (removal) {
    case Removal::Recommended:
      return "Recommended";
    case Removal::Advanced:
      return "Advanced";
    case Removal::Expert:
      return "Expert";
    case Removal::Unsafe:
      return "Unsafe";
    case Removal::Unlisted:
      return "Unlisted";
    case Removal::All:
      return "All removals";
  }
  return "";
}

}  // namespace vexa_core::vexa_lists
