// Arbitrary bytes as the inventory's side file. Whatever is read must keep
// the inventory's rule (a path has a failure record exactly when it is
// failed), be written back as valid UTF-8 and read back the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/common/pyfmt.h"
#include "core/processing/fs_inventory.h"

namespace {

using qv::fs_inventory::FileInventory;
using qv::fs_inventory::InventoryClock;

InventoryClock fixed_clock() {
  return InventoryClock{[] { return 1.7e9; }, [] { return 100.0; }};
}

void check_rule(const FileInventory& inv) {
  std::size_t failed_states = 0;
  for (const auto& p : inv.paths()) failed_states += inv.state_of(p) == "failed";
  const auto entries = inv.failed_entries();
  if (entries.size() != failed_states) std::abort();
  for (const auto& e : entries) {
    if (inv.state_of(e.path) != "failed") std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto inv = FileInventory::from_side_file(text, fixed_clock());
  check_rule(*inv);
  const std::string written = inv->side_file_text();
  if (qv::pyfmt::utf8_replace_invalid(written) != written) std::abort();
  const auto again = FileInventory::from_side_file(written, fixed_clock());
  if (again->paths() != inv->paths() || again->failed_entries() != inv->failed_entries())
    std::abort();
  for (const auto& p : inv->paths()) {
    if (again->state_of(p) != inv->state_of(p)) std::abort();
  }
  return 0;
}
