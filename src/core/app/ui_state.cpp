#include "core/app/ui_state.h"

#include <stdexcept>

#include "core/common/pyfmt.h"

namespace qv::ui_state {

namespace {

std::string type_name(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "NoneType";
    case Json::value_t::boolean:
      return "bool";
    case Json::value_t::string:
      return "str";
    case Json::value_t::array:
      return "list";
    case Json::value_t::object:
      return "dict";
    case Json::value_t::number_float:
      return "float";
    default:
      return "int";
  }
}

// float() of a stored value: numbers (and bools), and texts holding a number.
double to_float(const Json& v) {
  if (v.is_number()) return v.get<double>();
  if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  if (v.is_string()) {
    const auto text = v.get<std::string>();
    if (auto d = pyfmt::parse_float(pyfmt::strip(text))) return *d;
    throw std::invalid_argument("could not convert string to float: " + pyfmt::repr_str(text));
  }
  throw std::invalid_argument("float() argument must be a string or a real number, not '" +
                              type_name(v) + "'");
}

}  // namespace

Json ui_state_record(const UiFields& f) {
  Json rec = Json::object();
  rec["segd_folder"] = pyfmt::strip(f.segd_folder);
  rec["reference_npz_asc"] = f.reference_asc;
  rec["reference_npz_desc"] = f.reference_desc;
  rec["ac_start"] = f.ac_start;
  rec["ac_end"] = f.ac_end;
  rec["sort_ascending"] = f.sort_ascending;
  return rec;
}

UiRestore restore_plan(const Json& stored) {
  UiRestore out;
  try {
    if (stored.is_null() || (!stored.is_object() && !pyjson::truthy(stored))) {
      out.record = Json::object();
    } else if (!stored.is_object()) {
      throw std::invalid_argument("'" + type_name(stored) + "' object has no attribute 'get'");
    } else {
      out.record = stored;
    }
    const Json& ui = out.record;
    if (auto it = ui.find("segd_folder"); it != ui.end() && pyjson::truthy(*it)) {
      if (!it->is_string())
        throw std::invalid_argument("segd_folder is a '" + type_name(*it) + "', not a text");
      out.segd_folder = it->get<std::string>();
    }
    out.references = true;
    if (auto it = ui.find("ac_start"); it != ui.end()) out.ac_start = to_float(*it);
    if (auto it = ui.find("ac_end"); it != ui.end()) out.ac_end = to_float(*it);
    if (auto it = ui.find("sort_ascending"); it != ui.end())
      out.sort_ascending = pyjson::truthy(*it);
  } catch (const std::exception& e) {
    out.error = std::string("Could not restore UI state: ") + e.what();
  }
  return out;
}

}  // namespace qv::ui_state
