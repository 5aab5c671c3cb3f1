// SPDX-License-Identifier: GPL-2.0-or-later
// Boundary-condition code packing and decoding.
#include "mesh/bndry_id.hpp"

#include <array>

#include "core/io_helpers.hpp"

namespace dorun {
namespace {

constexpr std::array<int, 5> kDivisor = {1, 10, 100, 1000, 10000};

// Condition code of a name spelt all lower or all upper case; 0 for anything else.
int cond_code(std::string_view name) {
  static constexpr std::array<std::array<std::string_view, 2>, 5> kNames = {{
      {"dirichlet", "DIRICHLET"},
      {"neumann", "NEUMANN"},
      {"outlet", "OUTLET"},
      {"periodic", "PERIODIC"},
      {"symmetry", "SYMMETRY"},
  }};
  name = trim_right(name);
  for (std::size_t k = 0; k < kNames.size(); ++k)
    if (name == kNames[k][0] || name == kNames[k][1]) return static_cast<int>(k) + 1;
  return 0;
}

}  // namespace

int bndry_digit(int bndry_code, BcField f) {
  if (bndry_code < 0) return 0;
  return (bndry_code / kDivisor[static_cast<int>(f)]) % 10;
}

int set_bndry_digit(int bndry_code, BcField f, int c) {
  const int d = kDivisor[static_cast<int>(f)];
  return bndry_code - bndry_digit(bndry_code, f) * d + c * d;
}

bool this_id(std::string_view var_str, std::string_view cond_str, int bndry_code) {
  var_str = trim_right(var_str);
  if (var_str.empty()) return false;
  int digit = -1;
  if (var_str.size() < 3) {
    switch (var_str[0]) {
      case 'p':
      case 'P':
        digit = bndry_digit(bndry_code, BcField::p);
        break;
      case 'u':
      case 'U':
        digit = bndry_digit(bndry_code, BcField::u);
        break;
      case 'v':
      case 'V':
        digit = bndry_digit(bndry_code, BcField::v);
        break;
      case 'w':
      case 'W':
        digit = bndry_digit(bndry_code, BcField::w);
        break;
      case 's':
      case 'S':
        digit = bndry_digit(bndry_code, BcField::s);
        break;
      default:
        break;
    }
  } else {
    const std::string_view head = var_str.substr(0, 3);
    if (head == "vel" || head == "VEL") digit = bndry_digit(bndry_code, BcField::u);
  }
  const int code = cond_code(cond_str);
  return digit > 0 && code > 0 && digit == code;
}

bool holds_dirichlet(std::string_view var_str, int bndry_code) {
  if (this_id(var_str, "dirichlet", bndry_code)) return true;
  var_str = trim_right(var_str);
  const bool pressure =
      !var_str.empty() && var_str.size() < 3 && (var_str[0] == 'p' || var_str[0] == 'P');
  return pressure && this_id(BcField::p, BcCond::outlet, bndry_code);
}

}  // namespace dorun
