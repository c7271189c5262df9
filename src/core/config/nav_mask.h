// The one rule by which a shot's gun navigation mask becomes the source that
// fired it, and by which a stored source key is printed.
//
// A nav mask has sub-array N at bit N-1; a source's full mask is the OR of its
// active sub-arrays. A mask resolves as exact (a source's full mask), partial
// (a proper part of exactly one source's full mask: a sub-array was off), dead
// (0: nothing fired) or unknown (unreadable, bits outside every source, or a
// part of two or more sources: the system does not guess).
//
// Pure functions without state; any thread may call them. A malformed mask or
// configuration entry never stops ingest: it resolves as unknown or is skipped.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/common/pyjson.h"
#include "core/config/id_map.h"
#include "core/config/source_maps.h"

namespace qv::nav_mask {

// The kind of a resolved mask; callers store and compare these texts.
using MaskKind = std::string_view;
inline constexpr MaskKind EXACT = "exact";
inline constexpr MaskKind PARTIAL = "partial";
inline constexpr MaskKind DEAD = "dead";
inline constexpr MaskKind UNKNOWN = "unknown";

// Source id -> that source's full nav mask, in insertion order (where several
// entries match, the first wins). A source never enters with the mask 0.
using SourceMasks = std::vector<std::pair<long long, long long>>;

struct MaskResolution {
  std::optional<long long> source_id;  // present only with EXACT and PARTIAL
  MaskKind kind = UNKNOWN;
  bool operator==(const MaskResolution&) const = default;
};

// The mask-text table of compute_nav_masks ({"0003": 1, ...}) as a source-mask
// map. Keys are read as hexadecimal (either case, white space, sign and "0x"
// allowed), ids as integers (integer, decimal text, or a fraction cut toward
// zero). Entries that do not read are skipped silently; a later entry with the
// same id replaces the earlier one in place. Null or a non-object gives {}.
SourceMasks masks_from_hex(const Json& mask_to_source);

// A gun map as the nav-mask and source-key rules read it: per source id, in
// configuration order, either its gun records (the full shape of
// get_source_gun_map: gun id -> record with its sub-array and whether that
// sub-array is active) or a bare list of gun numbers (the short shape, which
// carries no sub-array). Converts implicitly from either typed map and from
// their JSON form (object keyed by the source ids' decimal texts; the full
// shape's guns keyed by gun id texts, the short shape's a list). A JSON form
// whose ids or gun numbers are not integers throws std::invalid_argument.
class GunMap {
 public:
  struct Gun {
    long long number = 0;
    bool is_record = false;  // false: a bare gun number of the short shape
    long long subarray = 0;  // 0: none given
    bool subarray_active = true;
    std::string bad_subarray;  // a JSON "subarray" that is not a whole number, as written
  };
  struct Source {
    long long id = 0;
    bool has_records = false;
    std::vector<Gun> guns;
  };

  GunMap() = default;
  GunMap(const IdMap<IdMap<source_maps::GunRecord>>& full);
  GunMap(const IdMap<std::vector<long long>>& short_shape);
  GunMap(const Json& gun_map);
  GunMap(const char*) = delete;  // a bare text is no gun map (it would read as an empty one)

  const std::vector<Source>& sources() const { return sources_; }
  bool empty() const { return sources_.empty(); }

 private:
  std::vector<Source> sources_;
};

// A source-mask map from a gun map: bits come only from sub-arrays that hold
// at least one gun record and are active; a source whose mask stays 0 (short
// shape, no sub-array numbers, all sub-arrays off) is left out. Throws
// std::invalid_argument when a "subarray" is not a whole number and
// std::out_of_range when it is above 62.
SourceMasks masks_from_gun_map(const GunMap& gun_map);

// The source of a nav mask. Never throws on a bad mask: absent or unreadable
// gives UNKNOWN, 0 gives DEAD whatever the table holds.
MaskResolution resolve_mask(long long mask_id, const SourceMasks& source_masks);
MaskResolution resolve_mask(std::optional<long long> mask_id, const SourceMasks& source_masks);
// The same for a stored value: an integer, decimal text ("12"; hexadecimal
// text such as "000C" does not read), or a fraction cut toward zero.
MaskResolution resolve_mask(const Json& mask_id, const SourceMasks& source_masks);

// The label of a stored source key: "Source <id>" when the key is a source's
// full mask or a configured id (in that order; `prefer_id` tries the id
// first), or a partial of exactly one source; "Src <key>" with no table;
// otherwise "Mask 0x" and at least four upper-case hex digits. A text key is
// never an integer key: it never matches an id and prints "Source <text>" when
// it does not read as a decimal integer.
std::string source_label(long long key, const SourceMasks& source_masks = {},
                         bool prefer_id = false);
std::string source_label(const Json& key, const SourceMasks& source_masks = {},
                         bool prefer_id = false);

// ---- text forms of a nav mask ------------------------------------------------------

// `normalize_nav_mask_hex`: the one text form in which nav masks are compared:
// upper-case hexadecimal, zero-padded to at least four digits ("3", "0x03",
// " 0003\0\0" and "0X0003" all give "0003"; a fifth digit is kept). White
// space, then NUL characters, are trimmed from both ends, a "0x" prefix is
// dropped and every other non-hexadecimal character is ignored. nullopt when
// no hexadecimal digit is left (or for no value). Never throws.
std::optional<std::string> normalize_nav_mask_hex(std::optional<std::string_view> raw);
// The same for a stored value: a text as it is, a number as Python's str()
// writes it; null gives nullopt.
std::optional<std::string> normalize_nav_mask_hex(const Json& raw);

}  // namespace qv::nav_mask
