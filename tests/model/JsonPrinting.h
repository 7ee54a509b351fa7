#pragma once
// Readable test failure output for JSON values: gtest finds these printers by ADL.

#include <ostream>

#include "json/Value.h"

namespace quorvel::json {
inline void PrintTo(const Value& v, std::ostream* os) { *os << v.dump(); }
inline void PrintTo(const Object& o, std::ostream* os) { *os << Value(o).dump(); }
inline void PrintTo(const Decimal& d, std::ostream* os) { *os << d.toString(); }
}  // namespace quorvel::json
