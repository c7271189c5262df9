// qv::Json as a Qt meta-type, so that records (decoded headers, far-field and
// QC results, status records) can travel in queued signals between threads.
// Include this header wherever such a signal is declared or connected, and
// call register_json_metatype() once before the first queued connection.
#pragma once

#include <QMetaType>

#include "core/common/pyjson.h"

Q_DECLARE_METATYPE(qv::Json)

namespace qv {

inline void register_json_metatype() { qRegisterMetaType<qv::Json>("qv::Json"); }

}  // namespace qv
