#include "web/SecretCompare.h"

#include <cstddef>

namespace quorvel {

bool SecretCompare::equals(std::string_view stored, std::string_view presented) noexcept {
  // Walk the presented text in full whatever the stored one holds, folding every
  // difference into one accumulator; the lengths take part in the same way.
  volatile unsigned char diff = stored.size() == presented.size() ? 0 : 1;
  const std::size_t n = stored.size();
  for (std::size_t i = 0; i < presented.size(); ++i) {
    const unsigned char s = n == 0 ? 0 : static_cast<unsigned char>(stored[i % n]);
    diff = diff | static_cast<unsigned char>(s ^ static_cast<unsigned char>(presented[i]));
  }
  return diff == 0;
}

}  // namespace quorvel
